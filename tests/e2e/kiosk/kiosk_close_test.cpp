// The real player on the stand-in desktop: taskbars hidden at start, the escape hotkey's
// question (a real key press and dialog on the X display) answered Yes closes it with the close
// recorded and the desktop given back, and `--restore-desktop` shows the taskbars in a process of
// its own.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "e2e/kiosk/x_escape.h"
#include "e2e/page/x_input.h"
#include "e2e/player/player_fixture.h"
#include "support/temp_home.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;

constexpr const char* hidden_taskbars =
    "10 Shell_TrayWnd hidden\n12 Shell_SecondaryTrayWnd hidden\n";
constexpr const char* shown_taskbars = "10 Shell_TrayWnd shown\n12 Shell_SecondaryTrayWnd shown\n";

class KioskE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    allow_engine_without_sandbox_if_needed();
    std::filesystem::create_directories(desktop());
  }
  std::filesystem::path desktop() const { return home.standin_state_dir(); }
  void write_desktop(const std::string& name, const std::string& text) const {
    write_bytes(desktop() / name, text);
  }
  std::string desktop_file(const std::string& name) const { return read_bytes(desktop() / name); }
  TempHome home;
};

TEST_F(KioskE2E, HotkeyQuestionAnsweredYesClosesThePlayerWithTheDesktopGivenBack) {
  Reports reports;
  PageServer server(reports, "127.0.0.1", ZQ_PLAYER_PORT);
  server.page("/", page_reporting_its_load());
  ASSERT_TRUE(server.start());
  write_desktop("windows.txt", shown_taskbars);
  write_desktop("screensaver.txt", "on\n");

  auto player = ChildProcess::start(ZQ_TEST_PLAYER, {});
  ASSERT_TRUE(player);
  ASSERT_TRUE(reports.wait_for("loaded"));
  ASSERT_TRUE(eventually([&] { return desktop_file("windows.txt") == hidden_taskbars; }, 20s))
      << desktop_file("windows.txt");
  EXPECT_EQ(desktop_file("screensaver.txt"), "off\n");
  EXPECT_NE(desktop_file("execution-state.txt").find(std::to_string(player->pid())),
            std::string::npos);

  // The question comes up beside the player window, titled like it; a press before the player
  // holds the hotkey goes to the page.
  XInput input;
  ASSERT_TRUE(input.ready());
  ASSERT_TRUE(eventually(
      [&] {
        input.press_together({"Control_L", "Alt_L", "Shift_L", "e"});
        return eventually([] { return windows_titled("ZandrelQuove Player").size() == 2; }, 1500ms);
      },
      30s));
  EXPECT_TRUE(player->running());
  EXPECT_FALSE(std::filesystem::exists(home.watchdog_dir() / "closed.json"));

  input.press_together({"Alt_L", "y"});
  EXPECT_EQ(player->wait_exit(20s), 0);
  std::string flag = read_bytes(home.watchdog_dir() / "closed.json");
  EXPECT_TRUE(std::regex_match(flag, std::regex(R"(\{"closedAt":[0-9]+(,"logonTime":[0-9]+)?\})")))
      << flag;
  EXPECT_EQ(desktop_file("windows.txt"), shown_taskbars);
  // No stored setting: the start-time state (on) decides.
  EXPECT_EQ(desktop_file("screensaver.txt"), "on\n");
  std::string log = read_bytes(home.watchdog_dir() / "kiosk.log");
  auto used = log.find("escape hotkey used");
  auto closed = log.find("closed by the operator - supervision off until the next logon");
  ASSERT_NE(used, std::string::npos) << log;
  ASSERT_NE(closed, std::string::npos) << log;
  EXPECT_LT(used, closed);
}

TEST_F(KioskE2E, RestoreDesktopShowsTheTaskbarsAndEndsWithZero) {
  write_desktop("windows.txt", hidden_taskbars);
  auto restore = ChildProcess::start(ZQ_TEST_PLAYER, {"--restore-desktop"});
  ASSERT_TRUE(restore);
  EXPECT_EQ(restore->wait_exit(20s), 0);
  EXPECT_EQ(desktop_file("windows.txt"), shown_taskbars);
}

}  // namespace
}  // namespace zq::test_support
