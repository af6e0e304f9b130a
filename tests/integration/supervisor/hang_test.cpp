#include "supervisor_fixture.h"

namespace zq::test_support {
namespace {

using ::testing::HasSubstr;

class Hang : public SupervisorFixture {};

TEST_F(Hang, StaleLivenessEndsAndRestartsTheOwnChild) {
  set_setting("CHECK_INTERVAL", 1);
  // Ten beats' worth, so that a slow disk under a loaded machine is not taken for a hang.
  set_setting("HANG_TIMEOUT", 2);
  set_setting("STARTUP_GRACE", 2);  // time for the first beat, however busy the machine
  set_mode("beat");
  start_supervisor();
  ASSERT_TRUE(wait_for_starts(1));
  const std::uint32_t first = player_starts()[0];
  std::this_thread::sleep_for(std::chrono::milliseconds(3'000));
  EXPECT_EQ(player_starts().size(), 1u);  // beating: healthy

  command(first, "hang");
  ASSERT_TRUE(wait_for_log("player hung (process alive, liveness stale) - killing"));
  ASSERT_TRUE(wait_for_starts(2));
  EXPECT_TRUE(eventually([&] { return !bin::pid_alive(first); }, supervisor_wait));
  EXPECT_EQ(recoveries(), 1u);
  EXPECT_THAT(last_crash(), HasSubstr("\"what\":\"player hung - ended and started again\""));
  EXPECT_EQ(log_count("player exited"), 0u);  // its end is not logged
}

TEST_F(Hang, AHungAdoptedPlayerIsEndedWithTaskkill) {
  set_setting("CHECK_INTERVAL", 1);
  set_setting("HANG_TIMEOUT", 1);
  set_setting("STARTUP_GRACE", 1);
  set_mode("silent");  // never beats
  platform::ProgramStart start;
  start.program = ZQ_FAKE_PLAYER;
  Result<platform::ChildProcess> adopted = platform::start_program(start);
  ASSERT_TRUE(adopted.ok());
  ASSERT_TRUE(wait_for_starts(1));
  start_supervisor();
  ASSERT_TRUE(wait_for_log("player hung (process alive, liveness stale) - killing"));
  Result<std::int32_t> code = adopted.value().wait();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(code.value(), static_cast<std::int32_t>(0xC0000009u));  // killed
  EXPECT_TRUE(wait_for_starts(2));
}

}  // namespace
}  // namespace zq::test_support
