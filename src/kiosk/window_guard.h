// The handler of the player window's events: a close request is refused and the window given
// the focus again; a focus loss sends one notice on `focus_lost`. Installed by setup; the shell
// calls it on the event-loop thread.
#pragma once

#include <memory>
#include <string>

#include "kiosk/focus_lost.h"
#include "shell/app.h"
#include "shell/window.h"

namespace zq::kiosk {

// The handler for the window `label`, holding the sending end.
shell::WindowEventHandler guard_window_event(shell::App& app, std::string label,
                                             std::shared_ptr<FocusLostSender> focus_lost);

}  // namespace zq::kiosk
