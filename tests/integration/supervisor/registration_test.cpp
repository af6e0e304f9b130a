#include <signal.h>

#include <algorithm>

#include "integration/supervisor/user_manager.h"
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

// Without a user manager (none runs for this test's runtime folder) the task lives in the
// stand-in's store alone, whose run starts the supervisor.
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
  // The definition file is gone, and no unit was written for a manager that is not there.
  EXPECT_TRUE(std::filesystem::is_empty(home_.tmp()));
  EXPECT_FALSE(std::filesystem::exists(home_.config_home() / "systemd"));

  // A second registration replaces the task; the running supervisor is not started twice.
  lib::register_watchdog_task(ZQ_WATCHDOG_EXE);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(log_count("zandrelquove-watchdog started"), 1u);
  EXPECT_EQ(log_count("another watchdog is live"), 0u);
  EXPECT_EQ(lock_pid(), supervisor_pid);
}

// With a user manager the task is a user service and a timer: "/Run" starts the service, a
// supervisor that dies is back within about a minute through the timer, and the timer starts
// it when the manager starts, as at logon.
TEST_F(Registration, WithAUserManagerTheTimerStartsTheSupervisorAtLogonAndAfterItsDeath) {
  using namespace std::chrono_literals;
  set_setting("CHECK_INTERVAL", 1);
  set_mode("beat");
  platform::set_environment("USERNAME", "signage");
  std::string why_not;
  std::unique_ptr<PrivateUserManager> manager = PrivateUserManager::start(why_not);
  if (!manager)
    GTEST_SKIP() << "no systemd user manager can run in this test: " << why_not;

  lib::register_watchdog_task(ZQ_WATCHDOG_EXE);
  const std::filesystem::path units = home_.config_home() / "systemd" / "user";
  EXPECT_TRUE(std::filesystem::is_regular_file(units / "ZandrelQuovePlayerWatchdog.service"));
  EXPECT_TRUE(std::filesystem::is_regular_file(units / "ZandrelQuovePlayerWatchdog.timer"));
  EXPECT_EQ(PrivateUserManager::systemctl({"is-enabled", "ZandrelQuovePlayerWatchdog.timer"}),
            "enabled");
  const auto main_pid = [] {
    std::optional<std::string> pid = PrivateUserManager::systemctl(
        {"show", "--property=MainPID", "--value", "ZandrelQuovePlayerWatchdog.service"});
    return pid ? state::parse_decimal_u32(*pid) : std::nullopt;
  };
  const auto supervisor_started = [&](std::size_t count) {
    std::optional<std::uint32_t> pid = lock_pid();
    if (pid && std::find(extra_supervisor_pids_.begin(), extra_supervisor_pids_.end(), *pid) ==
                   extra_supervisor_pids_.end()) {
      extra_supervisor_pids_.push_back(*pid);
    }
    return log_count("zandrelquove-watchdog started") >= count && pid && main_pid() == pid;
  };
  ASSERT_TRUE(eventually([&] { return supervisor_started(1); }, supervisor_wait)) << log();
  const std::uint32_t first = *lock_pid();
  EXPECT_TRUE(wait_for_starts(1));

  // The service holds one supervisor: another run starts nothing.
  Result<platform::ToolOutput> again =
      platform::run_tool_captured("schtasks", {"/Run", "/TN", "ZandrelQuovePlayerWatchdog"});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value().exit_code, 0) << again.value().standard_error;
  Result<platform::ToolOutput> query = platform::run_tool_captured("schtasks", {"/Query"});
  ASSERT_TRUE(query.ok());
  EXPECT_THAT(query.value().standard_output, ::testing::HasSubstr("Running"));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(log_count("zandrelquove-watchdog started"), 1u);
  EXPECT_EQ(lock_pid(), first);

  ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return supervisor_started(2) && lock_pid() != first; }, 90s))
      << log();
  const auto back_after = std::chrono::steady_clock::now() - killed;
  EXPECT_LT(back_after, 75s);
  std::cout << "the killed supervisor was back after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(back_after).count() << " ms\n";

  // A new logon: the old manager stops its supervisor, and the new one starts another at once.
  const std::uint32_t second = *lock_pid();
  manager->stop();
  EXPECT_TRUE(eventually([&] { return !bin::process_alive("zandrelquove-watchdog", second); },
                         supervisor_wait));
  manager = PrivateUserManager::start(why_not);
  ASSERT_TRUE(manager) << why_not;
  EXPECT_TRUE(eventually([&] { return supervisor_started(3); }, 30s)) << log();

  // Deleting the task turns the timer off and removes the units; the running supervisor is left
  // to run, as deleting a task ends nothing it started.
  const std::uint32_t third = *lock_pid();
  Result<platform::ToolOutput> deleted = platform::run_tool_captured(
      "schtasks", {"/Delete", "/TN", "ZandrelQuovePlayerWatchdog", "/F"});
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(deleted.value().exit_code, 0) << deleted.value().standard_error;
  EXPECT_FALSE(std::filesystem::exists(units / "ZandrelQuovePlayerWatchdog.service"));
  EXPECT_FALSE(std::filesystem::exists(units / "ZandrelQuovePlayerWatchdog.timer"));
  EXPECT_NE(PrivateUserManager::systemctl({"is-enabled", "ZandrelQuovePlayerWatchdog.timer"}),
            "enabled");
  EXPECT_TRUE(bin::process_alive("zandrelquove-watchdog", third));
}

}  // namespace
}  // namespace zq::test_support
