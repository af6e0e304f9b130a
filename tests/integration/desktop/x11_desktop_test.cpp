// The platform's desktop on a real X server: two monitors side by side (the right one primary),
// other X clients as real programs, and each case with and without a real window manager
// (openbox), which frames windows, owns the active window (and can leave it stale) and lets go
// of an unmapped panel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "e2e/player/x11_desktop.h"
#include "integration/desktop/awake_thread.h"
#include "platform/desktop_windows.h"
#include "platform/foreground_window.h"
#include "platform/keyboard.h"
#include "platform/screen_saver.h"
#include "platform/standin_files.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t key_shift = 0x10, key_control = 0x11, key_alt = 0x12, key_escape = 0x1B;

class X11Desktop : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(split_screen_into_two_monitors(1)); }

  void SetUp() override {
    if (GetParam()) {
      window_manager = std::make_unique<WindowManager>();
      ASSERT_TRUE(window_manager->running());
    }
  }

  TempHome home;
  std::unique_ptr<WindowManager> window_manager;
};

std::optional<std::uint64_t> find(const char* class_name,
                                  std::optional<std::uint64_t> after = std::nullopt) {
  std::optional<platform::WindowHandle> before;
  if (after)
    before = platform::WindowHandle{*after};
  std::optional<platform::WindowHandle> found = platform::find_window(class_name, before);
  return found ? std::optional<std::uint64_t>(found->value) : std::nullopt;
}

TEST_P(X11Desktop, PanelsAreTheTaskbarsThePrimaryMonitorsOneFirstAndAreFoundAgainWhenHidden) {
  XClient left = XClient::dock(0, 680, 1280, 40, home.root());
  XClient right = XClient::dock(1280, 680, 1280, 40, home.root());
  XClient other = XClient::window("ZqNotAPanel", "not a panel", false, home.root());
  ASSERT_TRUE(left.window_id && right.window_id && other.window_id);
  ASSERT_TRUE(
      eventually([&] { return is_mapped(*left.window_id) && is_mapped(*right.window_id); }));

  // The right monitor is the primary one, though its panel came second.
  EXPECT_EQ(find("Shell_TrayWnd"), right.window_id);
  EXPECT_EQ(find("Shell_TrayWnd", right.window_id), std::nullopt);
  EXPECT_EQ(find("Shell_SecondaryTrayWnd"), left.window_id);
  EXPECT_EQ(find("Shell_SecondaryTrayWnd", left.window_id), std::nullopt);
  EXPECT_EQ(find("ZqNotAPanel"), other.window_id);
  EXPECT_TRUE(platform::is_window_visible({*left.window_id}));

  for (std::uint64_t panel : {*left.window_id, *right.window_id})
    EXPECT_TRUE(platform::show_window_async({panel}, false));
  EXPECT_FALSE(platform::show_window_async({*other.window_id + 0x1000}, false));  // no such window
  EXPECT_TRUE(
      eventually([&] { return !is_mapped(*left.window_id) && !is_mapped(*right.window_id); }));
  EXPECT_FALSE(platform::is_window_visible({*right.window_id}));
  // Hidden, a panel is a bare unmapped window (a window manager lets go of it), and still found.
  EXPECT_TRUE(eventually(
      [&] {
        return find("Shell_TrayWnd") == right.window_id &&
               find("Shell_SecondaryTrayWnd") == left.window_id;
      },
      5s));

  for (std::uint64_t panel : {*left.window_id, *right.window_id})
    EXPECT_TRUE(platform::show_window_async({panel}, true));
  EXPECT_TRUE(
      eventually([&] { return is_mapped(*left.window_id) && is_mapped(*right.window_id); }));
  EXPECT_TRUE(platform::is_window_visible({*left.window_id}));
  EXPECT_EQ(find("Shell_SecondaryTrayWnd"), left.window_id);

  // A panel that its own program takes away afterwards is not this system's to show.
  ASSERT_TRUE(unmap_window(*left.window_id));
  EXPECT_TRUE(eventually([&] { return find("Shell_SecondaryTrayWnd") == std::nullopt; }, 5s));
  EXPECT_EQ(find("Shell_TrayWnd"), right.window_id);
}

