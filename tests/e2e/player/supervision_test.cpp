// The real player installed beside the supervisor: its start registers the supervision task
// with the stand-in `schtasks`, whose run starts the supervisor, and applies the desktop
// settings through the stand-in `reg`, all before its page loads.
#include <gtest/gtest.h>

#include "e2e/player/player_fixture.h"
#include "platform/tools.h"
#include "support/temp_home.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(PlayerSupervision, StartRegistersTheSupervisorBesideItAndAppliesTheDesktopSettings) {
  TempHome home;
  allow_engine_without_sandbox_if_needed();
  ::setenv("USERNAME", "signage", 1);
  ::setenv("USERDOMAIN", "KIOSK", 1);
  Reports reports;
  PageServer server(reports, "127.0.0.1", ZQ_PLAYER_PORT);
  server.page("/", page_reporting_its_load());
  ASSERT_TRUE(server.start());

  const fs::path folder = home.root() / "installed";
  fs::create_directories(folder);
  // The programs find the tools in `../wintools` from their own folder, as when installed.
  fs::create_directory_symlink(ZQ_TOOLS_DIR, home.root() / "wintools");
  const fs::path player_program = install_program(ZQ_TEST_PLAYER, folder, "zandrelquove_player");
  const fs::path watchdog = install_program(ZQ_WATCHDOG_EXE, folder, "zandrelquove-watchdog");

  auto player = start_player_until(reports, player_program.string(), "loaded");
  ASSERT_TRUE(player) << "the player page never loaded";
  EndSupervisor end_supervisor{home.watchdog_dir() / "watchdog.lock"};

  Result<platform::ToolOutput> task = platform::run_tool_captured(
      "schtasks", {"/Query", "/TN", "ZandrelQuovePlayerWatchdog", "/XML"});
  ASSERT_TRUE(task.ok()) << task.error();
  EXPECT_EQ(task.value().exit_code, 0);
  EXPECT_NE(task.value().standard_output.find("<Command>" + watchdog.string() + "</Command>"),
            std::string::npos)
      << task.value().standard_output;
  EXPECT_NE(task.value().standard_output.find("<UserId>KIOSK\\signage</UserId>"),
            std::string::npos);

  // The task's run started the supervisor beside the player, which takes the running player
  // as its own rather than starting another.
  ASSERT_TRUE(eventually([&] { return lock_pid(end_supervisor.lock).has_value(); }, 20s));
  ASSERT_TRUE(eventually(
      [&] {
        return read_bytes(home.watchdog_dir() / "watchdog.log")
                   .find("zandrelquove-watchdog started") != std::string::npos;
      },
      20s));
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(read_bytes(home.watchdog_dir() / "watchdog.log").find("spawned player"),
            std::string::npos)
      << read_bytes(home.watchdog_dir() / "watchdog.log");
  EXPECT_TRUE(player->running());

  Result<platform::ToolOutput> toast = platform::run_tool_captured(
      "reg", {"query", R"(HKCU\Software\Microsoft\Windows\CurrentVersion\PushNotifications)", "/v",
              "ToastEnabled"});
  ASSERT_TRUE(toast.ok()) << toast.error();
  EXPECT_NE(toast.value().standard_output.find("ToastEnabled    REG_DWORD    0x0"),
            std::string::npos)
      << toast.value().standard_output;

  ::unsetenv("USERNAME");
  ::unsetenv("USERDOMAIN");
}

}  // namespace
}  // namespace zq::test_support
