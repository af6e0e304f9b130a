// The self-update's files in the `updates` folder: `state.json` (UpdaterState) and the
// installation sentinel `updating.json` (UpdatingSentinel). No lock; which thread loads and
// saves when is the update logic's. Reading never fails; the sentinel's writers are silent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace zq::state {

struct UpdaterState {
  std::optional<std::string> last_good_version;
  std::optional<std::string> last_good_installer;
  std::optional<std::string> last_good_sha256;
  std::optional<std::string> pending_version;
  std::optional<std::string> last_result;
  std::optional<bool> rolled_back;
  std::uint32_t post_update_attempts = 0;
  std::vector<std::string> poisoned_versions;
  bool operator==(const UpdaterState&) const = default;
};

struct UpdatingSentinel {
  std::uint64_t started_at_ms = 0;
  std::string version;
  bool operator==(const UpdatingSentinel&) const = default;
};

// Two-space pretty form, keys in field order, no line feed at the end.
std::string serialize_updater_state(const UpdaterState& state);
// Nothing when the text breaks any rule; no field is taken from a partly valid text.
std::optional<UpdaterState> parse_updater_state(std::string_view text);
// The state in the file, or the default state when it is missing, unreadable or invalid.
UpdaterState read_updater_state(const std::filesystem::path& path);
// The state from `updater_state_path`; the default state when that path gives an error.
UpdaterState load_updater_state();
// Writes `state.json` whole; the path's error text or the write's failure text.
Status save_updater_state(const UpdaterState& state);

std::string serialize_updating_sentinel(const UpdatingSentinel& sentinel);
// Both keys are required.
std::optional<UpdatingSentinel> parse_updating_sentinel(std::string_view text);
std::optional<UpdatingSentinel> read_updating_sentinel(const std::filesystem::path& path);
// Writes `updating.json` with the current time and `version`; every failure is ignored.
void write_updating_sentinel(std::string_view version);
// Deletes `updating.json`; every failure is ignored.
void clear_updating_sentinel();

}  // namespace zq::state
