// The top-level windows of the stand-in desktop that the system touches by class (the
// taskbars): find them, ask whether they are visible, queue a show or hide. The windows live in
// the file "windows.txt" of the stand-in state folder, one line per window:
// "<handle> <class> shown|hidden" (a person or a test adds lines to play Explorer's part; no
// file means no Explorer). Any thread or process; each change is one whole-file replace.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zq::platform {

struct WindowHandle {
  std::uint64_t value = 0;
  bool operator==(const WindowHandle&) const = default;
};

// The first top-level window of the class after `after` (from the start without one), in the
// order of the file; nothing when there is none or the desktop cannot be read.
std::optional<WindowHandle> find_window(std::string_view class_name,
                                        std::optional<WindowHandle> after = std::nullopt);

// Whether the window exists and is shown.
bool is_window_visible(WindowHandle window);

// Asks for the window to be shown or hidden without waiting on its owner; false when the
// request could not be made (no such window, the desktop cannot be written).
bool show_window_async(WindowHandle window, bool visible);

}  // namespace zq::platform
