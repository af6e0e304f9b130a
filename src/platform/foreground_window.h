// The window in front of the desktop, as the screen holder asks after it and takes it: on X11
// the window manager's active window while it holds the keyboard focus, else the top-level window
// with the focus (one that no manager manages included), with the facts of the process that owns
// it. Any thread; each thread talks to the display over a connection of its own.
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

// Nothing when no program's window has the keys: the focus is nowhere, on the root, on
// PointerRoot or on the window manager's own window. A window that is gone is never in front,
// and its owner is read only while it exists.
std::optional<ForegroundWindow> foreground_window();

// Asks for the window to come to the front with the keyboard focus, the way a pager asks the
// window manager (or raised and focused where none runs), and waits a moment for it to happen.
// A window no manager stacks (override-redirect) that holds the focus is put below first.
void set_foreground_window(std::uint64_t window);
// Puts the window on top of its siblings.
void bring_window_to_top(std::uint64_t window);
// Gives the window the keyboard focus directly, past the window manager, the same way.
void set_input_focus(std::uint64_t window);

// Linux has no integrity levels; the effective user stands in: a process of root counts as
// elevated (0x3000), every other one as medium (0x2000).
std::optional<std::uint32_t> own_integrity_level();
// The id of the calling thread as the system knows it.
std::uint32_t current_thread_id();

}  // namespace zq::platform
