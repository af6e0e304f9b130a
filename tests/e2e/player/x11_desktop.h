// What the e2e tests do to the X display behind the player's back, as another program or a
// person could: move the keyboard focus away, move, resize, unmap, map or minimise a window,
// press keys, change the screen saver, and read back geometry, icon, the active window, the
// screen saver and the window manager. Kept apart because of the X headers' macros.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace zq::test_support {

// Moves the display's keyboard focus away from every window.
bool drop_keyboard_focus();

struct XWindowGeometry {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
  bool viewable = false;
  bool operator==(const XWindowGeometry&) const = default;
};

// The first top-level window whose name is `title`.
std::optional<std::uint64_t> find_top_level_window(const std::string& title);
std::optional<XWindowGeometry> window_geometry(std::uint64_t window);
bool move_resize_window(std::uint64_t window, int x, int y, unsigned width, unsigned height);
// Without a window manager, an unmap from outside is what GTK takes for a minimise.
bool unmap_window(std::uint64_t window);

struct XIconSize {
  unsigned width = 0, height = 0;
  bool operator==(const XIconSize&) const = default;
};
// The size of the first image of the window's icon (_NET_WM_ICON); nothing without one.
std::optional<XIconSize> window_icon_size(std::uint64_t window);

// Makes the screen two monitors side by side, each half of it wide, the one of `primary` (0 left,
// 1 right) the primary one, as a desktop with two screens reports them (RandR).
bool split_screen_into_two_monitors(int primary);

// The client window named `title`, also inside a window manager's frame.
std::optional<std::uint64_t> find_client_window(const std::string& title);
// The names of the clients' windows a person would see on the screen: every viewable child of
// the root, or, under a window manager, the client inside each frame and every popup (the
// manager's own windows left out); a window without a name as "".
std::vector<std::string> viewable_top_level_names();
// The active window as the window manager tells it; the keyboard focus where none runs.
std::optional<std::uint64_t> active_window();
// The window with the keyboard focus (None, PointerRoot or a window).
std::optional<std::uint64_t> input_focus();
// Whether an EWMH window manager runs on the display.
bool window_manager_running();
bool is_mapped(std::uint64_t window);
// For failure messages: the window's parent, map state and properties' names.
std::string window_report(std::uint64_t window);
bool map_window(std::uint64_t window);
// Asks the window manager to minimise the window, as its title bar's button would.
bool iconify_window(std::uint64_t window);
// Asks the window manager to take the window out of full screen, then to move and resize it.
bool unfullscreen_and_move_resize(std::uint64_t window, int x, int y, unsigned width,
                                  unsigned height);

struct ScreenSaverSettings {
  int timeout = 0, interval = 0, blanking = 0, exposures = 0;
  bool operator==(const ScreenSaverSettings&) const = default;
};
std::optional<ScreenSaverSettings> screen_saver_settings();
bool set_screen_saver_settings(const ScreenSaverSettings& settings);
// Whether the server's screen saver is on the screen now.
std::optional<bool> screen_saver_running();

// Ends a running screen saver, as a key press would.
bool reset_screen_saver();

// Presses or releases the key of the keysym (such as "Shift_L") through XTEST.
bool fake_key(const std::string& keysym, bool press);

// A window of the test process itself, on a connection of its own, until the object goes: 200x150
// at 600,300, named `title`, owned by `transient_for` when given; it collects its key events.
class TestWindow {
 public:
  explicit TestWindow(const std::string& title, std::optional<std::uint64_t> transient_for = {});
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  std::uint64_t id() const { return window_; }
  // The key events that reached the window so far, as "press Escape", "release Escape".
  std::vector<std::string> key_events();

 private:
  void* display_ = nullptr;
  std::uint64_t window_ = 0;
};

// The command run through setpriv as the user and group `id`, without other groups (root only).
std::vector<std::string> as_user(std::uint32_t id, std::vector<std::string> command);
// The first element is the program.
std::optional<platform::ChildProcess> start_command(const std::vector<std::string>& command);

// openbox on the test's display until the object goes; `running()` once it manages the screen.
class WindowManager {
 public:
  WindowManager();
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  bool running() const { return running_; }

 private:
  std::optional<platform::ChildProcess> process_;
  bool running_ = false;
};

// Another X client (the test helper program `zq_x11_client`) until the object goes; `window` is
// its window once mapped, nothing when it did not come up within 20 s.
class XClient {
 public:
  // A normal window; with `focus` it asks to be the active window once mapped. `report_folder`
  // must be writable by the client's user.
  static XClient window(const std::string& class_name, const std::string& title, bool focus,
                        const std::filesystem::path& report_folder,
                        std::optional<std::uint32_t> user = std::nullopt);
  // A panel at the rectangle, of type _NET_WM_WINDOW_TYPE_DOCK.
  static XClient dock(int x, int y, unsigned width, unsigned height,
                      const std::filesystem::path& report_folder);
  ~XClient();
  XClient(XClient&&) = default;
  XClient& operator=(XClient&&) = default;

  std::optional<std::uint64_t> window_id;
  std::uint32_t process_id() const { return process_ ? process_->process_id() : 0; }

 private:
  XClient(std::vector<std::string> command, const std::filesystem::path& report);
  std::optional<platform::ChildProcess> process_;
};

}  // namespace zq::test_support
