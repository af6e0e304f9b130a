/*
 * Reads and writes the updater's `state.json` and `updating.json`. Serializing builds each
 * member's JSON text by hand and passes it to `pretty_object`. Parsing goes through
 * `parse_record`, whose lambda checks every field and gives nothing at the first bad one, so a
 * partly valid file yields no fields. In that case `read_updater_state` falls back to a default
 * state. Saving and the sentinel write both go through `write_atomic`; only saving returns the
 * failure.
 */
#include "state/updater_state.h"

#include "platform/files.h"
#include "state/atomic_file.h"
#include "state/clock.h"
#include "state/paths.h"
#include "state/strict_json.h"
#include "state/text.h"

namespace zq::state {
namespace {

using nlohmann::json;

std::string text_or_null(const std::optional<std::string>& text) {
  // An absent text is written as JSON null. The parser reads null and absent alike as nothing, so
  // the value survives a round trip.
  return text ? json_quoted(*text) : "null";
}

std::string flag_or_null(const std::optional<bool>& flag) {
  if (!flag)
    return "null";
  return *flag ? "true" : "false";
}

// An empty list stays on the key's line; otherwise one version per line, four blanks in.
std::string version_list(const std::vector<std::string>& versions) {
  if (versions.empty())
    return "[]";
  std::string text = "[";
  bool first = true;
  for (const std::string& version : versions) {
    if (!first)
      text += ',';
    first = false;
    text += "\n    ";
    text += json_quoted(version);
  }
  text += "\n  ]";
  return text;
}

std::optional<std::vector<std::string>> strings_of(const json& value) {
  if (!value.is_array())
    return std::nullopt;
  std::vector<std::string> strings;
  // One non-string element refuses the whole list; no partial list is kept.
  for (const json& element : value) {
    std::optional<std::string> text = json_string(element);
    if (!text)
      return std::nullopt;
    strings.push_back(std::move(*text));
  }
  return strings;
}

std::optional<bool> json_bool(const json& value) {
  // Only JSON booleans are taken; 0, 1 or "true" are refused.
  if (!value.is_boolean())
    return std::nullopt;
  return value.get<bool>();
}

}  // namespace

std::string serialize_updater_state(const UpdaterState& state) {
  // The key order must match the names in `parse_updater_state`, because the array form is read by
  // position.
  return pretty_object({
      {"lastGoodVersion", text_or_null(state.last_good_version)},
      {"lastGoodInstaller", text_or_null(state.last_good_installer)},
      {"lastGoodSha256", text_or_null(state.last_good_sha256)},
      {"pendingVersion", text_or_null(state.pending_version)},
      {"lastResult", text_or_null(state.last_result)},
      {"rolledBack", flag_or_null(state.rolled_back)},
      {"postUpdateAttempts", std::to_string(state.post_update_attempts)},
      {"poisonedVersions", version_list(state.poisoned_versions)},
  });
}

std::optional<UpdaterState> parse_updater_state(std::string_view text) {
  // An `array_minimum` of 6 means an array must hold the five texts and `rolledBack`. The attempts
  // count and the poisoned list may be left off and keep their defaults, 0 and empty.
  return parse_record(text,
                      {"lastGoodVersion", "lastGoodInstaller", "lastGoodSha256", "pendingVersion",
                       "lastResult", "rolledBack", "postUpdateAttempts", "poisonedVersions"},
                      6, [](const RecordFields& fields) -> std::optional<UpdaterState> {
                        UpdaterState state;
                        // These five pointers follow the first five names, so `fields[index]` and
                        // `texts[index]` refer to the same key.
                        std::optional<std::string>* texts[] = {
                            &state.last_good_version, &state.last_good_installer,
                            &state.last_good_sha256, &state.pending_version, &state.last_result};
                        for (std::size_t index = 0; index < 5; ++index) {
                          // Null and absent both leave the text empty; any other non-string
                          // refuses the whole record.
                          auto text_field = optional_field<std::string>(fields[index], json_string);
                          if (!text_field)
                            return std::nullopt;
                          *texts[index] = std::move(*text_field);
                        }
                        auto rolled_back = optional_field<bool>(fields[5], json_bool);
                        if (!rolled_back)
                          return std::nullopt;
                        state.rolled_back = *rolled_back;
                        // An absent count keeps 0. A present value, null included, must pass
                        // `json_u32`, unlike the text fields.
                        if (fields[6] != nullptr) {
                          std::optional<std::uint32_t> attempts = json_u32(*fields[6]);
                          if (!attempts)
                            return std::nullopt;
                          state.post_update_attempts = *attempts;
                        }
                        // The list is not read through `optional_field`, so a present null goes to
                        // `strings_of` and is refused as not an array.
                        if (fields[7] != nullptr) {
                          std::optional<std::vector<std::string>> versions = strings_of(*fields[7]);
                          if (!versions)
                            return std::nullopt;
                          state.poisoned_versions = std::move(*versions);
                        }
                        return state;
                      });
}

UpdaterState read_updater_state(const std::filesystem::path& path) {
  std::optional<std::string> text = read_utf8_file(path);
  if (!text)
    return {};
  // A missing file, invalid UTF-8 and an invalid record all give the default state, so a broken
  // file reads like a fresh start.
  return parse_updater_state(*text).value_or(UpdaterState{});
}

UpdaterState load_updater_state() {
  Result<Path> path = updater_state_path();
  if (!path)
    return {};
  return read_updater_state(path.value());
}

Status save_updater_state(const UpdaterState& state) {
  Result<Path> path = updater_state_path();
  // The path's error text is passed on as the failure.
  if (!path)
    return Failure{path.error()};
  return write_atomic(path.value(), serialize_updater_state(state));
}

std::string serialize_updating_sentinel(const UpdatingSentinel& sentinel) {
  return pretty_object({{"startedAtMs", std::to_string(sentinel.started_at_ms)},
                        {"version", json_quoted(sentinel.version)}});
}

std::optional<UpdatingSentinel> parse_updating_sentinel(std::string_view text) {
  // An `array_minimum` of 2 makes both keys required in array form too.
  return parse_record(text, {"startedAtMs", "version"}, 2,
                      [](const RecordFields& fields) -> std::optional<UpdatingSentinel> {
                        std::optional<std::uint64_t> started_at_ms =
                            required_field(fields[0], json_u64);
                        std::optional<std::string> version = required_field(fields[1], json_string);
                        if (!started_at_ms || !version)
                          return std::nullopt;
                        return UpdatingSentinel{*started_at_ms, std::move(*version)};
                      });
}

std::optional<UpdatingSentinel> read_updating_sentinel(const std::filesystem::path& path) {
  return read_record_file(path, parse_updating_sentinel);
}

void write_updating_sentinel(std::string_view version) {
  Result<Path> path = updating_sentinel_path();
  if (!path)
    return;
  (void)write_atomic(path.value(),
                     serialize_updating_sentinel(UpdatingSentinel{now_ms(), std::string(version)}));
}

void clear_updating_sentinel() {
  Result<Path> path = updating_sentinel_path();
  if (!path)
    return;
  (void)platform::delete_file(path.value());
}

}  // namespace zq::state
