// The places where the start-up and setup steps of units still to come will be called. Each is
// called exactly where its step belongs and does nothing yet; none pretends to do the step's
// work. Called on the thread of the step (main or event-loop thread).
#pragma once

#include <cstdint>
#include <memory>

#include "shell/app.h"
#include "shell/webview.h"
#include "updater/update_guards.h"

namespace zq::lib::waiting {

// The `--restore-desktop` switch: set_taskbar_visible(true).
inline void restore_desktop_switch() {}

// Setup step 16: the focus_lost channel and guard_window_event as the handler of `main`.
inline void install_window_guard(shell::App&) {}
// Setup steps 18 to 21: disable_screen_saver, hide_taskbar_unless_closed, the threads
// kiosk-hold (hold_screen) and kiosk-escape (run_escape_hotkey).
inline void disable_screen_saver() {}
inline void hide_taskbar_unless_closed() {}
inline void start_kiosk_hold(std::uint64_t) {}
inline void start_kiosk_escape(shell::App&) {}

}  // namespace zq::lib::waiting
