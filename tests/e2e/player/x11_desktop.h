// What the e2e tests do to the X display behind the player's back, as another program or a
// person could: move the keyboard focus away, move, resize, unmap, map or minimise a window,
// press keys, move the pointer, change the screen saver or the screen's mode, leave a stale
// active window, end another program's connections, and read back geometry, icon, stacking, the
// active window, the screen saver and the window manager. Kept apart because of the X headers'
// macros.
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
// Puts the keyboard focus on the root window, or on PointerRoot (the keys then go to whatever lies
// under the pointer), with the revert mode a client gives when it goes.
bool focus_root(bool pointer_root);
// Moves the pointer to the point of the screen.
bool warp_pointer(int x, int y);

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
// Switches the screen's one output to a mode of that size (made when the server has none), as a
// monitor that is switched or replaced does; the screen takes the mode's size. Within the size
// the server started with (Xvfb grows no further).
bool set_screen_mode(unsigned width, unsigned height);
// The screen's size as the server has it now.
std::optional<XWindowGeometry> screen_size();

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
// The child of the root that holds the window: the window manager's frame, or the window itself.
std::optional<std::uint64_t> top_level_window_of(std::uint64_t window);
// The top-most viewable child of the root at the point of the screen.
std::optional<std::uint64_t> top_level_window_at(int x, int y);
// Writes the root's _NET_ACTIVE_WINDOW, as a window manager that did not follow a change leaves it.
bool set_active_window_property(std::uint64_t window);
// The process of the client whose id range holds the id (the X resource extension's answer); the
// range outlives the client's windows and passes on to the next client given it.
std::optional<std::uint32_t> process_of_resource(std::uint64_t resource);
// Ends every display connection of the process (XKillClient) but the one that made `keep` (and
// the helper's own, when the process is the test's); gives how many were ended.
int kill_connections_of(std::uint32_t process_id, std::uint64_t keep);
// How many display connections the process holds.
int connections_of(std::uint32_t process_id);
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
  // A panel at 0,700 100x20, the client's second window: its first stays unmapped, so that the
  // first window of the next client given the same id range does not take this one's id.
  static XClient second_dock(const std::filesystem::path& report_folder);
  // A window over the whole screen that no window manager manages (override-redirect), which
  // takes the keyboard focus itself once mapped.
  static XClient unmanaged_over_screen(const std::string& class_name,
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
