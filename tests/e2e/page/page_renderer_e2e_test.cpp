// A renderer that dies is reloaded at once and counted; the page's heartbeats keep the liveness
// record fresh with the player's own process id. A renderer that dies while the service is down
// leaves a reload that fails: the offline page, until the service is back.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "state/clock.h"
#include "state/liveness.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;

TEST(PageRenderer, HeartbeatsWriteLivenessAndAKilledRendererIsReloaded) {
  PlayerAgainstService run(false);
  ASSERT_TRUE(run.start_until_loaded()) << "the player page never loaded\n" << run.kiosk_log();
  ASSERT_TRUE(eventually([&] { return run.service.count("/beat") >= 2; }))
      << "the page's heartbeats were not answered\n"
      << run.kiosk_log();
  EXPECT_EQ(run.service.count("/refused"), 0u);

  std::optional<state::LivenessRecord> liveness =
      state::read_liveness_record(run.watchdog_dir() / "liveness.json");
  ASSERT_TRUE(liveness);
  EXPECT_EQ(liveness->pid, static_cast<std::uint32_t>(run.player->pid()));
  EXPECT_LE(state::now_ms() - liveness->ts, 10'000u);
  EXPECT_TRUE(eventually([&] { return run.shows(Shown::player_page); }))
      << run.screen_evidence("first-load");

  std::optional<pid_t> renderer = run.player->web_process();
  ASSERT_TRUE(renderer) << "no web process below the player";
  ASSERT_EQ(kill(*renderer, SIGKILL), 0);

  ASSERT_TRUE(eventually([&] { return run.service.count("/loaded") >= 2; }))
      << "the page was not loaded again\n"
      << run.kiosk_log();
  EXPECT_EQ(run.recoveries(), "1");
  EXPECT_TRUE(run.logged("the page's renderer died - reloading in 0 s")) << run.kiosk_log();
  std::optional<pid_t> new_renderer = run.player->web_process();
  ASSERT_TRUE(new_renderer);
  EXPECT_NE(*new_renderer, *renderer);

  // The reloaded page beats again, and the player is still the same process.
  const std::size_t beats = run.service.count("/beat");
  EXPECT_TRUE(eventually([&] { return run.service.count("/beat") > beats; }));
  EXPECT_TRUE(run.player->running());
  EXPECT_TRUE(eventually([&] { return run.shows(Shown::player_page); }))
      << run.screen_evidence("after-reload");

  // The second death inside ten minutes is reloaded after 2 s, into a service that is gone.
  run.service.stop();
  renderer = run.player->web_process();
  ASSERT_TRUE(renderer) << "no web process below the player";
  ASSERT_EQ(kill(*renderer, SIGKILL), 0);
  EXPECT_TRUE(eventually([&] { return run.logged("the page's renderer died - reloading in 2 s"); }))
      << run.kiosk_log();
  ASSERT_TRUE(eventually([&] {
    return run.logged("the player page did not load (cannot connect) - showing the offline page");
  })) << run.kiosk_log();
  EXPECT_TRUE(eventually([&] { return run.shows(Shown::offline_network); }))
      << run.screen_evidence("offline-after-crash");
  EXPECT_EQ(run.recoveries(), "3") << run.kiosk_log();  // two reloads and one outage

  const std::size_t loads = run.service.count("/loaded");
  run.service.start();
  ASSERT_TRUE(eventually([&] { return run.service.count("/loaded") > loads; }, 60s))
      << "the player page did not come back\n"
      << run.kiosk_log();
  EXPECT_TRUE(eventually([&] { return run.shows(Shown::player_page); }))
      << run.screen_evidence("back-after-outage");
  EXPECT_EQ(run.recoveries(), "3") << run.kiosk_log();
  EXPECT_TRUE(run.player->running());
}

}  // namespace
}  // namespace zq::test_support
