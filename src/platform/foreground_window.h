// The window in front of the desktop, as the screen holder asks after it and takes it. The
// stand-in keeps it in "foreground.txt" of the stand-in state folder, one line:
// "<handle> <pid> <thread> <integrity|-> <root-owner|0> <class> <executable path|->"; a test
// (or a person) writes another program's window there to take the front. No file: nothing in
// front. Any thread; each change is one whole-file replace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zq::platform {

struct ForegroundWindow {
  std::uint64_t handle = 0;
  std::uint32_t process_id = 0;
  std::uint32_t thread_id = 0;
  std::optional<std::uint32_t> integrity_level;  // of the owning process; nothing: unreadable
  std::uint64_t root_owner = 0;                  // 0: the window has no owner
  std::string class_name;
  std::optional<std::string> executable_path;  // nothing: the process cannot be opened
  bool operator==(const ForegroundWindow&) const = default;
};

std::optional<ForegroundWindow> foreground_window();
// Puts the window in front; false when the desktop cannot be written.
bool set_foreground_window(const ForegroundWindow& window);

// The integrity level of this process (the stand-in's processes all run at medium, 0x2000).
std::optional<std::uint32_t> own_integrity_level();
// The id of the calling thread as the desktop knows it.
std::uint32_t current_thread_id();

}  // namespace zq::platform
