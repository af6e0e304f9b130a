/*
 * The returned lambda captures the app by reference, so the app must outlive the window; the
 * lambda owns its copy of the label and shares ownership of the sender with the caller.
 */
#include "kiosk/window_guard.h"

namespace zq::kiosk {

shell::WindowEventHandler guard_window_event(shell::App& app, std::string label,
                                             std::shared_ptr<FocusLostSender> focus_lost) {
  return [&app, label = std::move(label), focus_lost](shell::WindowEvent& event) {
    switch (event.kind) {
      case shell::WindowEvent::Kind::close_requested:
        // The player ends only through its own exit paths.
        event.prevent_close = true;
        (void)app.focus_window(label);
        break;
      case shell::WindowEvent::Kind::unfocused:
        focus_lost->send();
        break;
      case shell::WindowEvent::Kind::focused:
        break;
    }
  };
}

}  // namespace zq::kiosk
