// Nothing serves the player page when the player starts, as on a PC that boots before its
// network: the first load fails, the offline page takes the screen, the shell retries twice,
// the page's own probe takes over with a wait that grows with every failure, the page follows
// the kind of failure, and the player page comes back when the service answers.
#include <gtest/gtest.h>

#include <regex>

#include "e2e_support.h"
#include "outage_service.h"
#include "state/clock.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;

// How much later than its timer a step may come on a loaded machine: the engine is slow to show
// a page there, and each timer of the offline page starts once its page has loaded. Well below
// the difference between any two waits that the checks tell apart.
constexpr std::uint64_t slack = 5'000;

std::chrono::milliseconds until_ms(std::uint64_t at_ms) {
  const std::uint64_t now = state::now_ms();
  return std::chrono::milliseconds(at_ms > now ? at_ms - now : 0);
}

// The requests for the player page address itself, in the order the service saw them.
std::vector<SeenRequest> page_requests(OutageService& service) {
  std::vector<SeenRequest> pages;
  for (const SeenRequest& request : service.seen())
    if (request.path == "/")
      pages.push_back(request);
  return pages;
}

std::string describe(OutageService& service, std::uint64_t since_ms) {
  std::string text = "requests for the page, after the first failure:\n";
  for (const SeenRequest& request : page_requests(service)) {
    text += "  " + request.fetch_mode + " at +" +
            std::to_string(static_cast<std::int64_t>(request.at_ms - since_ms)) + " ms\n";
  }
  return text;
}

struct LoadedAgain {
  std::uint64_t stamp;    // of its log line
  std::uint64_t seconds;  // offline, as the line says
};

// The first "loaded again" line of the kiosk log.
std::optional<LoadedAgain> loaded_again_line(const std::string& log) {
  static const std::regex line("^([0-9]+) the player page loaded again after ([0-9]+) s offline$");
  std::istringstream lines(log);
  for (std::string text; std::getline(lines, text);) {
    std::smatch found;
    if (std::regex_match(text, found, line))
      return LoadedAgain{std::stoull(found[1].str()), std::stoull(found[2].str())};
  }
  return std::nullopt;
}

