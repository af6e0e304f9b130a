// The data directory of both programs, its `watchdog` and `updates` folders, the player's local
// data folder and the paths of the files whose place is fixed here. Only the `ensure_` helpers
// and the two `updates` file paths touch the disk. Stateless; any thread of either program.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/result.h"

namespace zq::state {

using Path = std::filesystem::path;

// The roaming application-data folder joined with the application identifier; nothing when
// that folder cannot be resolved.
std::optional<Path> data_dir();
// The local (not roaming) application-data folder joined with the application identifier: the
// web engine keeps its data there, and the free space the player reports is that folder's
// volume's. Nothing when the local folder cannot be resolved.
std::optional<Path> local_data_dir();
std::optional<Path> watchdog_dir();
std::optional<Path> updates_dir();

// The folder, created with every missing parent; "unknown path" without a data directory, else
// the operating system's text when it cannot be created.
Result<Path> ensure_watchdog_dir();
Result<Path> ensure_updates_dir();

std::optional<Path> recoveries_path();
std::optional<Path> last_crash_path();
std::optional<Path> closed_flag_path();
std::optional<Path> liveness_path();
std::optional<Path> kiosk_log_path();
std::optional<Path> watchdog_log_path();
std::optional<Path> page_restart_path();

// These create the `updates` folder first.
Result<Path> updater_state_path();
Result<Path> updating_sentinel_path();

}  // namespace zq::state
