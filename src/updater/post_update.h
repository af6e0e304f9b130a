// The second half of an update: the start-up judgement of the pending version, the commit on
// the page's first healthy report (with the clean-up of older installer copies), the
// post-update check thread that poisons a version which never became healthy and rolls back to
// the last good installer, and the state reply for the page. `judge_pending_update`,
// `report_healthy` and `get_update_state` run on the event-loop thread; the check on its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "state/updater_state.h"
#include "updater/update_guards.h"

namespace zq::updater {

inline constexpr std::chrono::seconds post_update_grace{90};
inline constexpr std::uint32_t post_update_attempt_limit = 3;

// The SHA-256 of the whole file in lower-case hex, or nothing when it cannot be read.
std::optional<std::string> sha256_file_hex(const std::filesystem::path& path);

// At start: starts the post-update check for a freshly installed version, or records an update
// that did not take effect.
void judge_pending_update(shell::App& app, const UpdateGuards& guards);

// The page's first item is on screen: commits a pending update of the running version once.
void report_healthy(shell::App& app, const UpdateGuards& guards);
void commit_update(const state::UpdaterState& loaded, const std::string& running_version);
// Deletes every installer copy but the last good one.
void prune_installers(const std::filesystem::path& keep);

// {pendingVersion, lastResult, rolledBack, currentVersion}.
nlohmann::ordered_json get_update_state(shell::App& app);

void mark_update_unhealthy(state::UpdaterState& state);

// The body of the post-update check thread.
void post_update_check(shell::App& app, std::string running_version, UpdateGuards::Flag alive,
                       UpdateGuards::Flag healthy, UpdateGuards::Flag verdict_taken);

}  // namespace zq::updater
