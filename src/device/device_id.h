// The device record `device.json` and the bodies of `get_device_id`, `set_device_id` and
// `deactivate`. Called by the page-command dispatcher on the event-loop thread; no state in
// memory, no lock around the file (the atomic writer replaces it whole).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "shell/app.h"

namespace zq::device {

// The path of `device.json` in the data directory, which is created first.
Result<std::filesystem::path> device_file_path();

// Five groups of lower-case hexadecimal digits, 8-4-4-4-12, joined by single hyphens.
bool validate_device_id(std::string_view text);

// The identifier of a `device.json` text, unchanged; the reader's text when it is no record.
Result<std::string> read_device_record(std::string_view text);

// The pretty form: "{\n  \"deviceId\": <id>\n}".
std::string device_record_to_json(std::string_view device_id);

// The stored identifier; nothing when there is no record.
Result<std::optional<std::string>> get_device_id();

// Stores `id` after the UUID rule; "deviceId must be a UUID" when it fails the rule.
Status set_device_id(std::string_view id);

// What deactivation forgets of the dashboard credentials, which their own module keeps: the
// cached credentials (emptied under their lock) and the path of `channel.json`.
struct DashboardCredentials {
  std::function<void()> clear_cache;
  std::function<std::optional<std::filesystem::path>()> channel_file_path;
};

// The body of `deactivate`: removes the device record, logs, forgets the dashboard credentials,
// runs `answer` and restarts the program through `app`. Returns only when it fails, with the
// failure's text, having changed nothing.
Failure deactivate_device(shell::App& app, const DashboardCredentials& credentials,
                          const std::function<void()>& answer);

}  // namespace zq::device
