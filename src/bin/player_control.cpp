/*
 * Finds, probes, ends and starts the supervisor's player. Liveness comes from `tasklist` filtered
 * by process id, and by image name when one is known. Ending uses the owned child handle when the
 * player is the supervisor's own child, and otherwise `taskkill` by id and then by name. The
 * executable comes from the override variable, then `player.json`, then a program file beside the
 * supervisor. `launch_player` and `end_player` share `SupervisorState`: the child handle, the last
 * launch time and the count of rapid restarts that drives the back-off pause.
 */
#include "bin/player_control.h"

#include <algorithm>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "bin/watchdog_log.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/program_files.h"
#include "platform/tools.h"
#include "state/paths.h"
#include "state/text.h"

namespace zq::bin {
namespace {

// Gives nothing when the tool could not be run; otherwise its standard output goes through
// `decode_utf8_lossy` before any search.
std::optional<std::string> tasklist_output(const std::vector<std::string>& arguments) {
  Result<platform::ToolOutput> output = platform::run_tool_captured("tasklist", arguments);
  if (!output.ok())
    return std::nullopt;
  return state::decode_utf8_lossy(output.value().standard_output);
}

// Counts as ended only when the tool ran and exited with 0; a tool that could not start counts as
// a failure.
bool run_taskkill(const std::vector<std::string>& arguments) {
  Result<std::int32_t> code = platform::run_tool("taskkill", arguments);
  return code.ok() && code.value() == 0;
}

// Matches the whole stem against "uninstall", ignoring ASCII case: "Uninstall" matches,
// "uninstaller" does not because the lengths differ.
bool is_uninstaller_stem(std::string_view stem) {
  constexpr std::string_view uninstall = "uninstall";
  if (stem.size() != uninstall.size())
    return false;
  for (std::size_t i = 0; i < stem.size(); ++i) {
    char c = stem[i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != uninstall[i])
      return false;
  }
  return true;
}

// Clamps to 0 when `to` is not after `from`, so an out-of-order reading cannot wrap to a huge
// unsigned count.
std::uint64_t elapsed_ms(platform::Instant from, platform::Instant to) {
  if (to <= from)
    return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

}  // namespace

std::optional<std::filesystem::path> player_info_path() {
  std::optional<std::filesystem::path> folder = state::watchdog_dir();
  if (!folder)
    return std::nullopt;
  return *folder / "player.json";
}

std::optional<state::PlayerInfo> read_player_info() {
  std::optional<std::filesystem::path> path = player_info_path();
  if (!path)
    return std::nullopt;
  return state::read_player_info_file(*path);
}

bool pid_alive(std::uint32_t pid) {
  const std::string digits = std::to_string(pid);
  std::optional<std::string> output =
      tasklist_output({"/FI", "PID eq " + digits, "/NH", "/FO", "CSV"});
  return output && output->find(digits) != std::string::npos;
}

bool process_alive(std::string_view image_name, std::uint32_t pid) {
  if (image_name.empty())
    return pid_alive(pid);
  const std::string digits = std::to_string(pid);
  std::optional<std::string> output =
      tasklist_output({"/FI", "PID eq " + digits, "/FI", "IMAGENAME eq " + std::string(image_name),
                       "/NH", "/FO", "CSV"});
  // The quotes tie the match to one whole CSV field: for id 12, "\"12\"" is not found inside
  // "\"123\"".
  return output && output->find("\"" + digits + "\"") != std::string::npos;
}

void end_player(SupervisorState& state, const Target& target) {
  // The own child is terminated and then waited for before it is forgotten; the handle is cleared
  // even when none was held.
  if (target.own_child) {
    if (state.child) {
      (void)state.child->terminate(1);
      (void)state.child->wait();
    }
    state.child.reset();
    return;
  }
  // The name is tried only when the kill by id failed and a name is known.
  if (!run_taskkill({"/F", "/PID", std::to_string(target.pid)}) && !target.image_name.empty()) {
    (void)run_taskkill({"/F", "/IM", target.image_name});
  }
}

std::optional<std::filesystem::path> find_sibling_program(
    const std::filesystem::path& own_executable) {
  std::filesystem::path folder = own_executable.parent_path();
  if (folder.empty())
    return std::nullopt;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error)
    return std::nullopt;
  // Any error while stepping through the folder ends the search with nothing rather than a partial
  // pick; the order of entries is whatever the directory listing yields.
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error)
      return std::nullopt;
    const std::filesystem::path& candidate = entries->path();
    if (candidate == own_executable)
      continue;
    if (!platform::is_regular_file(candidate))
      continue;
    std::string name = state::decode_utf8_lossy(candidate.filename().string());
    if (is_uninstaller_stem(platform::split_file_name(name).stem))
      continue;
    if (!platform::is_program_file_name(name) || !platform::is_executable_program(candidate)) {
      continue;
    }
    return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> resolve_player_exe() {
  platform::EnvironmentValue override_value =
      platform::read_environment("ZANDRELQUOVE_WATCHDOG_PLAYER_EXE");
  // An override naming a path that does not exist is passed over, not treated as an error.
  if (override_value.is_text() && platform::path_exists(override_value.text)) {
    return std::filesystem::path(override_value.text);
  }
  if (std::optional<state::PlayerInfo> info = read_player_info()) {
    if (platform::path_exists(info->exe_path))
      return std::filesystem::path(info->exe_path);
  }
  Result<std::filesystem::path> own = platform::current_executable_path();
  if (!own.ok())
    return std::nullopt;
  return find_sibling_program(own.value());
}

// Worked example with an interval of 3: one rapid restart gives 3×2=6. Six or more give 3×64=192,
// capped to 60. The outer max keeps an interval above 60, such as 90, as it is. The overflow guard
// saturates instead of wrapping.
std::uint64_t backoff_pause(std::uint32_t rapid_restarts, std::uint64_t check_interval) {
  const unsigned exponent = std::min<std::uint32_t>(rapid_restarts, 6);
  const std::uint64_t factor = std::uint64_t{1} << exponent;
  const std::uint64_t scaled = check_interval > std::numeric_limits<std::uint64_t>::max() / factor
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : check_interval * factor;
  return std::max(check_interval, std::min<std::uint64_t>(60, scaled));
}

LaunchOutcome launch_player(SupervisorState& state, const WatchdogSettings& settings) {
  std::optional<std::filesystem::path> exe = resolve_player_exe();
  if (!exe) {
    watchdog_log("cannot resolve player exe (no player.json / override / sibling)");
    // Without an executable, `last_launch` and the restart count are left untouched.
    return {settings.check_interval, false};
  }
  std::uint64_t pause = settings.check_interval;
  // A launch within `startup_grace_ms` of the previous one counts as rapid; the counter stops at
  // its maximum instead of wrapping.
  if (state.last_launch &&
      elapsed_ms(*state.last_launch, platform::monotonic_now()) < settings.startup_grace_ms) {
    if (state.rapid_restarts < std::numeric_limits<std::uint32_t>::max())
      ++state.rapid_restarts;
    pause = backoff_pause(state.rapid_restarts, settings.check_interval);
    watchdog_log("rapid restart #" + std::to_string(state.rapid_restarts) + "; backing off " +
                 std::to_string(pause) + "s");
  }
  const std::string path_text = state::decode_utf8_lossy(exe->string());
  platform::ProgramStart start;
  start.program = *exe;
  Result<platform::ChildProcess> started = platform::start_program(start);
  if (started.ok()) {
    watchdog_log("spawned player pid=" + std::to_string(started.value().process_id()) + " (" +
                 path_text + ")");
    state.child = std::move(started.value());
  } else {
    watchdog_log("spawn failed (" + path_text + "): " + started.error());
    state.child.reset();
  }
  // Stamped even after a failed spawn, so repeated spawn failures also count as rapid restarts.
  state.last_launch = platform::monotonic_now();
  return {pause, true};
}

}  // namespace zq::bin