TEST(PageDownAtStart, OfflinePageFromTheFirstLoadUntilTheServiceAnswers) {
  PlayerAgainstService run(false);
  // The page beats only a second after its load, so that the load itself ends the outage.
  OutageService service(std::stoi(std::getenv("ZQ_E2E_PORT")),
                        test_player_page(TestPage{.beats_after_load = true}));
  run.start_player();  // nothing listens on the player page's port

  // Watched closely: from here on every attempt must reach the service, which drops the
  // navigations unanswered (an outage still) and answers the page's probes.
  const std::string failed =
      "the player page did not load (cannot connect) - showing the offline page";
  const SteadyClock::time_point give_up = SteadyClock::now() + 60s;
  while (!run.logged(failed) && SteadyClock::now() < give_up)
    std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(run.logged(failed)) << "the first load was not judged\n" << run.kiosk_log();
  service.set_answers(Answer::reset, Answer::player_page);
  service.start();
  const std::uint64_t failed_at = run.stamps_of(failed).front();
  ASSERT_LT(state::now_ms(), failed_at + 1'500) << "the test was too late for the first retry";

  EXPECT_TRUE(eventually([&] { return run.recoveries() == "1"; })) << run.recoveries();
  std::optional<state::LivenessRecord> liveness = run.liveness_record();
  ASSERT_TRUE(liveness) << "no liveness record at the start of the outage";
  EXPECT_EQ(liveness->pid, static_cast<std::uint32_t>(run.player->pid()));
  EXPECT_GE(liveness->ts, failed_at);

  // Two quick retries, 1.5 s after the first failure and 4 s after the second.
  ASSERT_TRUE(eventually([&] { return page_requests(service).size() >= 2; }, 15s))
      << describe(service, failed_at);
  std::vector<SeenRequest> pages = page_requests(service);
  EXPECT_EQ(pages[0].fetch_mode, "navigate") << describe(service, failed_at);
  EXPECT_GE(pages[0].at_ms, failed_at + 1'500) << describe(service, failed_at);
  EXPECT_LE(pages[0].at_ms, failed_at + 1'500 + slack) << describe(service, failed_at);
  EXPECT_EQ(pages[1].fetch_mode, "navigate") << describe(service, failed_at);
  EXPECT_GE(pages[1].at_ms, pages[0].at_ms + 4'000) << describe(service, failed_at);
  EXPECT_LE(pages[1].at_ms, pages[0].at_ms + 4'000 + slack) << describe(service, failed_at);
  const SeenRequest second_retry = pages[1];

  // Three failures: the page waits 10 s before its probe, the network variant on screen. (While
  // a retry is under way the engine may show no page at all for a moment.)
  EXPECT_TRUE(eventually([&] { return run.shows(Shown::offline_network); },
                         until_ms(second_retry.at_ms + 9'500)))
      << run.screen_evidence("offline-network");
  service.set_answers(Answer::status_503, Answer::player_page);

  // No third retry by the shell: the probe finds an answer and goes back to the player page,
  // which now fails with 503: the service variant, and a wait of 20 s after four failures.
  ASSERT_TRUE(eventually([&] { return page_requests(service).size() >= 4; }, 20s))
      << describe(service, failed_at);
  pages = page_requests(service);
  EXPECT_EQ(pages[2].fetch_mode, "no-cors") << describe(service, failed_at);
  EXPECT_GE(pages[2].at_ms, second_retry.at_ms + 10'000) << describe(service, failed_at);
  EXPECT_LE(pages[2].at_ms, second_retry.at_ms + 10'000 + slack) << describe(service, failed_at);
  EXPECT_EQ(pages[3].fetch_mode, "navigate") << describe(service, failed_at);
  EXPECT_LE(pages[3].at_ms, pages[2].at_ms + 2'000) << describe(service, failed_at);
  const SeenRequest fourth_failure = pages[3];
  EXPECT_TRUE(eventually([&] { return run.shows(Shown::offline_service); },
                         until_ms(fourth_failure.at_ms + 18'000)))
      << run.screen_evidence("offline-service");
  std::this_thread::sleep_for(until_ms(fourth_failure.at_ms + 18'500));
  EXPECT_EQ(page_requests(service).size(), 4u) << "the wait did not grow\n"
                                               << describe(service, failed_at);
  service.set_answers(Answer::player_page, Answer::player_page);

  ASSERT_TRUE(eventually([&] { return service.count("/loaded") >= 1; }, 30s))
      << "the player page did not come back\n"
      << describe(service, failed_at) << run.kiosk_log();
  pages = page_requests(service);
  ASSERT_GE(pages.size(), 6u) << describe(service, failed_at);
  EXPECT_EQ(pages[4].fetch_mode, "no-cors") << describe(service, failed_at);
  EXPECT_GE(pages[4].at_ms, fourth_failure.at_ms + 20'000) << describe(service, failed_at);
  EXPECT_LE(pages[4].at_ms, fourth_failure.at_ms + 20'000 + slack) << describe(service, failed_at);
  EXPECT_EQ(pages[5].fetch_mode, "navigate") << describe(service, failed_at);

  EXPECT_TRUE(eventually([&] { return run.shows(Shown::player_page); }))
      << run.screen_evidence("back");
  // The line names the whole seconds from the first failure to the load that succeeded: at
  // least those until the service saw the request, at most those until the line was written (a
  // loaded machine can take seconds from the request to the finished load).
  const std::optional<LoadedAgain> loaded_again = loaded_again_line(run.kiosk_log());
  ASSERT_TRUE(loaded_again) << run.kiosk_log();
  EXPECT_GE(loaded_again->seconds, (pages[5].at_ms - failed_at) / 1000) << run.kiosk_log();
  EXPECT_LE(loaded_again->seconds, (loaded_again->stamp - failed_at) / 1000 + 1) << run.kiosk_log();
  EXPECT_EQ(run.logged_count(failed), 1u) << run.kiosk_log();
  EXPECT_FALSE(run.logged("the player page is beating again")) << run.kiosk_log();
  EXPECT_EQ(run.recoveries(), "1");
  EXPECT_TRUE(run.player->running());
}

}  // namespace
}  // namespace zq::test_support
