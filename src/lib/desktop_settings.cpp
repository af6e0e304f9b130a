/*
 * Turns three per-user registry values off with `reg add`, then sets three battery settings of the
 * current power scheme to 0 for both mains and battery power with `powercfg`. Finally the scheme
 * is activated again so that the new indexes apply. Each run's result is dropped.
 */
#include "lib/desktop_settings.h"

#include <array>
#include <string>
#include <string_view>

#include "platform/tools.h"

namespace zq::lib {
namespace {

struct RegistryRow {
  std::string_view key;
  std::string_view value_name;
};

constexpr std::array<RegistryRow, 3> kRegistryRows = {{
    {R"(Software\Microsoft\Windows\CurrentVersion\PushNotifications)", "ToastEnabled"},
    {R"(Software\Microsoft\Windows\CurrentVersion\UserProfileEngagement)",
     "ScoobeSystemSettingEnabled"},
    {R"(Software\Microsoft\Windows\CurrentVersion\ContentDeliveryManager)",
     "SubscribedContent-310093Enabled"},
}};

// Low and critical battery notification, reserve battery level.
constexpr std::array<std::string_view, 3> kBatterySettings = {
    "bcded951-187b-4d05-bccc-f7e51960c258",
    "5dbb7c9f-38e9-40d2-9749-4f8a0e9f640f",
    "f3c5027d-cd16-4930-aa6b-90db844a8f00",
};

constexpr std::uint32_t kOff = 0;

}  // namespace

void apply_desktop_settings() {
  // /f overwrites without asking, and the value is written as the DWORD 0 whether or not it
  // existed before.
  for (const RegistryRow& row : kRegistryRows) {
    (void)platform::run_tool(
        "reg", {"add", "HKCU\\" + std::string(row.key), "/v", std::string(row.value_name), "/t",
                "REG_DWORD", "/d", std::to_string(kOff), "/f"});
  }
  for (std::string_view setting : kBatterySettings) {
    // Mains (ac) and battery (dc) indexes are separate values, so the three settings take six
    // runs.
    for (std::string_view verb : {"/setacvalueindex", "/setdcvalueindex"}) {
      (void)platform::run_tool("powercfg", {std::string(verb), "SCHEME_CURRENT", "SUB_BATTERY",
                                            std::string(setting), std::to_string(kOff)});
    }
  }
  (void)platform::run_tool("powercfg", {"/setactive", "SCHEME_CURRENT"});
}

}  // namespace zq::lib
