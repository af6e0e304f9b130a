// How the supervisor finds, probes, ends and starts the player: `player.json`, the two
// `tasklist` probes, `taskkill`, the executable's resolution and the launch with its restart
// back-off. The supervisor's only thread; every tool run is waited for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "bin/settings.h"
#include "bin/supervisor_state.h"
#include "state/player_info.h"

namespace zq::bin {

std::optional<std::filesystem::path> player_info_path();
std::optional<state::PlayerInfo> read_player_info();

// Whether `tasklist` lists the process id (its digits anywhere in the output).
bool pid_alive(std::uint32_t pid);
// Whether `tasklist` lists the process id with that image name (a CSV field holding exactly
// the quoted id); the id alone when the image name is empty.
bool process_alive(std::string_view image_name, std::uint32_t pid);

// Ends the own child directly (and forgets it), an adopted player with `taskkill` by process
// id and, when that fails, by image name.
void end_player(SupervisorState& state, const Target& target);

// The first program file beside `own_executable` that is not itself and not an uninstaller.
std::optional<std::filesystem::path> find_sibling_program(
    const std::filesystem::path& own_executable);
// The override variable, then `player.json`'s `exePath`, then the sibling search.
std::optional<std::filesystem::path> resolve_player_exe();

// The pause after a launch that came within the start-up grace of the one before, for the
// run of `rapid_restarts` such launches.
std::uint64_t backoff_pause(std::uint32_t rapid_restarts, std::uint64_t check_interval);

struct LaunchOutcome {
  std::uint64_t pause_seconds = 0;
  bool executable_found = false;
};
LaunchOutcome launch_player(SupervisorState& state, const WatchdogSettings& settings);

}  // namespace zq::bin
