/*
 * Checks that a fresh updating.json sentinel keeps the supervisor from starting a player during
 * the update grace, and that it then launches one player and logs the verify-pending launch just
 * once.
 */
#include "state/updater_state.h"
#include "supervisor_fixture.h"

namespace zq::test_support {
namespace {

class Update : public SupervisorFixture {};

TEST_F(Update, HandsOffDuringTheGraceThenLaunchesOnce) {
  set_setting("CHECK_INTERVAL", 0);
  set_setting("UPDATE_GRACE", 2);
  set_mode("beat");
  std::filesystem::create_directories(home_.updates_dir());
  write(home_.updates_dir() / "updating.json",
        state::serialize_updating_sentinel({state::now_ms(), "0.3.0"}));
  start_supervisor();
  // At 1.2 s the 2-second update grace has not run out yet, so no player may have started.
  std::this_thread::sleep_for(std::chrono::milliseconds(1'200));
  EXPECT_TRUE(player_starts().empty());
  ASSERT_TRUE(wait_for_log("verify-pending: launched player after update grace"));
  ASSERT_TRUE(wait_for_starts(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(1'000));
  EXPECT_EQ(player_starts().size(), 1u);
  EXPECT_EQ(log_count("verify-pending"), 1u);
}

}  // namespace
}  // namespace zq::test_support
