// The real player's lock-down of the X desktop and its giving back: the X screen saver switched
// off and held off while the player runs (also once another client has ended the holder's
// display connection) and back as it was after the operator's close, also after a player killed
// and started again in between, and the panels (dock windows, under a real window manager)
// hidden at start and whenever shown again, shown by the close and by `--restore-desktop` after a
// player that died.
#include <gtest/gtest.h>

#include "kiosk_e2e_fixture.h"
#include "platform/screen_saver.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;

// A pass of the holder comes every 2 seconds; the limits leave room for a loaded machine.
constexpr auto pass_limit = 10s;

class KioskDesktopTest : public KioskDesktopE2E {
 protected:
  void SetUp() override {
    KioskDesktopE2E::SetUp();
    serve_closing_page(server);
    ASSERT_TRUE(server.start());
  }
  // Closes the player as the page's `close_app` does and waits for its end.
  std::optional<int> close_player(ChildProcess& player) {
    close_requested.store(true);
    return player.wait_exit(20s);
  }

  Reports reports;
  PageServer server{reports, "127.0.0.1", ZQ_PLAYER_PORT};
};

TEST_F(KioskDesktopTest, ScreenSaverIsOffAndHeldOffWhileThePlayerRunsAndBackAsItWasAfterTheClose) {
  const ScreenSaverSettings users{420, 30, 0, 1};
  ASSERT_TRUE(set_screen_saver_settings(users));
  auto player = start_player_until(reports, ZQ_TEST_PLAYER, "loaded");
  ASSERT_TRUE(player);
  EXPECT_TRUE(eventually([&] { return screen_saver_settings()->timeout == 0; }, pass_limit));
  EXPECT_EQ(screen_saver_settings(), (ScreenSaverSettings{0, 30, 0, 1}));

  // Even a screen saver that someone else turns on again does not blank the player's screen.
  ASSERT_TRUE(set_screen_saver_settings({1, 30, 0, 1}));
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(screen_saver_running(), false);
  ASSERT_TRUE(set_screen_saver_settings({0, 30, 0, 1}));

  EXPECT_EQ(close_player(*player), 0);
  EXPECT_TRUE(logged("closed by the operator - supervision off until the next logon"));
  // No stored setting: the state at start (on) decides, with the timeout it had.
  EXPECT_EQ(screen_saver_settings(), users);

  // Without the player nothing holds it off any more.
  ASSERT_TRUE(set_screen_saver_settings({1, 30, 0, 1}));
  EXPECT_TRUE(eventually([] { return screen_saver_running() == true; }, 5s));
  ASSERT_TRUE(set_screen_saver_settings(users));
  ASSERT_TRUE(reset_screen_saver());
}

// What the first player of the session found is kept where it outlives the process: a player
// started after one that was killed finds the screen saver off, and must still give back the
// session's own.
TEST_F(KioskDesktopTest, AfterAKillAndARestartTheCloseGivesTheScreenSaverBackAsTheSessionHadIt) {
  struct Case {
    ScreenSaverSettings session;
    const char* stored;  // the user's stored setting afterwards
  };
  const Case cases[] = {{{600, 30, 0, 1}, "1"}, {{0, 45, 0, 1}, "0"}};
  std::size_t loads = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session.timeout);
    close_requested.store(false);
    ASSERT_TRUE(set_screen_saver_settings(c.session));
    auto first = ChildProcess::start(ZQ_TEST_PLAYER, {});
    ASSERT_TRUE(first);
    ASSERT_TRUE(reports.wait_for_count("loaded", ++loads, 40s));
    EXPECT_TRUE(eventually([&] { return screen_saver_settings()->timeout == 0; }, pass_limit));
    first->kill();
    EXPECT_EQ(screen_saver_settings()->timeout, 0);  // nothing gave it back

    auto second = ChildProcess::start(ZQ_TEST_PLAYER, {});
    ASSERT_TRUE(second);
    ASSERT_TRUE(reports.wait_for_count("loaded", ++loads, 40s));
    EXPECT_EQ(close_player(*second), 0);
    EXPECT_EQ(screen_saver_settings(), c.session);
    EXPECT_EQ(platform::read_user_registry_string("Control Panel\\Desktop", "ScreenSaveActive"),
              c.stored);
  }
  ASSERT_TRUE(set_screen_saver_settings({0, 30, 0, 1}));
}

