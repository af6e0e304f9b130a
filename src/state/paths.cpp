/*
 * Builds every path from one of two base folders, the roaming and local application-data folders
 * joined with the product identifier; the watchdog and updates folders and their files hang off
 * the roaming one. Path getters only join names, while ensure_folder creates the folder and its
 * parents first, and the two updates file paths go through it.
 */
#include "state/paths.h"

#include "platform/files.h"
#include "platform/folders.h"
#include "state/product.h"

namespace zq::state {
namespace {

std::optional<Path> in_data_dir(std::string_view name) {
  std::optional<Path> base = data_dir();
  if (!base)
    return std::nullopt;
  return *base / name;
}

std::optional<Path> in_watchdog_dir(std::string_view name) {
  std::optional<Path> folder = watchdog_dir();
  if (!folder)
    return std::nullopt;
  return *folder / name;
}

// Without a data directory the failure text is "unknown path"; otherwise a creation failure passes
// the platform's own text through.
Result<Path> ensure_folder(std::string_view name) {
  std::optional<Path> folder = in_data_dir(name);
  if (!folder)
    return Failure{"unknown path"};
  if (Status created = platform::create_directories(*folder); !created) {
    return Failure{created.error()};
  }
  return *folder;
}

// Creating the folder here means the updater never gets a path whose folder is missing; a failure
// to create it fails the path.
Result<Path> in_ensured_updates_dir(std::string_view name) {
  Result<Path> folder = ensure_updates_dir();
  if (!folder)
    return Failure{folder.error()};
  return folder.value() / name;
}

}  // namespace

std::optional<Path> data_dir() {
  std::optional<Path> roaming = platform::roaming_app_data_dir();
  if (!roaming)
    return std::nullopt;
  return *roaming / product_identifier;
}

std::optional<Path> local_data_dir() {
  std::optional<Path> local = platform::local_app_data_dir();
  if (!local)
    return std::nullopt;
  return *local / product_identifier;
}

// None of the plain getters touch the disk; the folder may not exist yet.
std::optional<Path> watchdog_dir() {
  return in_data_dir("watchdog");
}
std::optional<Path> updates_dir() {
  return in_data_dir("updates");
}

Result<Path> ensure_watchdog_dir() {
  return ensure_folder("watchdog");
}
Result<Path> ensure_updates_dir() {
  return ensure_folder("updates");
}

std::optional<Path> recoveries_path() {
  return in_watchdog_dir("recoveries.txt");
}
std::optional<Path> last_crash_path() {
  return in_watchdog_dir("last-crash.json");
}
std::optional<Path> closed_flag_path() {
  return in_watchdog_dir("closed.json");
}
std::optional<Path> liveness_path() {
  return in_watchdog_dir("liveness.json");
}
std::optional<Path> kiosk_log_path() {
  return in_watchdog_dir("kiosk.log");
}
std::optional<Path> watchdog_log_path() {
  return in_watchdog_dir("watchdog.log");
}
std::optional<Path> page_restart_path() {
  return in_watchdog_dir("page-restart.txt");
}

Result<Path> updater_state_path() {
  return in_ensured_updates_dir("state.json");
}
Result<Path> updating_sentinel_path() {
  return in_ensured_updates_dir("updating.json");
}

}  // namespace zq::state
