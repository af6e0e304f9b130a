#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "lib/desktop_settings.h"
#include "platform/files.h"
#include "tools_fixture.h"

namespace zq::test_support {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;

class RegistryPower : public ToolsFixture {
 protected:
  // Returns a null Json when the file cannot be read, so a test can tell "never written"
  // (is_null()) apart from an empty store. A file that exists but is not valid JSON makes
  // Json::parse throw, which fails the test.
  Json store(const std::string& name) {
    Result<std::string> text = platform::read_file(home_.standin_state_dir() / name);
    if (!text.ok())
      return Json();
    return Json::parse(text.value());
  }
};

// The registry file uses the full hive name as its key. The tests write with the HKCU short form,
// so a lookup through this name also checks that the short form was expanded.
constexpr const char* kToasts =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications";

// The REG_SZ "1" written first must end up as REG_DWORD 0. This shows that an existing value whose
// type and data both differ is replaced, not kept because the name already exists.
TEST_F(RegistryPower, DesktopSettingsWriteTheThreeValuesAndTheBatterySettings) {
  // An existing value of another type and data is overwritten.
  ASSERT_EQ(
      run("reg", {"add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications",
                  "/v", "ToastEnabled", "/t", "REG_SZ", "/d", "1", "/f"})
          .exit_code,
      0);
  lib::apply_desktop_settings();

  // Each top-level key is a full key path, mapping value names to an object of type and data.
  Json registry = store("registry.json");
  const Json dword_zero = {{"type", "REG_DWORD"}, {"data", 0}};
  EXPECT_EQ(registry[kToasts]["ToastEnabled"], dword_zero);
  EXPECT_EQ(registry["HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\"
                     "UserProfileEngagement"]["ScoobeSystemSettingEnabled"],
            dword_zero);
  EXPECT_EQ(registry["HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\"
                     "ContentDeliveryManager"]["SubscribedContent-310093Enabled"],
            dword_zero);

  Json power = store("power.json");
  // Power values are stored as applied.settings[GUID key][setting GUID] = {ac, dc}. All three
  // settings under this one key must be zero on both AC and DC.
  const Json& applied = power["applied"]["settings"]["e73a048d-bf27-4f12-9731-8b2076e8891f"];
  const Json both_zero = {{"ac", 0}, {"dc", 0}};
  for (const char* setting :
       {"bcded951-187b-4d05-bccc-f7e51960c258", "5dbb7c9f-38e9-40d2-9749-4f8a0e9f640f",
        "f3c5027d-cd16-4930-aa6b-90db844a8f00"}) {
    // Streaming the GUID names the failing setting in the failure message.
    EXPECT_EQ(applied[setting], both_zero) << setting;
  }
  // The settings must be applied to whichever scheme the store records as active.
  EXPECT_EQ(power["applied"]["scheme"], power["activeScheme"]);
}

// The player applies the same settings at every start: with every value already set, neither
// store is written again (each write is a new file flushed to disk and renamed into place).
TEST_F(RegistryPower, SettingsAlreadyInPlaceAreNotWrittenAgain) {
  // The first call brings both stores to the wanted values; only the second call is under test.
  lib::apply_desktop_settings();
  // The inode number changes when a file is replaced by rename, so an equal inode after the second
  // apply means the file was not written again.
  const auto inode = [&](const std::string& name) {
    struct stat facts {};
    EXPECT_EQ(::stat((home_.standin_state_dir() / name).c_str(), &facts), 0) << name;
    return facts.st_ino;
  };
  const ino_t registry = inode("registry.json");
  const ino_t power = inode("power.json");
  // The content is compared too, so the registry store must also be unchanged in value.
  const Json registry_before = store("registry.json");
  lib::apply_desktop_settings();
  EXPECT_EQ(inode("registry.json"), registry);
  EXPECT_EQ(inode("power.json"), power);
  EXPECT_EQ(store("registry.json"), registry_before);

  // A changed value is written.
  ASSERT_EQ(
      run("reg", {"add", "HKCU\\Software\\Zq", "/v", "Level", "/t", "REG_DWORD", "/d", "1", "/f"})
          .exit_code,
      0);
  // This proves the inode check can fail: a real change does give registry.json a new inode.
  EXPECT_NE(inode("registry.json"), registry);
}

// Key path and value name match regardless of case ("hkcu\\software\\zq", "level"), while the
// output uses the stored spelling and the full hive name. The input 0x1F (31) is printed back as
// lower-case 0x1f.
TEST_F(RegistryPower, RegQueryShowsValuesLikeWindows) {
  ASSERT_EQ(run("reg",
                {"add", "HKCU\\Software\\Zq", "/v", "Level", "/t", "REG_DWORD", "/d", "0x1F", "/f"})
                .exit_code,
            0);
  platform::ToolOutput query = run("reg", {"query", "hkcu\\software\\zq", "/v", "level"});
  EXPECT_EQ(query.exit_code, 0);
  EXPECT_EQ(query.standard_output,
            "\nHKEY_CURRENT_USER\\Software\\Zq\n    Level    REG_DWORD    0x1f\n\n");
  // A missing value and a missing key both end with exit code 1.
  EXPECT_EQ(run("reg", {"query", "HKCU\\Software\\Zq", "/v", "Other"}).exit_code, 1);
  EXPECT_EQ(run("reg", {"query", "HKCU\\Software\\Missing"}).exit_code, 1);
}

TEST_F(RegistryPower, BadRegistryRequestsFail) {
  // Each request fails on one point, in this order: an HKLM key, an unknown hive, a DWORD below
  // zero, a DWORD of 4294967296 (one past the 32-bit maximum), a REG_BINARY type, /v with no name,
  // add with nothing else, a delete, and no arguments at all.
  const std::vector<std::vector<std::string>> requests = {
      {"add", "HKLM\\Software\\Zq", "/v", "a", "/t", "REG_DWORD", "/d", "0", "/f"},
      {"add", "BOGUS\\Zq", "/v", "a", "/t", "REG_DWORD", "/d", "0", "/f"},
      {"add", "HKCU\\Zq", "/v", "a", "/t", "REG_DWORD", "/d", "-1", "/f"},
      {"add", "HKCU\\Zq", "/v", "a", "/t", "REG_DWORD", "/d", "4294967296", "/f"},
      {"add", "HKCU\\Zq", "/v", "a", "/t", "REG_BINARY", "/d", "00", "/f"},
      {"add", "HKCU\\Zq", "/v"},
      {"add"},
      {"delete", "HKCU\\Zq"},
      {},
  };
  for (const std::vector<std::string>& request : requests) {
    platform::ToolOutput output = run("reg", request);
    EXPECT_EQ(output.exit_code, 1) << (request.empty() ? "" : request[0]);
    EXPECT_THAT(output.standard_error, HasSubstr("ERROR: "));
  }
  // No failed request may create the registry file.
  EXPECT_TRUE(store("registry.json").is_null());
}

TEST_F(RegistryPower, BadPowerRequestsFail) {
  // The failures cover a setting that is not a GUID, an unknown scheme alias, a non-numeric index,
  // too few arguments, /setactive with no scheme, an unknown switch and no arguments.
  const std::vector<std::vector<std::string>> requests = {
      {"/setacvalueindex", "SCHEME_CURRENT", "SUB_BATTERY", "not-a-guid", "0"},
      {"/setacvalueindex", "SCHEME_NOPE", "SUB_BATTERY", "bcded951-187b-4d05-bccc-f7e51960c258",
       "0"},
      {"/setdcvalueindex", "SCHEME_CURRENT", "SUB_BATTERY", "bcded951-187b-4d05-bccc-f7e51960c258",
       "x"},
      {"/setdcvalueindex", "SCHEME_CURRENT", "SUB_BATTERY"},
      {"/setactive"},
      {"/bogus"},
      {},
  };
  for (const std::vector<std::string>& request : requests) {
    platform::ToolOutput output = run("powercfg", request);
    EXPECT_EQ(output.exit_code, 1);
    // powercfg reports errors with this text instead of reg's "ERROR: " prefix, so only the
    // substring is checked.
    EXPECT_THAT(output.standard_error, HasSubstr("Invalid Parameters"));
  }
}

}  // namespace
}  // namespace zq::test_support
