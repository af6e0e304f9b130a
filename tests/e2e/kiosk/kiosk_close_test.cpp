// The real player on the X display: a panel hidden at start, the escape hotkey's question (a real
// key press and dialog) answered Yes closes it with the close recorded and the desktop given back
// (the panel shown, the screen saver on again with its timeout).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "e2e/kiosk/x_escape.h"
#include "e2e/page/x_input.h"
#include "e2e/player/player_fixture.h"
#include "e2e/player/x11_desktop.h"
#include "support/temp_home.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;

class KioskE2E : public ::testing::Test {
 protected:
  void SetUp() override { allow_engine_without_sandbox_if_needed(); }
  TempHome home;
};

TEST_F(KioskE2E, HotkeyQuestionAnsweredYesClosesThePlayerWithTheDesktopGivenBack) {
  Reports reports;
  PageServer server(reports, "127.0.0.1", ZQ_PLAYER_PORT);
  server.page("/", page_reporting_its_load());
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(set_screen_saver_settings({480, 60, 1, 1}));
  XClient panel = XClient::dock(0, 680, 1280, 40, home.root());
  ASSERT_TRUE(panel.window_id);

  auto player = ChildProcess::start(ZQ_TEST_PLAYER, {});
  ASSERT_TRUE(player);
  ASSERT_TRUE(reports.wait_for("loaded"));
  ASSERT_TRUE(eventually([&] { return !is_mapped(*panel.window_id); }, 20s))
      << window_report(*panel.window_id);
  EXPECT_EQ(screen_saver_settings(), (ScreenSaverSettings{0, 60, 1, 1}));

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
  EXPECT_TRUE(eventually([&] { return is_mapped(*panel.window_id); }, 5s))
      << window_report(*panel.window_id);
  // No stored setting: the start-time state (on) decides.
  EXPECT_EQ(screen_saver_settings(), (ScreenSaverSettings{480, 60, 1, 1}));
  std::string log = read_bytes(home.watchdog_dir() / "kiosk.log");
  auto used = log.find("escape hotkey used");
  auto closed = log.find("closed by the operator - supervision off until the next logon");
  ASSERT_NE(used, std::string::npos) << log;
  ASSERT_NE(closed, std::string::npos) << log;
  EXPECT_LT(used, closed);
}

}  // namespace
}  // namespace zq::test_support
