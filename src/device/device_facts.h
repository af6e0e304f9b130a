// The device facts the page asks for (`device_info`, `free_disk`) and the recovery readiness
// (`request_recovery_permission`), with the process-wide cache of the last task query. Run as
// tasks on the asynchronous runtime; the cache's lock is never held while `schtasks` runs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zq::device {

inline constexpr std::string_view windows_version_key =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
inline constexpr std::string_view firmware_key = "HARDWARE\\DESCRIPTION\\System\\BIOS";

// A string value of the machine hive, trimmed; nothing when it is missing, of another type,
// longer than 255 units or blank.
std::optional<std::string> read_hklm_string(std::string_view key, std::string_view name);

// The name with its first "Windows 10" as "Windows 11".
std::string windows11_name(std::string_view product_name);

// For example "Windows 11 Pro 23H2 (build 22631.4602)"; nothing without a usable build number.
std::optional<std::string> windows_version();
// The manufacturer and product name, the manufacturer left out when the product name already
// begins with it; nothing without a product name.
std::optional<std::string> machine_model();

// Free bytes available to the user on the volume of the local application-data folder of this
// program (the folder is not created), clamped to the signed range; -1 when unreadable.
std::int64_t free_disk_bytes();

// The supervisor's scheduled task as the recovery readiness needs it: its name and the
// registration that sets it up when the supervisor lies beside the player.
struct RecoveryTask {
  std::string name;
  std::function<void()> register_if_beside;
};

// The tool output as text: UTF-16LE after its byte-order mark, else lossy UTF-8.
std::string decode_tool_output(std::string_view bytes);
// Whether a task document's settings leave the task enabled.
bool task_document_enabled(std::string_view document);

// Whether the task exists and is enabled; nothing when the query could not run. An answer less
// than ten whole seconds old is reused.
std::optional<bool> watchdog_task_enabled(std::string_view task_name);
// Empties the cache, so that the next check queries the task afresh.
void forget_recovery_check();

struct DeviceInfo {
  std::string shell_version;
  std::optional<std::string> windows_version;
  std::optional<std::string> model;
  std::int64_t free_disk_bytes = -1;
  std::optional<bool> can_recover;
  bool can_install_updates = true;
};

DeviceInfo device_info(std::string shell_version, std::string_view task_name);
// The members in their fixed order, the unknown ones left out.
nlohmann::ordered_json device_info_json(const DeviceInfo& info);

// Registers the task when the supervisor lies beside the player, then checks it afresh; an
// unknown answer counts as false.
bool request_recovery_permission(const RecoveryTask& task);

}  // namespace zq::device
