// The settings of a web-view window and the events it reports. The setup hook fills them; the
// shell creates and drives the window on the event-loop thread.
#pragma once

#include <functional>
#include <string>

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

struct WindowEvent {
  enum class Kind { close_requested, focused, unfocused };
  Kind kind = Kind::close_requested;
  bool prevent_close = false;  // a close_requested handler sets it to keep the window
};

using WindowEventHandler = std::function<void(WindowEvent&)>;

}  // namespace zq::shell
