/*
 * Checks the taskbar and screen saver lock-down against a scripted fake desktop. Hiding and
 * showing touch only windows of the main and secondary taskbar classes, and a taskbar already in
 * the wanted state gets no new request. A close taken under the kiosk state lock wins over a hide
 * running at the same time. The screen saver state read at start is kept in screen_saver_before
 * while the screen saver is switched off.
 */
#include "kiosk/lock_down.h"

#include <atomic>
#include <thread>

#include "kiosk_fixture.h"

namespace zq::kiosk {
namespace {

class LockDownTest : public KioskTest {};

TEST_F(LockDownTest, HidesAndShowsTheMainAndEverySecondaryTaskbarAndNothingElse) {
  // Each script line is a number, a class name and a state; the Notepad line shows that windows of
  // other classes are left as they are.
  fake_desktop.set_windows(
      "10 Shell_TrayWnd shown\n11 Notepad shown\n12 Shell_SecondaryTrayWnd shown\n"
      "13 Shell_SecondaryTrayWnd hidden\n");
  set_taskbar_visible(false);
  EXPECT_EQ(fake_desktop.windows_text(),
            "10 Shell_TrayWnd hidden\n11 Notepad shown\n12 Shell_SecondaryTrayWnd hidden\n"
            "13 Shell_SecondaryTrayWnd hidden\n");
  set_taskbar_visible(true);
  EXPECT_EQ(fake_desktop.windows_text(),
            "10 Shell_TrayWnd shown\n11 Notepad shown\n12 Shell_SecondaryTrayWnd shown\n"
            "13 Shell_SecondaryTrayWnd shown\n");
}

TEST_F(LockDownTest, ATaskbarAlreadyAsWantedIsNotAskedAgainAndNoTaskbarIsNoFault) {
  fake_desktop.set_windows("");
  set_taskbar_visible(false);  // no taskbar at all: nothing happens
  EXPECT_EQ(fake_desktop.show_requests(), 0u);
  fake_desktop.set_windows("10 Shell_TrayWnd hidden\n12 Shell_SecondaryTrayWnd shown\n");
  set_taskbar_visible(false);
  // The hidden main taskbar is skipped, so only the shown secondary one costs a request; the
  // second call below adds none.
  EXPECT_EQ(fake_desktop.show_requests(), 1u);  // only the one that was shown
  set_taskbar_visible(false);
  EXPECT_EQ(fake_desktop.show_requests(), 1u);
  EXPECT_EQ(fake_desktop.windows_text(),
            "10 Shell_TrayWnd hidden\n12 Shell_SecondaryTrayWnd hidden\n");
}

TEST_F(LockDownTest, NoHideAfterTheCloseEvenWhenBothRace) {
  fake_desktop.set_windows("10 Shell_TrayWnd shown\n12 Shell_SecondaryTrayWnd shown\n");
  hide_taskbar_unless_closed();
  EXPECT_EQ(fake_desktop.windows_text(),
            "10 Shell_TrayWnd hidden\n12 Shell_SecondaryTrayWnd hidden\n");
  std::atomic<bool> stop{false};
  // The holder thread keeps calling the hide while the main thread closes, so the two really
  // overlap.
  std::thread holder([&] {
    while (!stop.load())
      hide_taskbar_unless_closed();
  });
  {
    // Setting closed and showing the taskbar inside one guard means any hide that runs after this
    // block sees the close and leaves the taskbar shown.
    KioskStateGuard state = lock_kiosk_state();
    state->closed = true;
    set_taskbar_visible(true);
  }
  // Gives the holder thread time to run passes after the close before it is stopped.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop.store(true);
  holder.join();
  EXPECT_TRUE(kiosk_closed());
  EXPECT_EQ(fake_desktop.windows_text(),
            "10 Shell_TrayWnd shown\n12 Shell_SecondaryTrayWnd shown\n");
}

TEST_F(LockDownTest, ScreenSaverStateAtStartIsRememberedAndSwitchedOffForTheSession) {
  struct Case {
    std::optional<bool> active;  // nothing: the question fails
    std::uint32_t expected;
  };
  // 2 means it was active, 1 off, 0 the query failed; resetting to 0 before each case keeps one
  // case from leaking into the next.
  const Case cases[] = {{true, 2}, {false, 1}, {std::nullopt, 0}};
  for (const Case& c : cases) {
    screen_saver_before.store(0);
    fake_desktop.set_screen_saver(c.active);
    disable_screen_saver();
    EXPECT_EQ(screen_saver_before.load(), c.expected) << c.expected;
    EXPECT_EQ(fake_desktop.screen_saver(), false) << c.expected;
  }
}

}  // namespace
}  // namespace zq::kiosk
