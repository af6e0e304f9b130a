#include "lib/supervision_task.h"
#include "state/text.h"
#include "supervisor_fixture.h"

namespace zq::test_support {
namespace {

class Registration : public SupervisorFixture {
 protected:
  ~Registration() override {
    platform::unset_environment("USERNAME");
    platform::unset_environment("USERDOMAIN");
  }
  std::optional<std::uint32_t> lock_pid() {
    Result<std::string> text = platform::read_file(home_.watchdog_dir() / "watchdog.lock");
    if (!text.ok())
      return std::nullopt;
    return state::parse_decimal_u32(text.value());
  }
};

TEST_F(Registration, TheStoredTaskStartsTheSupervisor) {
  set_setting("CHECK_INTERVAL", 1);
  set_mode("beat");
  platform::set_environment("USERNAME", "signage");
  platform::set_environment("USERDOMAIN", "KIOSK");

  lib::register_watchdog_task(ZQ_WATCHDOG_EXE);
  ASSERT_TRUE(eventually([&] { return lock_pid().has_value(); }, supervisor_wait));
  const std::uint32_t supervisor_pid = *lock_pid();
  extra_supervisor_pids_.push_back(supervisor_pid);
  EXPECT_TRUE(bin::process_alive("zandrelquove-watchdog", supervisor_pid));
  EXPECT_TRUE(wait_for_log("spawned player pid="));
  EXPECT_TRUE(wait_for_starts(1));

  Result<platform::ToolOutput> query = platform::run_tool_captured(
      "schtasks", {"/Query", "/TN", "ZandrelQuovePlayerWatchdog", "/XML"});
  ASSERT_TRUE(query.ok());
  EXPECT_EQ(query.value().exit_code, 0);
  EXPECT_EQ(query.value().standard_output,
            lib::watchdog_task_document("KIOSK\\signage", ZQ_WATCHDOG_EXE) + "\n");
  // The definition file is gone.
  EXPECT_TRUE(std::filesystem::is_empty(home_.tmp()));

  // A second registration replaces the task; the running supervisor is not started twice.
  lib::register_watchdog_task(ZQ_WATCHDOG_EXE);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(log_count("zandrelquove-watchdog started"), 1u);
  EXPECT_EQ(log_count("another watchdog is live"), 0u);
  EXPECT_EQ(lock_pid(), supervisor_pid);
}

}  // namespace
}  // namespace zq::test_support