TEST_P(X11Desktop, TheForegroundWindowComesWithItsProcessClassAndOwner) {
  XClient front = XClient::window("ZqFront", "front", true, home.root());
  ASSERT_TRUE(front.window_id);
  std::optional<platform::ForegroundWindow> seen;
  EXPECT_TRUE(eventually(
      [&] {
        seen = platform::foreground_window();
        return seen && seen->handle == *front.window_id;
      },
      10s))
      << "in front: " << (seen ? std::to_string(seen->handle) : "nothing");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->process_id, front.process_id());
  EXPECT_EQ(seen->thread_id, front.process_id());
  EXPECT_EQ(seen->class_name, "ZqFront");
  EXPECT_EQ(seen->executable_path, std::filesystem::canonical(ZQ_X11_CLIENT).string());
  EXPECT_EQ(seen->integrity_level, ::geteuid() == 0 ? 0x3000u : 0x2000u);
  EXPECT_EQ(seen->integrity_level, platform::own_integrity_level());
  EXPECT_EQ(seen->root_owner, 0u);

  // A window of this process that the other one owns, put in front the way the holder does.
  TestWindow owned("owned", *front.window_id);
  platform::set_foreground_window(owned.id());
  seen = platform::foreground_window();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->handle, owned.id());
  EXPECT_EQ(seen->process_id, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(seen->root_owner, *front.window_id);

  platform::set_foreground_window(*front.window_id);
  seen = platform::foreground_window();
  EXPECT_TRUE(seen && seen->handle == *front.window_id);
  // Past the window manager, straight to the keyboard focus.
  platform::set_input_focus(owned.id());
  EXPECT_TRUE(eventually(
      [&] {
        seen = platform::foreground_window();
        return seen && seen->handle == owned.id();
      },
      5s));
}

TEST_P(X11Desktop, HeldKeysAreSeenAndTapsArriveAtTheFocusedWindow) {
  struct Held {
    const char* keysym;
    std::uint8_t virtual_key;
  };
  for (const Held& held : {Held{"Shift_L", key_shift}, Held{"Shift_R", key_shift},
                           Held{"Control_R", key_control}, Held{"Alt_L", key_alt}}) {
    EXPECT_FALSE(platform::key_held(held.virtual_key)) << held.keysym;
    ASSERT_TRUE(fake_key(held.keysym, true));
    EXPECT_TRUE(platform::key_held(held.virtual_key)) << held.keysym;
    EXPECT_FALSE(platform::key_held(held.virtual_key == key_shift ? key_control : key_shift))
        << held.keysym;
    ASSERT_TRUE(fake_key(held.keysym, false));
    EXPECT_FALSE(platform::key_held(held.virtual_key)) << held.keysym;
  }
  EXPECT_FALSE(platform::key_held(0x41));  // a code the system never asks after

  TestWindow target("target");
  platform::set_foreground_window(target.id());
  ASSERT_TRUE(eventually(
      [&] {
        auto front = platform::foreground_window();
        return front && front->handle == target.id();
      },
      5s));
  // A window manager names the active window a moment before the server moves the focus.
  ASSERT_TRUE(eventually([&] { return input_focus() == target.id(); }, 5s));
  platform::tap_key(key_escape);
  platform::tap_key(key_alt);
  std::vector<std::string> events;
  EXPECT_TRUE(eventually(
      [&] {
        for (std::string& event : target.key_events())
          events.push_back(event);
        return events.size() >= 4;
      },
      5s))
      << events.size() << " key events";
  EXPECT_EQ(events, (std::vector<std::string>{"press Escape", "release Escape", "press Alt_L",
                                              "release Alt_L"}));
}

TEST_P(X11Desktop, ScreenSaverSwitchesForTheSessionAndComesBackWithItsTimeout) {
  ASSERT_TRUE(set_screen_saver_settings({300, 60, 0, 1}));
  EXPECT_EQ(platform::screen_saver_active(), true);
  EXPECT_TRUE(platform::set_screen_saver_active(false));
  EXPECT_EQ(screen_saver_settings(), (ScreenSaverSettings{0, 60, 0, 1}));
  EXPECT_EQ(platform::screen_saver_active(), false);
  EXPECT_TRUE(platform::set_screen_saver_active(true));
  EXPECT_EQ(screen_saver_settings(), (ScreenSaverSettings{300, 60, 0, 1}));
  EXPECT_TRUE(platform::set_screen_saver_active(true));  // already on: left as it is
  EXPECT_EQ(screen_saver_settings(), (ScreenSaverSettings{300, 60, 0, 1}));
}

