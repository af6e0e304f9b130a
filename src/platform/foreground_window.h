// The window in front of the desktop, as the screen holder asks after it and takes it: on X11
// the window manager's active window, else the keyboard focus, with the facts of the process that
// owns it. Any thread; each thread talks to the display over a connection of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zq::platform {

struct ForegroundWindow {
  std::uint64_t handle = 0;
  std::uint32_t process_id = 0;  // 0: the display does not say
  // X has no threads that own windows: the owning process stands in for the thread.
  std::uint32_t thread_id = 0;
  std::optional<std::uint32_t> integrity_level;  // of the owning process; nothing: unreadable
  std::uint64_t root_owner = 0;                  // 0: the window has no owner
  std::string class_name;
  std::optional<std::string> executable_path;  // nothing: the process cannot be read
  bool operator==(const ForegroundWindow&) const = default;
};

std::optional<ForegroundWindow> foreground_window();

// Asks for the window to come to the front with the keyboard focus, the way a pager asks the
// window manager (or raised and focused where none runs), and waits a moment for it to happen.
void set_foreground_window(std::uint64_t window);
// Puts the window on top of its siblings.
void bring_window_to_top(std::uint64_t window);
// Gives the window the keyboard focus directly, past the window manager.
void set_input_focus(std::uint64_t window);

// Linux has no integrity levels; the effective user stands in: a process of root counts as
// elevated (0x3000), every other one as medium (0x2000).
std::optional<std::uint32_t> own_integrity_level();
// The id of the calling thread as the system knows it.
std::uint32_t current_thread_id();

}  // namespace zq::platform
