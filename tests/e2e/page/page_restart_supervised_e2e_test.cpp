// The page watch restarts a player that the real supervisor started (its renderer died three
// times within ten minutes): the player starts its successor and ends with 0, and the supervisor,
// which sees neither running for a moment, waits for the successor instead of launching a player
// of its own. The ended player's engine goes with it; the successor's does not.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "supervised.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;

TEST(PageRestartSupervised, TheSupervisorWaitsForThePlayerThatTheRestartStarts) {
  PlayerAgainstService run(false);  // its service and home; the supervisor starts the player
  run.service.start();
  // Ticks back to back, so that the moment in which no player shows as running is looked at.
  SupervisedPlayer supervised(run.home, {{"CHECK_INTERVAL", 0}});
  ASSERT_TRUE(eventually([&] { return run.service.count("/beat") >= 1; }, 60s))
      << run.kiosk_log() << supervised.log();
  ASSERT_EQ(supervised.spawned().size(), 1u) << supervised.log();
  const pid_t first = supervised.spawned().front();

  // Two renderer deaths are reloaded, the third restarts the player.
  for (std::size_t death = 1; death <= 3; ++death) {
    std::optional<pid_t> renderer;
    ASSERT_TRUE(eventually([&] { return (renderer = web_process_below(first)).has_value(); }, 30s))
        << "no renderer below the player before death " << death << "\n"
        << run.kiosk_log();
    const std::size_t loads = run.service.count("/loaded");
    const std::vector<pid_t> tree = descendants_of(first);
    ASSERT_EQ(kill(*renderer, SIGKILL), 0);
    if (death == 3) {
      ASSERT_TRUE(eventually([&] { return supervised.logged("player exited (code 0)"); }, 30s))
          << supervised.log() << run.kiosk_log();
      // Everything the ended player started goes with it.
      EXPECT_TRUE(eventually([&] { return all_ended(tree); }, 10s));
      break;
    }
    ASSERT_TRUE(eventually([&] { return run.service.count("/loaded") > loads; }, 30s))
        << run.kiosk_log();
  }
  EXPECT_TRUE(
      run.logged("the page's renderer died 3 times in 10 minutes - starting the player again"))
      << run.kiosk_log();

  // The successor records itself, shows the page and beats; the supervisor started nothing.
  ASSERT_TRUE(
      eventually([&] { return supervised.recorded() && *supervised.recorded() != first; }, 30s));
  const pid_t successor = *supervised.recorded();
  ASSERT_TRUE(eventually([&] { return web_process_below(successor).has_value(); }, 60s));
  const std::size_t beats = run.service.count("/beat");
  ASSERT_TRUE(eventually([&] { return run.service.count("/beat") > beats + 2; }, 60s))
      << "the successor's page does not beat\n"
      << run.kiosk_log();
  EXPECT_EQ(supervised.spawned().size(), 1u) << supervised.log();
  EXPECT_TRUE(supervised.runs_the_player(successor));
  EXPECT_FALSE(supervised.logged("player hung")) << supervised.log();
}

}  // namespace
}  // namespace zq::test_support
