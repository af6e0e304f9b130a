/*
 * Gathers facts about the machine: the Windows version and model from machine registry strings,
 * free space on the local data volume, and whether the watchdog scheduled task is enabled. That
 * last fact is read from the task's XML as printed by schtasks. The task check is cached briefly
 * under recover_check_mutex, and request_recovery_permission clears that cache after its
 * registration step. device_info collects all of these facts, and device_info_json writes them,
 * leaving out those that could not be read.
 */
#include "device/device_facts.h"

#include <chrono>
#include <limits>
#include <mutex>

#include "device/utf16.h"
#include "platform/clock.h"
#include "platform/disk_space.h"
#include "platform/machine_registry.h"
#include "platform/tools.h"
#include "state/paths.h"
#include "state/text.h"

namespace zq::device {
namespace {

// Room for 255 characters and the terminating zero, as the registry read asks.
constexpr std::size_t registry_text_room = 256;
constexpr std::uint32_t first_windows_11_build = 22000;

// One schtasks result, with the monotonic time at which it was taken.
struct RecoveryCheck {
  bool enabled = false;
  platform::Instant taken;
};

std::mutex recover_check_mutex;
std::optional<RecoveryCheck> recover_check_cache;

}  // namespace

std::optional<std::string> read_hklm_string(std::string_view key, std::string_view name) {
  Result<std::u16string> units = platform::read_machine_string(key, name, registry_text_room);
  if (!units)
    return std::nullopt;
  std::string text = decode_utf16_lossy(units.value());
  // Registry strings may carry their terminating zeros in the value. These are dropped before
  // trimming, and an empty result counts as no value.
  while (!text.empty() && text.back() == '\0')
    text.pop_back();
  std::string trimmed(state::trim_white_space(text));
  if (trimmed.empty())
    return std::nullopt;
  return trimmed;
}

std::string windows11_name(std::string_view product_name) {
  std::string name(product_name);
  // Only the first occurrence is replaced.
  if (std::size_t at = name.find("Windows 10"); at != std::string::npos)
    name.replace(at, std::string_view("Windows 10").size(), "Windows 11");
  return name;
}

std::optional<std::string> windows_version() {
  std::optional<std::string> build_value = read_hklm_string(windows_version_key, "CurrentBuild");
  if (!build_value)
    return std::nullopt;
  // The build is parsed and printed back as a number, so the text shown is always plain decimal.
  std::optional<std::uint32_t> build = state::parse_decimal_u32(*build_value);
  if (!build)
    return std::nullopt;
  std::string build_text = std::to_string(*build);
  if (Result<std::uint32_t> revision = platform::read_machine_dword(windows_version_key, "UBR")) {
    build_text += '.';
    build_text += std::to_string(revision.value());
  }
  std::string product =
      read_hklm_string(windows_version_key, "ProductName").value_or(std::string("Windows"));
  // Example: CurrentBuild "22631", UBR 4317, ProductName "Windows 10 Pro" and DisplayVersion
  // "23H2" give "Windows 11 Pro 23H2 (build 22631.4317)". Without UBR, the build is just "22631".
  if (*build >= first_windows_11_build)
    product = windows11_name(product);
  std::optional<std::string> label = read_hklm_string(windows_version_key, "DisplayVersion");
  if (!label)
    label = read_hklm_string(windows_version_key, "ReleaseId");
  if (label)
    return product + " " + *label + " (build " + build_text + ")";
  return product + " (build " + build_text + ")";
}

std::optional<std::string> machine_model() {
  std::optional<std::string> product = read_hklm_string(firmware_key, "SystemProductName");
  if (!product)
    return std::nullopt;
  std::string manufacturer =
      read_hklm_string(firmware_key, "SystemManufacturer").value_or(std::string());
  // A product name that already begins with the manufacturer is not prefixed again: manufacturer
  // "Acme" and product "Acme Box" give "Acme Box".
  if (manufacturer.empty() || product->starts_with(manufacturer))
    return product;
  return manufacturer + " " + *product;
}

std::int64_t free_disk_bytes() {
  std::optional<std::filesystem::path> folder = state::local_data_dir();
  if (!folder)
    return -1;
  Result<std::uint64_t> bytes = platform::free_bytes_for_user(*folder);
  if (!bytes)
    return -1;
  // The unsigned count is clamped to the largest int64, so the cast never turns it negative, which
  // callers would read as unknown.
  constexpr std::uint64_t largest = std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::min(bytes.value(), largest));
}

std::string decode_tool_output(std::string_view bytes) {
  // A leading FF FE byte-order mark means UTF-16LE output; anything else is read as UTF-8.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    return decode_utf16le_bytes_lossy(bytes.substr(2));
  }
  return state::decode_utf8_lossy(bytes);
}

bool task_document_enabled(std::string_view document) {
  constexpr std::string_view opening = "<Settings>";
  std::size_t start = document.find(opening);
  // A document without a Settings element counts as enabled. Only the first Settings section is
  // searched, up to its end tag or, without one, to the end of the document.
  if (start == std::string_view::npos)
    return true;
  std::string_view settings = document.substr(start + opening.size());
  settings = settings.substr(0, settings.find("</Settings>"));
  return settings.find("<Enabled>false</Enabled>") == std::string_view::npos;
}

std::optional<bool> watchdog_task_enabled(std::string_view task_name) {
  {
    std::lock_guard lock(recover_check_mutex);
    if (recover_check_cache) {
      auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(platform::monotonic_now() -
                                                                      recover_check_cache->taken);
      // A result whose age, in whole seconds, is at most 9 is reused. The lock is released before
      // schtasks runs, so two callers can both run it.
      if (elapsed.count() <= 9)
        return recover_check_cache->enabled;
    }
  }
  Result<platform::ToolOutput> output =
      platform::run_tool_captured("schtasks", {"/Query", "/TN", std::string(task_name), "/XML"});
  // A failure to run the tool returns nothing and caches nothing; a non-zero exit code caches
  // false.
  if (!output)
    return std::nullopt;
  const bool enabled = output.value().exit_code == 0 &&
                       task_document_enabled(decode_tool_output(output.value().standard_output));
  std::lock_guard lock(recover_check_mutex);
  recover_check_cache = RecoveryCheck{enabled, platform::monotonic_now()};
  return enabled;
}

void forget_recovery_check() {
  std::lock_guard lock(recover_check_mutex);
  recover_check_cache.reset();
}

DeviceInfo device_info(std::string shell_version, std::string_view task_name) {
  DeviceInfo info;
  info.shell_version = std::move(shell_version);
  info.windows_version = windows_version();
  info.model = machine_model();
  info.free_disk_bytes = free_disk_bytes();
  info.can_recover = watchdog_task_enabled(task_name);
  return info;
}

nlohmann::ordered_json device_info_json(const DeviceInfo& info) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["shellVersion"] = info.shell_version;
  if (info.windows_version)
    object["windowsVersion"] = *info.windows_version;
  if (info.model)
    object["model"] = *info.model;
  // Unlike the status report, this always writes freeDiskBytes, as -1 when unknown.
  object["freeDiskBytes"] = info.free_disk_bytes;
  if (info.can_recover)
    object["canRecover"] = *info.can_recover;
  object["canInstallUpdates"] = info.can_install_updates;
  return object;
}

bool request_recovery_permission(const RecoveryTask& task) {
  if (task.register_if_beside)
    task.register_if_beside();
  // Dropping the cached result makes the check below run schtasks again after the registration
  // step; an unknown result counts as not enabled.
  forget_recovery_check();
  return watchdog_task_enabled(task.name).value_or(false);
}

}  // namespace zq::device