// The thread's display connection holds the suspension: it ends with the thread.
TEST_P(X11Desktop, KeepingAwakeWakesABlankScreenAndHoldsTheScreenSaverOffWhileTheThreadLives) {
  ASSERT_TRUE(set_screen_saver_settings({1, 0, 0, 1}));
  ASSERT_TRUE(eventually([] { return screen_saver_running() == true; }, 5s));

  AwakeThread holder("zq test", "testing");
  EXPECT_EQ(screen_saver_running(), false);
  std::this_thread::sleep_for(2500ms);  // more than twice the timeout
  EXPECT_EQ(screen_saver_running(), false);
  holder.end();
  EXPECT_TRUE(eventually([] { return screen_saver_running() == true; }, 5s));
  ASSERT_TRUE(set_screen_saver_settings({0, 0, 0, 1}));
  ASSERT_TRUE(reset_screen_saver());
}

TEST_P(X11Desktop, AWindowOnTheScreenComesWithItsFrameAndTheMonitorNearestToIt) {
  TestWindow window("placed");
  std::optional<platform::WindowOnScreen> seen;
  ASSERT_TRUE(eventually([&] {
    seen = platform::window_on_screen({window.id()});
    return seen && seen->shown;
  }));
  // The outer rectangle is the window manager's frame where one frames it.
  std::optional<XWindowGeometry> frame = window_geometry(*top_level_window_of(window.id()));
  ASSERT_TRUE(frame);
  EXPECT_EQ(seen->window, (platform::DesktopRectangle{frame->x, frame->y,
                                                      frame->x + static_cast<int>(frame->width),
                                                      frame->y + static_cast<int>(frame->height)}));

  ASSERT_TRUE(unmap_window(window.id()));
  EXPECT_TRUE(eventually([&] {
    seen = platform::window_on_screen({window.id()});
    return seen && !seen->shown;
  }));
  EXPECT_EQ(platform::window_on_screen({window.id() + 0x1000}), std::nullopt);  // no such window
  if (GetParam())
    return;  // a window manager places windows as it likes

  // Without one: the monitor it overlaps most, else the closest one.
  ASSERT_TRUE(map_window(window.id()));
  const platform::DesktopRectangle left{0, 0, 1280, 720}, right{1280, 0, 2560, 720};
  struct Case {
    int x, y;
    unsigned width, height;
    platform::DesktopRectangle monitor;
  };
  const Case cases[] = {{600, 300, 200, 150, left},
                        {1100, 100, 400, 300, right},
                        {1000, 100, 400, 300, left},
                        {3000, 100, 100, 100, right},
                        {-500, 800, 100, 100, left}};
  for (const Case& c : cases) {
    ASSERT_TRUE(move_resize_window(window.id(), c.x, c.y, c.width, c.height));
    const platform::DesktopRectangle at{c.x, c.y, c.x + static_cast<int>(c.width),
                                        c.y + static_cast<int>(c.height)};
    EXPECT_TRUE(eventually([&] {
      seen = platform::window_on_screen({window.id()});
      return seen && seen->window == at;
    })) << c.x;
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->monitor, c.monitor) << c.x;
  }
}

// The keys go nowhere, to the root (whatever lies under the pointer gets them), or to a window
// that the window manager no longer holds active: none of these is another program in front.
TEST_P(X11Desktop, TheFocusParkedIsNothingInFrontAndAStaleActiveWindowIsNotInFront) {
  for (bool pointer_root : {false, true}) {
    ASSERT_TRUE(focus_root(pointer_root));
    EXPECT_EQ(platform::foreground_window(), std::nullopt) << pointer_root;
  }
  ASSERT_TRUE(drop_keyboard_focus());
  EXPECT_EQ(platform::foreground_window(), std::nullopt);

  TestWindow focused("focused");
  platform::set_input_focus(focused.id());
  ASSERT_TRUE(eventually([&] { return input_focus() == focused.id(); }, 5s));
  std::uint64_t gone = 0;
  {
    // A panel: a client window that no manager gives the focus to.
    XClient other = XClient::dock(0, 700, 100, 20, home.root());
    ASSERT_TRUE(other.window_id);
    gone = *other.window_id;
    if (GetParam()) {
      // Named active while the focus is elsewhere, as a manager that missed a change leaves it.
      ASSERT_TRUE(set_active_window_property(*other.window_id));
      auto front = platform::foreground_window();
      ASSERT_TRUE(front);
      EXPECT_EQ(front->handle, focused.id());
    }
  }
  ASSERT_TRUE(eventually([&] { return !is_mapped(gone); }));
  if (GetParam()) {
    ASSERT_TRUE(set_active_window_property(gone));
  }
  auto front = platform::foreground_window();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->handle, focused.id());
  EXPECT_EQ(front->process_id, static_cast<std::uint32_t>(::getpid()));
}

