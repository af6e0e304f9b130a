// The settings of a web-view window and the events it reports. The setup hook fills them; the
// shell creates and drives the window on the event-loop thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zq::shell {

struct WindowSettings {
  std::string label;
  std::string address;  // loaded directly by the web view
  std::string title;
  bool fullscreen = false;  // borderless, on the monitor the window is on
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  // Kept as given; mapped onto the engine where a switch has a meaning (browser_arguments.h).
  std::string browser_arguments;
};

// A window's icon image: 8 bits per channel, RGBA, rows top to bottom.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// A rectangle on the desktop in the window system's coordinates: left and top inside, right and
// bottom one past the last pixel.
struct ScreenArea {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const ScreenArea&) const = default;
};

// Where a window is, as the window system last reported it: minimised or not, its outer
// rectangle, and the rectangle of the monitor it is nearest to (nothing when none is known).
struct WindowPlacement {
  bool minimised = false;
  ScreenArea window;
  std::optional<ScreenArea> monitor;
  bool operator==(const WindowPlacement&) const = default;
};

struct WindowEvent {
  enum class Kind { close_requested, focused, unfocused };
  Kind kind = Kind::close_requested;
  bool prevent_close = false;  // a close_requested handler sets it to keep the window
};

using WindowEventHandler = std::function<void(WindowEvent&)>;

}  // namespace zq::shell
