#include "supervisor_fixture.h"

namespace zq::test_support {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class Restart : public SupervisorFixture {};

TEST_F(Restart, StartsRestartsAndRecordsCrashesOnlyForOtherCodes) {
  set_setting("CHECK_INTERVAL", 0);
  // Each player runs longer than the start-up grace before it exits, so no restart is rapid.
  set_setting("STARTUP_GRACE", 2);
  set_mode("beat");
  start_supervisor();
  const auto outlive_grace = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2'200)); };

  ASSERT_TRUE(wait_for_starts(1));
  const std::uint32_t first = player_starts()[0];
  EXPECT_TRUE(wait_for_log("spawned player pid=" + std::to_string(first) + " (" +
                           std::string(ZQ_FAKE_PLAYER) + ")"));
  EXPECT_THAT(log(), HasSubstr("zandrelquove-watchdog started"));

  outlive_grace();
  command(first, "exit 1");
  ASSERT_TRUE(wait_for_starts(2));
  EXPECT_TRUE(wait_for_log("player exited (code 1)"));
  EXPECT_EQ(recoveries(), 1u);
  EXPECT_THAT(last_crash(), HasSubstr("\"what\":\"player exited (code 1)\""));

  outlive_grace();
  command(player_starts()[1], "exit 0");
  ASSERT_TRUE(wait_for_starts(3));
  EXPECT_TRUE(wait_for_log("player exited (code 0)"));

  outlive_grace();
  command(player_starts()[2], "exit 3");
  ASSERT_TRUE(wait_for_starts(4));
  EXPECT_TRUE(wait_for_log("player exited (code 3)"));
  EXPECT_EQ(recoveries(), 1u);  // neither 0 nor 3 is a crash
  EXPECT_THAT(log(), Not(HasSubstr("rapid restart")));
}

TEST_F(Restart, AnAdoptedPlayerThatIsGoneIsStartedWithoutCrashRecord) {
  set_setting("CHECK_INTERVAL", 0);
  set_mode("beat");
  // A player started by someone else: the supervisor finds it through player.json.
  platform::ProgramStart start;
  start.program = ZQ_FAKE_PLAYER;
  Result<platform::ChildProcess> adopted = platform::start_program(start);
  ASSERT_TRUE(adopted.ok());
  ASSERT_TRUE(wait_for_starts(1));
  ASSERT_TRUE(
      eventually([&] { return platform::path_exists(home_.watchdog_dir() / "liveness.json"); },
                 supervisor_wait));
  start_supervisor();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(player_starts().size(), 1u);  // a live, beating player is left alone

  command(adopted.value().process_id(), "exit 1");
  ASSERT_TRUE(adopted.value().wait().ok());
  ASSERT_TRUE(wait_for_starts(2));
  EXPECT_EQ(log_count("player exited"), 0u);  // not its own child: only seen to be gone
  EXPECT_EQ(recoveries(), 0u);
}

}  // namespace
}  // namespace zq::test_support
