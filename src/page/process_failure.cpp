/*
 * Reacts to web-view process failures. A stopped browser process restarts the player unless the
 * restart gate refuses, in which case the process exits for the watchdog. Page renderer crashes
 * are counted in a sliding window in the shared record; each schedules a delayed reload on a
 * helper thread, and the third may allow a restart. Embedded-frame crashes only reload and are
 * ignored while the last heartbeat reported a rotation. A restart stamps the time that
 * may_restart_player reads at the next failure.
 */
#include "page/process_failure.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "page/helper_thread.h"
#include "page/page_watch_state.h"
#include "platform/files.h"
#include "platform/terminate.h"
#include "state/atomic_file.h"
#include "state/clock.h"
#include "state/log_file.h"
#include "state/page_restart.h"
#include "state/paths.h"
#include "state/recovery.h"
#include "state/updater_state.h"

namespace zq::page {
namespace {

std::atomic<ExitHook> exit_hook{nullptr};

// A version still under its post-update check must not be escalated: restarting it would count
// as one of its failed starts and could roll back a version that only lost a renderer.
bool pending_update_is_running(const shell::App& app) {
  // Without an updates directory, no update counts as pending.
  std::optional<state::Path> updates = state::updates_dir();
  if (!updates)
    return false;
  state::UpdaterState updater = state::read_updater_state(*updates / "state.json");
  return updater.pending_version && *updater.pending_version == app.package_version();
}

std::string whole_seconds(std::chrono::seconds delay) {
  return std::to_string(delay.count());
}

}  // namespace

CrashDecision note_crash(std::vector<platform::Instant>& crashes, platform::Instant now,
                         bool restart_allowed) {
  // Entries from the future (none are expected on a monotonic clock) are kept, as they are not
  // older than the window.
  std::erase_if(crashes, [&](platform::Instant at) { return now - at >= crash_window; });
  // The number of crashes still in the window before this one picks the delay: 0, 2, 8, then 30 s.
  // With restart not allowed, crashes at 0, 60 and 120 s get 0, 2 and 8 s; a fourth at 650 s drops
  // the entry at 0, finds two left and also gets 8 s.
  const std::size_t earlier = crashes.size();
  crashes.push_back(now);
  // With a restart allowed, the third crash in the window clears the list and asks for a restart
  // instead of a reload.
  if (restart_allowed && crashes.size() >= 3) {
    crashes.clear();
    return CrashDecision{.restart = true};
  }
  constexpr std::chrono::seconds delays[] = {std::chrono::seconds(0), std::chrono::seconds(2),
                                             std::chrono::seconds(8), std::chrono::seconds(30)};
  return CrashDecision{.reload_delay = delays[earlier < 3 ? earlier : 3]};
}

bool may_restart_player() {
  std::optional<std::uint64_t> last_restart = state::read_page_restart_time();
  if (!last_restart)
    return true;
  const std::uint64_t now = state::now_ms();
  // A stamp later than now_ms also allows a restart, as if the gate had passed.
  return now < *last_restart || now - *last_restart >= restart_gate_ms;
}

void restart_player(shell::App& app) {
  state::count_recovery();
  // The stamp is written before restarting so that the next start sees it; failures to create the
  // directory or write the file are ignored.
  if (std::optional<std::filesystem::path> path = state::page_restart_path()) {
    (void)platform::create_directories(path->parent_path());
    (void)state::write_atomic(*path, std::to_string(state::now_ms()));
  }
  app.restart();
  std::abort();  // a restart that returns is a broken shell
}

void schedule_reload(const MainWindow& window, std::chrono::seconds delay) {
  // Each scheduled reload counts as a recovery at scheduling time, not when it runs.
  state::count_recovery();
  start_helper_thread([window, delay] { reload_after_delay(window, delay); });
}

void reload_after_delay(MainWindow window, std::chrono::seconds delay) {
  platform::sleep_for(delay);
  // Going through reload_player_page turns a reload during an offline episode into a navigation
  // back to the player page.
  reload_player_page(window);
}

void exit_now(std::uint32_t exit_code) {
  // A test's hook runs first; the process is then terminated with the same code.
  if (ExitHook hook = exit_hook.load())
    hook(exit_code);
  platform::terminate_current_process(exit_code);
}

void set_exit_hook(ExitHook hook) {
  exit_hook.store(hook);
}

void on_process_failed(const MainWindow& window, shell::WebView& /*sender*/,
                       const shell::ProcessFailed& failure) {
  switch (failure.kind) {
    case shell::process_failed::browser_process_exited:
      // restart_player does not return, so reaching the next line means the gate refused a
      // restart.
      if (may_restart_player()) {
        state::kiosk_log("WebView2 itself stopped - starting the player again");
        restart_player(*window.app);
      }
      state::kiosk_log("WebView2 itself stopped again - leaving the restart to the watchdog");
      state::record_crash(browser_stopped_twice);
      exit_now(exit_code_restart_me);

    case shell::process_failed::render_process_exited: {
      // Both checks read files, so they run before the lock is taken.
      const bool restart_allowed = !pending_update_is_running(*window.app) && may_restart_player();
      CrashDecision decision;
      {
        auto page_watch = lock_page_watch();
        decision =
            note_crash(page_watch->renderer_crashes, platform::monotonic_now(), restart_allowed);
      }
      if (decision.restart) {
        state::kiosk_log(
            "the page's renderer died 3 times in 10 minutes - starting the player again");
        restart_player(*window.app);
      }
      state::kiosk_log("the page's renderer died - reloading in " +
                       whole_seconds(decision.reload_delay) + " s");
      schedule_reload(window, decision.reload_delay);
      return;
    }

    case shell::process_failed::render_process_unresponsive:
      state::kiosk_log("the player page stopped responding");
      return;

    case shell::process_failed::frame_render_process_exited: {
      std::optional<CrashDecision> decision;
      {
        auto page_watch = lock_page_watch();
        // During a rotation the crash is neither counted nor reloaded; frame crashes never allow a
        // restart.
        if (!page_watch->multi_item) {
          decision = note_crash(page_watch->frame_crashes, platform::monotonic_now(), false);
        }
      }
      if (!decision) {
        state::kiosk_log(
            "an embedded frame's renderer died during a rotation - not reloading the page");
        return;
      }
      state::kiosk_log("an embedded frame's renderer died - reloading the page in " +
                       whole_seconds(decision->reload_delay) + " s");
      schedule_reload(window, decision->reload_delay);
      return;
    }

    default:
      state::kiosk_log("a WebView2 helper process exited (kind " + std::to_string(failure.kind) +
                       ")");
      return;
  }
}

}  // namespace zq::page
