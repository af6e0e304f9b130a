// The desktop as the screen holder and the escape thread reach it in the running player: the
// platform's desktop (foreground window, where our window is and its monitor, keyboard, keeping
// awake and the hotkey), with the shell restoring and laying out our own window and showing the
// message boxes. Used by setup to start the two kiosk threads (event-loop thread).
#pragma once

#include <cstdint>

#include "kiosk/escape_hotkey.h"
#include "kiosk/focus_lost.h"
#include "kiosk/screen_holder.h"
#include "shell/app.h"

namespace zq::kiosk {

// The named threads "kiosk-hold" and "kiosk-escape", detached; false when one cannot start.
bool start_kiosk_hold(shell::App& app, std::uint64_t window, FocusLostReceiver focus_lost);
bool start_kiosk_escape(shell::App& app,
                        platform::Duration question_timeout = close_question_timeout);

}  // namespace zq::kiosk
