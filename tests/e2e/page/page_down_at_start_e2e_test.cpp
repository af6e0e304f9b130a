// Nothing serves the player page when the player starts, as on a PC that boots before its
// network: the first load fails, the offline page takes the screen at once, the shell retries
// twice, the page's own probe takes over with a wait that grows with every failure, and the
// player page comes back when the service answers.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "state/clock.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;

std::chrono::milliseconds until_ms(std::uint64_t at_ms) {
  const std::uint64_t now = state::now_ms();
  return std::chrono::milliseconds(at_ms > now ? at_ms - now : 0);
}

// The requests for the player page itself, in the order the service saw them.
std::vector<SeenRequest> page_requests(PlayerService& service) {
  std::vector<SeenRequest> pages;
  for (const SeenRequest& request : service.seen())
    if (request.path == "/")
      pages.push_back(request);
  return pages;
}

std::string describe(const std::vector<SeenRequest>& requests, std::uint64_t since_ms) {
  std::string text;
  for (const SeenRequest& request : requests) {
    text += "  " + request.fetch_mode + " at +" +
            std::to_string(static_cast<std::int64_t>(request.at_ms - since_ms)) + " ms\n";
  }
  return text;
}

TEST(PageDownAtStart, OfflinePageFromTheFirstLoadUntilTheServiceAnswers) {
  // The page beats only a second after its load, so that the load itself ends the outage.
  PlayerAgainstService run(TestPage{.beats_after_load = true});
  run.start_player();  // nothing listens on the player page's port

  const std::string failed =
      "the player page did not load (cannot connect) - showing the offline page";
  ASSERT_TRUE(eventually([&] { return run.logged(failed); }, 60s))
      << "the first load was not judged\n"
      << run.kiosk_log();
  const std::uint64_t failed_at = run.stamps_of(failed).front();
  EXPECT_TRUE(eventually([&] { return run.recoveries() == "1"; })) << run.recoveries();
  std::optional<state::LivenessRecord> liveness = run.liveness_record();
  ASSERT_TRUE(liveness) << "no liveness record at the start of the outage";
  EXPECT_EQ(liveness->pid, static_cast<std::uint32_t>(run.player->pid()));
  EXPECT_GE(liveness->ts, failed_at);

  // The first quick retry (1.5 s after the failure) fails unseen; the service comes up before
  // the second, which the failed first one put 4 s after itself. Until that one is answered the
  // network variant is on screen: looked for all the while, as the engine's first picture can
  // take seconds on a loaded machine.
  bool network_shown = false;
  auto look_for_network_variant = [&] {
    network_shown = network_shown || run.shows(Shown::offline_network);
  };
  while (state::now_ms() < failed_at + 3'200) {
    look_for_network_variant();
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(until_ms(failed_at + 3'500));
  run.service.set_page_status(503);
  run.service.start();
  const bool retried = eventually(
      [&] {
        if (!network_shown)
          look_for_network_variant();
        return !page_requests(run.service).empty();
      },
      15s);
  EXPECT_TRUE(network_shown) << run.screen_evidence("offline-network");

  // The second quick retry is answered 503: the same episode goes on in the service variant.
  ASSERT_TRUE(retried) << "no second quick retry\n" << run.kiosk_log();
  const SeenRequest second_retry = page_requests(run.service).front();
  EXPECT_EQ(second_retry.fetch_mode, "navigate");
  EXPECT_GE(second_retry.at_ms, failed_at + 1'500 + 4'000);
  EXPECT_LE(second_retry.at_ms, failed_at + 1'500 + 4'000 + 1'500);
  EXPECT_TRUE(eventually([&] { return run.shows(Shown::offline_service); }))
      << run.screen_evidence("offline-service");

  // No third retry by the shell: the page's own probe, 10 s after the third failure, finds an
  // answer and goes back to the player page, which fails a fourth time; the next probe waits
  // 20 s. The service is fine again before that one.
  ASSERT_TRUE(eventually([&] { return page_requests(run.service).size() >= 3; }, 20s))
      << describe(page_requests(run.service), failed_at);
  std::vector<SeenRequest> pages = page_requests(run.service);
  const SeenRequest first_probe = pages[1];
  const SeenRequest after_first_probe = pages[2];
  EXPECT_EQ(first_probe.fetch_mode, "no-cors") << describe(pages, failed_at);
  EXPECT_GE(first_probe.at_ms, second_retry.at_ms + 10'000) << describe(pages, failed_at);
  EXPECT_LE(first_probe.at_ms, second_retry.at_ms + 13'000) << describe(pages, failed_at);
  EXPECT_EQ(after_first_probe.fetch_mode, "navigate") << describe(pages, failed_at);
  EXPECT_LE(after_first_probe.at_ms, first_probe.at_ms + 2'000) << describe(pages, failed_at);

  std::this_thread::sleep_for(until_ms(after_first_probe.at_ms + 12'000));
  EXPECT_EQ(page_requests(run.service).size(), 3u)
      << "the wait did not grow\n"
      << describe(page_requests(run.service), failed_at);
  run.service.set_page_status(200);

  ASSERT_TRUE(eventually([&] { return run.service.count("/loaded") >= 1; }, 30s))
      << "the player page did not come back\n"
      << describe(page_requests(run.service), failed_at) << run.kiosk_log();
  pages = page_requests(run.service);
  ASSERT_GE(pages.size(), 5u) << describe(pages, failed_at);
  EXPECT_EQ(pages[3].fetch_mode, "no-cors") << describe(pages, failed_at);
  EXPECT_GE(pages[3].at_ms, after_first_probe.at_ms + 20'000) << describe(pages, failed_at);
  EXPECT_LE(pages[3].at_ms, after_first_probe.at_ms + 23'000) << describe(pages, failed_at);
  EXPECT_EQ(pages[4].fetch_mode, "navigate") << describe(pages, failed_at);

  EXPECT_TRUE(eventually([&] { return run.shows(Shown::player_page); }))
      << run.screen_evidence("back");
  // The line names the whole seconds from the first failure to the load that succeeded.
  const std::uint64_t offline_s = (pages[4].at_ms - failed_at) / 1000;
  bool loaded_again = false;
  for (std::uint64_t seconds : {offline_s, offline_s + 1}) {
    loaded_again = loaded_again || run.logged("the player page loaded again after " +
                                              std::to_string(seconds) + " s offline");
  }
  EXPECT_TRUE(loaded_again) << "about " << offline_s << " s\n" << run.kiosk_log();
  EXPECT_EQ(run.logged_count(failed), 1u) << run.kiosk_log();
  EXPECT_FALSE(run.logged("the player page is beating again")) << run.kiosk_log();
  EXPECT_EQ(run.recoveries(), "1");
  EXPECT_TRUE(run.player->running());
}

}  // namespace
}  // namespace zq::test_support
