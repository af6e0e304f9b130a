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

}  // namespace
}  // namespace zq::test_support
