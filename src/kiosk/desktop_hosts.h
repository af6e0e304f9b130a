// The desktop as the screen holder and the escape thread reach it in the running player: the
// platform's window, keyboard, hotkey and message-box units, with the shell bringing our own
// window to the front. Used by setup to start the two kiosk threads (event-loop thread).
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
bool start_kiosk_escape(shell::App& app);

}  // namespace zq::kiosk
