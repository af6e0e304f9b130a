// The update run: from the plugin's offer through the manifest signature, poisoned versions,
// the installer copy and the updater state to the hand-over that ends the player; and the
// update check that only asks. Both run as tasks on the asynchronous runtime (the page commands
// `run_update` and `check_update`, and the dashboard channel); at most one run per process.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "shell/app.h"
#include "updater/update_guards.h"
#include "updater/update_plugin.h"

namespace zq::updater {

// The answer of a run that installed nothing.
struct UpdateStatus {
  std::string kind;  // "updating", "up-to-date" or "busy"
  std::optional<std::string> version;
  bool operator==(const UpdateStatus&) const = default;
};

nlohmann::ordered_json update_status_json(const UpdateStatus& status);
// Compact, keys in the order kind, version: {"kind":"busy","version":null}.
std::string update_status_text(const UpdateStatus& status);

// The plugin's updater for this player, or why there is none.
Result<std::shared_ptr<const Updater>> updater_handle(shell::App& app);

// The plugin's check under the 900-second limit, counted from the call.
Result<std::optional<OfferedUpdate>> check_with_timeout(std::shared_ptr<const Updater> updater);

// The installer copy of a version in the `updates` folder, which this creates.
Result<std::filesystem::path> installer_path(std::string_view version);

std::string io_error_text(const std::string& failure);
std::string install_error_text(const std::string& failure);

// An answer or an error text; does not return when an installer was handed over.
Result<UpdateStatus> run_self_update(shell::App& app, const UpdateGuards& guards);

// The `check_update` reply {available, currentVersion, availableVersion} or an error text.
Result<nlohmann::ordered_json> check_update_task(shell::App& app);

}  // namespace zq::updater
