#include "supervisor_fixture.h"

namespace zq::test_support {
namespace {

class SingleInstance : public SupervisorFixture {};

TEST_F(SingleInstance, ASecondSupervisorEndsWithZero) {
  set_setting("CHECK_INTERVAL", 1);
  set_mode("beat");
  const std::uint32_t first = start_supervisor();
  ASSERT_TRUE(wait_for_log("zandrelquove-watchdog started"));
  Result<std::string> lock = platform::read_file(home_.watchdog_dir() / "watchdog.lock");
  ASSERT_TRUE(lock.ok());
  EXPECT_EQ(lock.value(), std::to_string(first));

  start_supervisor();
  Result<std::int32_t> code = supervisor(1).wait();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(code.value(), 0);
  EXPECT_EQ(log_count("another watchdog is live (pid=" + std::to_string(first) + "); exiting"), 1u);
  EXPECT_EQ(log_count("zandrelquove-watchdog started"), 1u);
}

// Reading the lock file and then writing it let two supervisors started together both stay.
// Each round starts two at once and ends the survivor, whose id the lock file then names for
// the next round: a lock of a supervisor that has gone keeps nobody out.
TEST_F(SingleInstance, TwentyPairsStartedTogetherLeaveOneSurvivorEach) {
  set_setting("CHECK_INTERVAL", 1);
  set_mode("exit 0");
  for (std::size_t round = 1; round <= 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t first = supervisors_.size();
    start_supervisor();
    start_supervisor();
    std::optional<std::size_t> loser;
    std::int32_t loser_code = -1;
    ASSERT_TRUE(eventually([&] {
      for (std::size_t index : {first, first + 1}) {
        Result<std::optional<std::int32_t>> ended = supervisor(index).poll();
        if (ended.ok() && ended.value()) {
          loser = index;
          loser_code = *ended.value();
          return true;
        }
      }
      return false;
    })) << "both supervisors stayed\n"
        << log();
    const std::size_t survivor = *loser == first ? first + 1 : first;
    const std::string survivor_pid = std::to_string(supervisor(survivor).process_id());
    EXPECT_EQ(loser_code, 0);
    EXPECT_EQ(log_count("another watchdog is live (pid=" + survivor_pid + "); exiting"), 1u)
        << log();
    EXPECT_TRUE(wait_for_log("zandrelquove-watchdog started", round));
    EXPECT_EQ(text_or_empty(home_.watchdog_dir() / "watchdog.lock"), survivor_pid);

    Result<std::optional<std::int32_t>> survivor_end = supervisor(survivor).poll();
    ASSERT_TRUE(survivor_end.ok());
    EXPECT_FALSE(survivor_end.value()) << "the survivor ended too";
    ASSERT_TRUE(supervisor(survivor).terminate(1).ok());
    ASSERT_TRUE(supervisor(survivor).wait().ok());
  }
  EXPECT_EQ(log_count("zandrelquove-watchdog started"), 20u);
  EXPECT_EQ(log_count("another watchdog is live"), 20u);
}

// A supervisor that died left its id in the lock file, and the id went to another program: the
// lock is free, and the program named there is no supervisor. A new supervisor takes over and
// supervises.
TEST_F(SingleInstance, ALockNamingALiveProgramThatIsNoSupervisorKeepsNobodyOut) {
  set_setting("CHECK_INTERVAL", 1);
  set_mode("beat");
  platform::ProgramStart other_program;
  other_program.program = "/bin/sleep";
  other_program.arguments = {"60"};
  Result<platform::ChildProcess> other = platform::start_program(other_program);
  ASSERT_TRUE(other.ok());
  const std::string other_pid = std::to_string(other.value().process_id());
  write(home_.watchdog_dir() / "watchdog.lock", other_pid);

  const std::uint32_t supervisor_pid = start_supervisor();
  EXPECT_TRUE(wait_for_log("zandrelquove-watchdog started")) << log();
  EXPECT_EQ(log_count("another watchdog is live"), 0u);
  EXPECT_TRUE(wait_for_log("spawned player pid=")) << log();
  EXPECT_TRUE(wait_for_starts(1));
  EXPECT_EQ(text_or_empty(home_.watchdog_dir() / "watchdog.lock"), std::to_string(supervisor_pid));
  // It holds the lock now: the next one stays out.
  start_supervisor();
  Result<std::int32_t> code = supervisor(1).wait();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(code.value(), 0);
  EXPECT_EQ(log_count("another watchdog is live (pid=" + std::to_string(supervisor_pid) + ")"), 1u);
  (void)other.value().terminate(1);
  (void)other.value().wait();
}

}  // namespace
}  // namespace zq::test_support
