/*
 * Keeps the device identifier in `device.json` inside the data directory and carries out
 * deactivation. Reads and writes go through `device_file_path`, which creates the folder, while
 * deactivation uses `device_file_location`, which does not. A write checks the 8-4-4-4-12 rule
 * first and then replaces the file whole through the atomic writer. A read parses strictly and
 * takes the `deviceId` string as it stands. Deactivation removes the record before it clears the
 * credentials, answers and restarts.
 */
#include "device/device_id.h"

#include <array>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "state/atomic_file.h"
#include "state/log_file.h"
#include "state/paths.h"
#include "state/strict_json.h"

namespace zq::device {
namespace {

constexpr std::string_view device_file_name = "device.json";
constexpr std::string_view device_id_key = "deviceId";

bool is_lower_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Removing the file must look where reading and writing do, but without making its folder.
std::optional<std::filesystem::path> device_file_location() {
  std::optional<std::filesystem::path> folder = state::data_dir();
  if (!folder)
    return std::nullopt;
  return *folder / device_file_name;
}

}  // namespace

// Fails with "unknown path" when the data directory is unknown, and with the creation error when
// the folder cannot be made.
Result<std::filesystem::path> device_file_path() {
  std::optional<std::filesystem::path> path = device_file_location();
  if (!path)
    return Failure{"unknown path"};
  if (Status created = platform::create_directories(path->parent_path()); !created)
    return Failure{created.error()};
  return std::move(*path);
}

bool validate_device_id(std::string_view text) {
  static constexpr std::array<std::size_t, 5> lengths = {8, 4, 4, 4, 12};
  std::size_t start = 0;
  for (std::size_t group = 0; group < lengths.size(); ++group) {
    // A text that ended before this group left `start` past its end. For "0123abcd-0000", the
    // second group has no hyphen after it, so `start` becomes 14 against a size of 13, and the
    // third group fails here.
    if (start > text.size())
      return false;
    std::size_t hyphen = text.find('-', start);
    std::string_view part = text.substr(
        start, hyphen == std::string_view::npos ? std::string_view::npos : hyphen - start);
    if (part.size() != lengths[group])
      return false;
    for (char c : part) {
      if (!is_lower_hex_digit(c))
        return false;
    }
    // Past the text's end when this was its last group; a sixth group, even empty, follows
    // only when a hyphen does.
    start = hyphen == std::string_view::npos ? text.size() + 1 : hyphen + 1;
  }
  // Holds only when the fifth group ended the text. For "0123abcd-0000-0000-0000-0123456789ab",
  // `start` becomes size+1 and the text passes. With a trailing "-", `start` stops at size and the
  // text fails.
  return start > text.size();
}

Result<std::string> read_device_record(std::string_view text) {
  Result<nlohmann::json> parsed = state::parse_strict_json(text, "a key is repeated");
  if (!parsed)
    return Failure{"invalid device record: " + parsed.error()};
  const nlohmann::json& value = parsed.value();
  if (!value.is_object())
    return Failure{"invalid device record: expected an object, found " +
                   std::string(value.type_name())};
  auto member = value.find(device_id_key);
  if (member == value.end())
    return Failure{"invalid device record: missing field `deviceId`"};
  // The error names the type that was found, for example "number" for {"deviceId": 5}.
  if (!member->is_string())
    return Failure{"invalid device record: `deviceId` is " + std::string(member->type_name()) +
                   ", expected a string"};
  return member->get<std::string>();
}

std::string device_record_to_json(std::string_view device_id) {
  return state::pretty_object({{device_id_key, state::json_quoted(device_id)}});
}

Result<std::optional<std::string>> get_device_id() {
  Result<std::filesystem::path> path = device_file_path();
  if (!path)
    return Failure{path.error()};
  // A missing file means there is no record, which is not a failure. The folder has still been
  // created by `device_file_path`.
  if (!platform::path_exists(path.value()))
    return std::optional<std::string>();
  Result<std::string> bytes = platform::read_file(path.value());
  if (!bytes)
    return Failure{bytes.error()};
  Result<std::string> device_id = read_device_record(bytes.value());
  if (!device_id)
    return Failure{device_id.error()};
  return std::optional<std::string>(std::move(device_id).value());
}

Status set_device_id(std::string_view id) {
  // This check comes before the path lookup, so a rejected id creates no folder and writes
  // nothing.
  if (!validate_device_id(id))
    return Failure{"deviceId must be a UUID"};
  Result<std::filesystem::path> path = device_file_path();
  if (!path)
    return Failure{path.error()};
  return state::write_atomic(path.value(), device_record_to_json(id));
}

Failure deactivate_device(shell::App& app, const DashboardCredentials& credentials,
                          const std::function<void()>& answer) {
  std::optional<std::filesystem::path> device_file = device_file_location();
  if (!device_file)
    return Failure{"unknown path"};
  // A failed delete counts as a failure only when the file is still there afterwards.
  if (Status removed = platform::delete_file(*device_file); !removed) {
    // Gone already (or its folder is): as good as removed.
    if (platform::path_exists(*device_file))
      return Failure{"the device id could not be removed: " + removed.error()};
  }
  state::kiosk_log("deactivated from the service menu - starting again unpaired");
  // Both credential hooks are optional, and an unset one is skipped.
  if (credentials.clear_cache)
    credentials.clear_cache();
  if (credentials.channel_file_path) {
    // A channel file that cannot be deleted does not stop the deactivation.
    if (std::optional<std::filesystem::path> channel_file = credentials.channel_file_path())
      (void)platform::delete_file(*channel_file);
  }
  if (answer)
    answer();
  app.restart();
  std::abort();  // the restart does not come back
}

}  // namespace zq::device
