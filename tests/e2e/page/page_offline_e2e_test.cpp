// The service goes away: the next load fails, the offline page (network variant) takes the screen
// and the outage is counted once; when the service is back, the offline page's own probe finds it
// and brings the player page back.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "state/clock.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;

TEST(PageOffline, OfflinePageUntilItsProbeFindsTheServiceAgain) {
  PlayerAgainstService run(true);
  ASSERT_TRUE(run.start_until_loaded()) << "the player page never loaded\n" << run.kiosk_log();

  run.service.stop();
  const std::string failed =
      "the player page did not load (cannot connect) - showing the offline page";
  ASSERT_TRUE(eventually([&] { return run.logged(failed); })) << run.kiosk_log();
  const auto outage_began = SteadyClock::now();
  EXPECT_TRUE(eventually([&] { return run.recoveries() == "1"; })) << run.recoveries();

  // No page beats now; the offline ticker keeps the liveness record fresh.
  std::filesystem::remove(run.watchdog_dir() / "liveness.json");
  std::optional<state::LivenessRecord> liveness = run.liveness_record();
  ASSERT_TRUE(liveness);
  EXPECT_EQ(liveness->pid, static_cast<std::uint32_t>(run.player->pid()));
  EXPECT_TRUE(eventually([&] { return run.shows(Shown::offline_network); }))
      << run.screen_evidence("offline");

  // Past both quick retries of the shell, which fail unseen: still one line, one recovery, and
  // the offline page again before the page's own probe is due. (While a retry is under way the
  // engine may show no page at all for a moment.)
  std::this_thread::sleep_until(outage_began + 7s);
  EXPECT_TRUE(eventually([&] { return run.shows(Shown::offline_network); },
                         std::chrono::duration_cast<std::chrono::milliseconds>(outage_began + 14s -
                                                                               SteadyClock::now())))
      << run.screen_evidence("offline-after-retries");
  EXPECT_EQ(run.recoveries(), "1");
  EXPECT_EQ(run.kiosk_log().find(failed), run.kiosk_log().rfind(failed));

  const std::size_t before_return = run.service.seen().size();
  run.service.start();
  ASSERT_TRUE(eventually([&] { return run.service.count("/loaded") >= 2; }, 60s))
      << "the player page did not come back\n"
      << run.kiosk_log();
  std::vector<SeenRequest> seen = run.service.seen();
  seen.erase(seen.begin(), seen.begin() + before_return);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/");
  EXPECT_EQ(seen[0].fetch_mode, "no-cors") << "the first request back was not the page's probe";
  EXPECT_EQ(seen[1].path, "/");
  EXPECT_EQ(seen[1].fetch_mode, "navigate");

  // The page's first heartbeat comes before its load has finished, so it ends the outage.
  EXPECT_TRUE(eventually([&] { return run.logged("the player page is beating again"); }))
      << run.kiosk_log();
  EXPECT_TRUE(eventually([&] { return run.shows(Shown::player_page); }))
      << run.screen_evidence("back");
  EXPECT_EQ(run.recoveries(), "1");
}

}  // namespace
}  // namespace zq::test_support
