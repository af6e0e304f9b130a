// The real player on the X display: a panel hidden at start, the escape hotkey's question
// answered Yes closes it with the close recorded and the desktop given back (the panel shown, the
// screen saver on again with its timeout).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "e2e/player/player_fixture.h"
#include "e2e/player/x11_desktop.h"
#include "support/temp_home.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;

class KioskE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    allow_engine_without_sandbox_if_needed();
    std::filesystem::create_directories(desktop() / "hotkeys");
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
  DisplayKeeper display;
  ASSERT_TRUE(set_screen_saver_settings({480, 60, 1, 1}));
  XClient panel = XClient::dock(0, 680, 1280, 40, home.root());
  ASSERT_TRUE(panel.window_id);

  auto player = ChildProcess::start(ZQ_TEST_PLAYER, {});
  ASSERT_TRUE(player);
  ASSERT_TRUE(reports.wait_for("loaded"));
  ASSERT_TRUE(eventually([&] { return !is_mapped(*panel.window_id); }, 20s));
  EXPECT_EQ(screen_saver_settings(), (ScreenSaverSettings{0, 60, 1, 1}));
  ASSERT_TRUE(eventually(
      [&] { return std::filesystem::exists(desktop() / "hotkeys/Ctrl+Alt+Shift+E.owner"); }, 20s));
  EXPECT_EQ(desktop_file("hotkeys/Ctrl+Alt+Shift+E.owner"), std::to_string(player->pid()) + "\n");

  write_desktop("hotkeys/Ctrl+Alt+Shift+E.press", "");
  ASSERT_TRUE(
      eventually([&] { return std::filesystem::exists(desktop() / "message-box.txt"); }, 20s));
  std::string box = desktop_file("message-box.txt");
  EXPECT_NE(box.find("ZandrelQuove Player\n"), std::string::npos);
  EXPECT_NE(box.find("Close the player?"), std::string::npos);
  EXPECT_TRUE(player->running());
  EXPECT_FALSE(std::filesystem::exists(home.watchdog_dir() / "closed.json"));

  write_desktop("message-box.answer", "yes\n");
  EXPECT_EQ(player->wait_exit(20s), 0);
  std::string flag = read_bytes(home.watchdog_dir() / "closed.json");
  EXPECT_TRUE(std::regex_match(flag, std::regex(R"(\{"closedAt":[0-9]+(,"logonTime":[0-9]+)?\})")))
      << flag;
  EXPECT_TRUE(eventually([&] { return is_mapped(*panel.window_id); }, 5s));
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
