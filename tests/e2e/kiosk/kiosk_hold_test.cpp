// The real player's screen holder on the X display with a real window manager (openbox): another
// program's window that takes the front is taken back and logged, a minimise is undone, a held
// Shift key puts the take off until it is let go, and a window of a root program is left alone
// by a player that runs as another user. Openbox maps the player without the focus, which the
// holder takes at start; the cases that count lines count them after that.
#include <gtest/gtest.h>

#include "kiosk_e2e_fixture.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;

// The take comes at once after the player's focus loss, else on the next 2-second pass; the
// limits leave room for a loaded machine.
constexpr auto take_limit = 10s;
// Longer than two passes of the holder: what was not taken by then is left alone.
constexpr auto left_alone_for = 5s;

class KioskHoldE2E : public KioskDesktopE2E {
 protected:
  void SetUp() override {
    KioskDesktopE2E::SetUp();
    ASSERT_TRUE(window_manager.running());
    server.page("/", page_reporting_its_load());
    ASSERT_TRUE(server.start());
  }
  bool player_in_front(std::uint64_t window) { return active_window() == window; }

  WindowManager window_manager;
  Reports reports;
  PageServer server{reports, "127.0.0.1", ZQ_PLAYER_PORT};
};

TEST_F(KioskHoldE2E, AnotherProgramsWindowIsTakenBackAndAMinimiseIsUndone) {
  auto player = start_player_until(reports, ZQ_TEST_PLAYER, "loaded");
  ASSERT_TRUE(player);
  std::optional<std::uint64_t> window = player_window();
  ASSERT_TRUE(window);

  XClient intruder = XClient::window("ZqIntruder", "intruder", true, home.root());
  ASSERT_TRUE(intruder.window_id);
  EXPECT_TRUE(eventually(
      [&] { return logged("took the screen back from zq_x11_client (ZqIntruder) (direct)"); },
      take_limit))
      << kiosk_log();
  EXPECT_TRUE(eventually([&] { return player_in_front(*window); }, take_limit));
  EXPECT_TRUE(is_mapped(*intruder.window_id));  // taken back from, not closed

  ASSERT_TRUE(iconify_window(*window));
  EXPECT_TRUE(eventually([&] { return logged("took the screen back from a minimize (direct)"); },
                         take_limit))
      << kiosk_log();
  EXPECT_TRUE(eventually(
      [&] {
        return window_geometry(*window) == XWindowGeometry{0, 0, 1280, 720, true};
      },
      take_limit));
  EXPECT_TRUE(eventually([&] { return player_in_front(*window); }, take_limit));
  EXPECT_EQ(times_logged("could not take the screen back"), 0u) << kiosk_log();
  EXPECT_TRUE(player->running());
}

TEST_F(KioskHoldE2E, AResizeOrAMoveRightAfterStartIsLaidBackOverTheMonitor) {
  auto player = start_player_until(reports, ZQ_TEST_PLAYER, "loaded");
  ASSERT_TRUE(player);
  std::optional<std::uint64_t> window = player_window();
  ASSERT_TRUE(window);
  const XWindowGeometry whole_screen{0, 0, 1280, 720, true};
  ASSERT_TRUE(eventually([&] { return window_geometry(*window) == whole_screen; }, take_limit));

  // As a pager would: out of full screen, then smaller, then only moved.
  ASSERT_TRUE(unfullscreen_and_move_resize(*window, 100, 80, 640, 360));
  EXPECT_TRUE(
      eventually([&] { return logged("took the screen back from a resize (direct)"); }, take_limit))
      << kiosk_log();
  EXPECT_TRUE(eventually([&] { return window_geometry(*window) == whole_screen; }, take_limit));
  ASSERT_TRUE(unfullscreen_and_move_resize(*window, 200, 120, 1280, 720));
  EXPECT_TRUE(eventually(
      [&] { return times_logged("took the screen back from a resize (direct)") == 2; }, take_limit))
      << kiosk_log();
  EXPECT_TRUE(eventually([&] { return window_geometry(*window) == whole_screen; }, take_limit));
}

// Releases the key also when the test ends early.
class HeldKey {
 public:
  explicit HeldKey(std::string keysym) : keysym_(std::move(keysym)) {
    held_ = fake_key(keysym_, true);
  }
  ~HeldKey() { release(); }
  bool held() const { return held_; }
  void release() {
    if (held_)
      fake_key(keysym_, false);
    held_ = false;
  }

 private:
  std::string keysym_;
  bool held_ = false;
};

TEST_F(KioskHoldE2E, AHeldShiftKeyPutsTheTakeOffUntilItIsLetGo) {
  auto player = start_player_until(reports, ZQ_TEST_PLAYER, "loaded");
  ASSERT_TRUE(player);
  std::optional<std::uint64_t> window = player_window();
  ASSERT_TRUE(window);
  ASSERT_TRUE(took_the_keyboard_at_start(*window)) << kiosk_log();
  const std::size_t mark = kiosk_log().size();

  HeldKey shift("Shift_L");
  ASSERT_TRUE(shift.held());
  XClient intruder = XClient::window("ZqTyping", "typing", true, home.root());
  ASSERT_TRUE(intruder.window_id);
  ASSERT_TRUE(eventually([&] { return active_window() == intruder.window_id; }, take_limit));
  std::this_thread::sleep_for(left_alone_for);
  EXPECT_EQ(active_window(), intruder.window_id);
  EXPECT_EQ(kiosk_log().substr(mark), "");

  shift.release();
  EXPECT_TRUE(eventually(
      [&] { return logged("took the screen back from zq_x11_client (ZqTyping) (direct)"); },
      take_limit))
      << kiosk_log();
  EXPECT_TRUE(eventually([&] { return player_in_front(*window); }, take_limit));
}

// The test must be root to have a root program beside a player of another user.
TEST_F(KioskHoldE2E, AWindowOfARootProgramIsLeftAloneByAPlayerOfAnotherUser) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "only a test run as root can start a root program beside another user's";
  HomeForUser handed_over(home, nobody);
  auto player = ChildProcess::start("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534",
                                                         "--clear-groups", "--", ZQ_TEST_PLAYER});
  ASSERT_TRUE(player);
  ASSERT_TRUE(reports.wait_for("loaded"));
  std::optional<std::uint64_t> window = player_window();
  ASSERT_TRUE(window);
  ASSERT_TRUE(took_the_keyboard_at_start(*window)) << kiosk_log();
  const std::size_t mark = kiosk_log().size();

  {
    XClient elevated = XClient::window("ZqRootTool", "root tool", true, home.root());
    ASSERT_TRUE(elevated.window_id);
    ASSERT_TRUE(eventually([&] { return active_window() == elevated.window_id; }, take_limit));
    std::this_thread::sleep_for(left_alone_for);
    EXPECT_EQ(active_window(), elevated.window_id);
    EXPECT_EQ(kiosk_log().substr(mark), "");
  }

  // The same program run as the player's own user is taken back from: the player does watch.
  XClient peer = XClient::window("ZqUserTool", "user tool", true, home.root(), nobody);
  ASSERT_TRUE(peer.window_id);
  EXPECT_TRUE(eventually(
      [&] { return logged("took the screen back from zq_x11_client (ZqUserTool) (direct)"); },
      take_limit))
      << kiosk_log();
  EXPECT_FALSE(logged("ZqRootTool")) << kiosk_log();
  EXPECT_TRUE(player->running());
}

}  // namespace
}  // namespace zq::test_support
