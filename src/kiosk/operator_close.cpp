/*
 * Carries out the operator's close in a fixed order: the close flag is written to disk first, and
 * only once that succeeds is the kiosk record marked closed, the taskbars shown, the screen saver
 * restored, a forced-exit thread started and the app told to exit. The page command wraps this and
 * answers the page with null or with the close's error text.
 */
#include "kiosk/operator_close.h"

#include <chrono>

#include "kiosk/lock_down.h"
#include "page/helper_thread.h"
#include "page/process_failure.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/screen_saver.h"
#include "platform/session.h"
#include "state/atomic_file.h"
#include "state/clock.h"
#include "state/closed_flag.h"
#include "state/log_file.h"
#include "state/paths.h"

namespace zq::kiosk {
namespace {

// Fails when there is no config directory or when the flag's folder cannot be made; the flag
// carries the close time and this session's logon time.
Status record_close() {
  std::optional<std::filesystem::path> path = state::closed_flag_path();
  if (!path)
    return Failure{"no config directory"};
  if (Status created = platform::create_directories(path->parent_path()); !created)
    return created;
  state::ClosedFlag flag;
  flag.closed_at = state::now_ms();
  flag.logon_time = platform::session_logon_time();
  return state::write_atomic(*path, state::serialize_closed_flag(flag));
}

void restore_screen_saver() {
  std::optional<std::string> stored =
      platform::read_user_registry_string("Control Panel\\Desktop", "ScreenSaveActive");
  // The user's stored registry value wins and turns the saver on only when it starts with '1';
  // without a stored value the state remembered at start decides, and only 2 (it was on) turns it
  // on.
  bool turn_on =
      stored ? (!stored->empty() && stored->front() == '1') : screen_saver_before.load() == 2;
  if (turn_on)
    (void)lock_down_desktop().set_screen_saver_active(true);
}

}  // namespace

Status close_by_operator(shell::App& app) {
  if (Status recorded = record_close(); !recorded) {
    state::kiosk_log("close refused - the close could not be recorded: " + recorded.error());
    return Failure{"the close could not be recorded: " + recorded.error()};
  }
  state::kiosk_log("closed by the operator - supervision off until the next logon");
  {
    // The flag and the taskbars change under one lock, so the holder's hide_taskbar_unless_closed
    // cannot hide them again after this show.
    KioskStateGuard kiosk = lock_kiosk_state();
    kiosk->closed = true;
    set_taskbar_visible(true);
  }
  restore_screen_saver();
  // Ends the process with 0 after 5 s even if the event loop's exit has not finished by then.
  page::start_helper_thread(exit_after_grace);
  app.exit(0);
  return {};
}

void exit_after_grace() {
  platform::sleep_for(std::chrono::seconds(5));
  page::exit_now(0);
}

void close_app_command(shell::CommandCall& call) {
  Status closed = close_by_operator(*call.app);
  if (closed) {
    call.responder.resolve(nullptr);
  } else {
    call.responder.reject(closed.error());
  }
}

}  // namespace zq::kiosk