// A window manager stacks its own windows only: one it does not manage stays above them all.
TEST_P(X11Desktop, AnUnmanagedWindowWithTheFocusIsInFrontUntilATakePutsItBelow) {
  TestWindow target("target");
  XClient unmanaged = XClient::unmanaged_over_screen("ZqUnmanaged", home.root());
  ASSERT_TRUE(unmanaged.window_id);
  std::optional<platform::ForegroundWindow> seen;
  EXPECT_TRUE(eventually(
      [&] {
        seen = platform::foreground_window();
        return seen && seen->handle == *unmanaged.window_id;
      },
      10s));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->process_id, unmanaged.process_id());
  EXPECT_EQ(seen->class_name, "ZqUnmanaged");
  // The middle of the target window, wherever a window manager put it.
  std::optional<XWindowGeometry> placed = window_geometry(target.id());
  ASSERT_TRUE(placed);
  const int x = placed->x + static_cast<int>(placed->width) / 2;
  const int y = placed->y + static_cast<int>(placed->height) / 2;
  ASSERT_EQ(top_level_window_at(x, y), *unmanaged.window_id);

  platform::set_foreground_window(target.id());
  EXPECT_TRUE(eventually(
      [&] {
        seen = platform::foreground_window();
        return seen && seen->handle == target.id();
      },
      5s));
  EXPECT_TRUE(eventually(
      [&] { return top_level_window_at(x, y) == top_level_window_of(target.id()); }, 5s));
  EXPECT_TRUE(is_mapped(*unmanaged.window_id));
}

// Linux keeps no stored setting of its own: what the first switch-off of the session found is it.
TEST_P(X11Desktop, TheFirstSwitchOffOfTheSessionKeepsWhatItFoundAsTheStoredSetting) {
  auto stored = [] {
    return platform::read_user_registry_string("Control Panel\\Desktop", "ScreenSaveActive");
  };
  // The registry is shared with `reg`: what others stored there stays.
  write_bytes(*platform::standin_file("registry.json"),
              R"({"HKEY_CURRENT_USER\\Software\\Other":{"Kept":{"type":"REG_SZ","data":"x"}}})");
  ASSERT_TRUE(set_screen_saver_settings({300, 60, 0, 1}));
  EXPECT_TRUE(platform::set_screen_saver_active(false));
  EXPECT_EQ(stored(), "1");
  // Found off again (as a player started after one that died finds it): what was kept stays.
  EXPECT_TRUE(platform::set_screen_saver_active(false));
  EXPECT_EQ(stored(), "1");
  EXPECT_TRUE(platform::set_screen_saver_active(true));
  EXPECT_EQ(screen_saver_settings(), (ScreenSaverSettings{300, 60, 0, 1}));
  EXPECT_FALSE(platform::standin_file("screen-saver.json") &&
               std::filesystem::exists(*platform::standin_file("screen-saver.json")));

  // Given back, the next switch-off keeps what it finds then.
  ASSERT_TRUE(set_screen_saver_settings({0, 60, 0, 1}));
  EXPECT_TRUE(platform::set_screen_saver_active(false));
  EXPECT_EQ(stored(), "0");
  EXPECT_EQ(platform::read_user_registry_string("Software\\Other", "Kept"), "x");
  ASSERT_TRUE(platform::set_screen_saver_active(true));
}

// The server lifts a suspension with the connection that asked for it.
TEST_P(X11Desktop, KeepingAwakeIsAskedAgainOnTheConnectionThatReplacesAnEndedOne) {
  ASSERT_TRUE(set_screen_saver_settings({1, 0, 0, 1}));
  AwakeThread holder("zq test", "testing", true);
  ASSERT_GE(kill_connections_of(static_cast<std::uint32_t>(::getpid()), 0), 1);
  std::this_thread::sleep_for(2500ms);  // more than twice the timeout, the new connection made
  EXPECT_EQ(screen_saver_running(), false);
  holder.end();
  EXPECT_TRUE(eventually([] { return screen_saver_running() == true; }, 5s));
  ASSERT_TRUE(set_screen_saver_settings({0, 0, 0, 1}));
  ASSERT_TRUE(reset_screen_saver());
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAWindowManager, X11Desktop, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "openbox" : "bare";
                         });

}  // namespace
}  // namespace zq::test_support
