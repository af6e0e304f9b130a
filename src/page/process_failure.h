// What the player does when a process of its web view fails: reload with a growing delay,
// restart the player, or hand it to the supervisor with exit code 3; and the restart-time file
// that gates the next restart. The handler runs on the event-loop thread; reload threads sleep.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "page/main_window.h"
#include "platform/clock.h"
#include "shell/app.h"
#include "shell/webview.h"

namespace zq::page {

inline constexpr std::chrono::seconds crash_window{600};
inline constexpr std::uint64_t restart_gate_ms = 1'800'000;
inline constexpr std::uint32_t exit_code_restart_me = 3;
inline constexpr std::string_view browser_stopped_twice =
    "WebView2 stopped twice within half an hour";

// Either restart the player, or reload the page after `reload_delay`.
struct CrashDecision {
  bool restart = false;
  std::chrono::seconds reload_delay{0};
};

// Ages the list out, adds `now` and decides; empties the list when it restarts.
CrashDecision note_crash(std::vector<platform::Instant>& crashes, platform::Instant now,
                         bool restart_allowed);

// False only within half an hour after the last restart on record.
bool may_restart_player();
// Counts a recovery, stamps the restart time and asks the shell to start the player again.
[[noreturn]] void restart_player(shell::App& app);

void schedule_reload(const MainWindow& window, std::chrono::seconds delay);
void reload_after_delay(MainWindow window, std::chrono::seconds delay);

// Ends the process at once with the code, without unwinding.
[[noreturn]] void exit_now(std::uint32_t exit_code);
// Tests only: called by `exit_now` first; a hook that returns still lets the process end.
using ExitHook = void (*)(std::uint32_t exit_code);
void set_exit_hook(ExitHook hook);

void on_process_failed(const MainWindow& window, shell::WebView& sender,
                       const shell::ProcessFailed& failure);

}  // namespace zq::page
