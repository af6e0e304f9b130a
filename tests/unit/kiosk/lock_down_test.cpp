#include "kiosk/lock_down.h"

#include <atomic>
#include <thread>

#include "kiosk_fixture.h"

namespace zq::kiosk {
namespace {

class LockDownTest : public KioskTest {};

TEST_F(LockDownTest, HidesAndShowsTheMainAndEverySecondaryTaskbarAndNothingElse) {
  write_desktop("windows.txt",
                "10 Shell_TrayWnd shown\n11 Notepad shown\n12 Shell_SecondaryTrayWnd shown\n"
                "13 Shell_SecondaryTrayWnd hidden\n");
  set_taskbar_visible(false);
  EXPECT_EQ(read_desktop("windows.txt"),
            "10 Shell_TrayWnd hidden\n11 Notepad shown\n12 Shell_SecondaryTrayWnd hidden\n"
            "13 Shell_SecondaryTrayWnd hidden\n");
  set_taskbar_visible(true);
  EXPECT_EQ(read_desktop("windows.txt"),
            "10 Shell_TrayWnd shown\n11 Notepad shown\n12 Shell_SecondaryTrayWnd shown\n"
            "13 Shell_SecondaryTrayWnd shown\n");
}

TEST_F(LockDownTest, ATaskbarAlreadyAsWantedIsNotRewrittenAndNoExplorerIsNoFault) {
  set_taskbar_visible(false);  // no windows.txt: nothing happens
  EXPECT_FALSE(std::filesystem::exists(desktop() / "windows.txt"));
  write_desktop("windows.txt", "10 Shell_TrayWnd hidden\n");
  auto before = std::filesystem::last_write_time(desktop() / "windows.txt");
  std::filesystem::last_write_time(desktop() / "windows.txt", before - std::chrono::hours(1));
  set_taskbar_visible(false);
  EXPECT_EQ(std::filesystem::last_write_time(desktop() / "windows.txt"),
            before - std::chrono::hours(1));
}

TEST_F(LockDownTest, NoHideAfterTheCloseEvenWhenBothRace) {
  write_desktop("windows.txt", "10 Shell_TrayWnd shown\n12 Shell_SecondaryTrayWnd shown\n");
  hide_taskbar_unless_closed();
  EXPECT_EQ(read_desktop("windows.txt"),
            "10 Shell_TrayWnd hidden\n12 Shell_SecondaryTrayWnd hidden\n");
  std::atomic<bool> stop{false};
  std::thread holder([&] {
    while (!stop.load())
      hide_taskbar_unless_closed();
  });
  {
    KioskStateGuard state = lock_kiosk_state();
    state->closed = true;
    set_taskbar_visible(true);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop.store(true);
  holder.join();
  EXPECT_TRUE(kiosk_closed());
  EXPECT_EQ(read_desktop("windows.txt"),
            "10 Shell_TrayWnd shown\n12 Shell_SecondaryTrayWnd shown\n");
}

TEST_F(LockDownTest, ScreenSaverStateAtStartIsRememberedAndSwitchedOffForTheSession) {
  struct Case {
    const char* file;  // nullptr: no file
    std::uint32_t expected;
  };
  const Case cases[] = {{"on\n", 2}, {"off\n", 1}, {nullptr, 1}, {"broken\n", 0}};
  for (const Case& c : cases) {
    screen_saver_before.store(0);
    std::filesystem::remove(desktop() / "screensaver.txt");
    if (c.file)
      write_desktop("screensaver.txt", c.file);
    disable_screen_saver();
    EXPECT_EQ(screen_saver_before.load(), c.expected) << (c.file ? c.file : "(none)");
    EXPECT_EQ(read_desktop("screensaver.txt"), "off\n");
  }
}

}  // namespace
}  // namespace zq::kiosk