// The server lifts a connection's suspension of the screen saver with the connection.
TEST_F(KioskDesktopTest, KeepingTheDisplayAwakeOutlivesTheHoldersConnection) {
  auto player = start_player_until(reports, ZQ_TEST_PLAYER, "loaded");
  ASSERT_TRUE(player);
  std::optional<std::uint64_t> window = player_window();
  ASSERT_TRUE(window);
  const auto pid = static_cast<std::uint32_t>(player->pid());
  const int connections = connections_of(pid);
  // The toolkit's own (which holds the window), the holder's, the hotkey's, and setup's.
  ASSERT_GE(connections, 3);
  ASSERT_GE(kill_connections_of(pid, *window), 2);
  // The holder opens a new one at its next pass; the others' threads are done with theirs.
  EXPECT_TRUE(eventually([&] { return connections_of(pid) >= 2; }, pass_limit));

  ASSERT_TRUE(set_screen_saver_settings({1, 30, 0, 1}));
  std::this_thread::sleep_for(2500ms);  // more than twice the timeout
  EXPECT_EQ(screen_saver_running(), false);
  ASSERT_TRUE(set_screen_saver_settings({0, 30, 0, 1}));
  ASSERT_TRUE(reset_screen_saver());
  EXPECT_TRUE(player->running());
}

TEST_F(KioskDesktopTest, PanelsAreHiddenAtStartAndWhenShownAgainAndShownByTheCloseAndTheSwitch) {
  WindowManager window_manager;
  ASSERT_TRUE(window_manager.running());
  XClient panel = XClient::dock(0, 680, 1280, 40, home.root());
  ASSERT_TRUE(panel.window_id);
  ASSERT_TRUE(eventually([&] { return is_mapped(*panel.window_id); }, pass_limit));

  auto player = start_player_until(reports, ZQ_TEST_PLAYER, "loaded");
  ASSERT_TRUE(player);
  EXPECT_TRUE(eventually([&] { return !is_mapped(*panel.window_id); }, pass_limit));
  // Its program shows it again: the next pass hides it again.
  ASSERT_TRUE(map_window(*panel.window_id));
  EXPECT_TRUE(eventually([&] { return is_mapped(*panel.window_id); }, pass_limit));
  EXPECT_TRUE(eventually([&] { return !is_mapped(*panel.window_id); }, pass_limit));

  EXPECT_EQ(close_player(*player), 0);
  EXPECT_TRUE(eventually([&] { return is_mapped(*panel.window_id); }, pass_limit))
      << window_report(*panel.window_id);

  // A player that dies leaves the panel hidden, until the desktop switch shows it, also from a
  // process of its own that did not hide it.
  close_requested.store(false);
  player = ChildProcess::start(ZQ_TEST_PLAYER, {});
  ASSERT_TRUE(player);
  ASSERT_TRUE(reports.wait_for_count("loaded", 2, 40s));
  EXPECT_TRUE(eventually([&] { return !is_mapped(*panel.window_id); }, pass_limit));
  player->kill();
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(is_mapped(*panel.window_id));
  auto restore = ChildProcess::start(ZQ_TEST_PLAYER, {"--restore-desktop"});
  ASSERT_TRUE(restore);
  EXPECT_EQ(restore->wait_exit(20s), 0);
  EXPECT_TRUE(eventually([&] { return is_mapped(*panel.window_id); }, pass_limit));
}

}  // namespace
}  // namespace zq::test_support
