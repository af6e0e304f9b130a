// The desktop as the screen holder and the escape thread reach it in the running player: the
// platform's window, keyboard and hotkey units, with the shell bringing our own window to the
// front and showing the message boxes. Used by setup to start the two kiosk threads (event-loop
// thread).
#pragma once

#include <cstdint>

#include "kiosk/escape_hotkey.h"
#include "kiosk/focus_lost.h"
#include "kiosk/screen_holder.h"
#include "shell/app.h"

namespace zq::kiosk {

// The class name under which the player window is in front.
inline constexpr std::string_view player_window_class = "ZandrelQuovePlayerWindow";

// The named threads "kiosk-hold" and "kiosk-escape", detached; false when one cannot start.
bool start_kiosk_hold(shell::App& app, std::uint64_t window, FocusLostReceiver focus_lost);
bool start_kiosk_escape(shell::App& app,
                        platform::Duration question_timeout = close_question_timeout);

}  // namespace zq::kiosk
