// The places where the start-up and setup steps of units still to come will be called. Each is
// called exactly where its step belongs and does nothing yet; none pretends to do the step's
// work. Called on the thread of the step (main or event-loop thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "page/helper_thread.h"
#include "page/main_window.h"
#include "page/offline.h"
#include "shell/app.h"
#include "shell/http_client.h"
#include "shell/webview.h"
#include "updater/update_guards.h"

namespace zq::lib::waiting {

// The `--register-supervision` switch: clear_closed_flag, find_watchdog_exe,
// register_watchdog_task.
inline void register_supervision_switch() {}
// The `--restore-desktop` switch: set_taskbar_visible(true).
inline void restore_desktop_switch() {}

// Setup step 2: clear_closed_flag.
inline void clear_closed_flag() {}
// Setup step 5: judge_pending_update with the guards.
inline void judge_pending_update(shell::App&, const updater::UpdateGuards&) {}
// Setup step 8: register_watchdog_task when find_watchdog_exe finds the supervisor.
inline void register_supervision() {}
// Setup step 9: apply_desktop_settings.
inline void apply_desktop_settings() {}
// Setup step 12: the page module's player-address cell, set_player_url.
inline void set_player_url(std::string_view address) {
  page::set_player_url(std::string(address));
}
// Setup step 13: install_page_watch on the web view of `main` (posted to the event loop).
inline void install_page_watch(shell::App& app, shell::WebView& webview) {
  page::install_page_watch(page::MainWindow{&app}, webview);
}
// Setup step 14: offline_ticker on a thread of its own.
inline void start_offline_ticker(shell::App& app) {
  page::start_helper_thread([&app] { page::offline_ticker(app); });
}
// Setup step 15: run_channel as a task on the asynchronous runtime.
inline void spawn_channel(shell::App&, std::shared_ptr<shell::HttpClient>) {}
// Setup step 16: the focus_lost channel and guard_window_event as the handler of `main`.
inline void install_window_guard(shell::App&) {}
// Setup steps 18 to 21: disable_screen_saver, hide_taskbar_unless_closed, the threads
// kiosk-hold (hold_screen) and kiosk-escape (run_escape_hotkey).
inline void disable_screen_saver() {}
inline void hide_taskbar_unless_closed() {}
inline void start_kiosk_hold(std::uint64_t) {}
inline void start_kiosk_escape(shell::App&) {}

}  // namespace zq::lib::waiting
