// The device facts over the stand-in registry's machine keys, the free space, and the recovery
// readiness through the stand-in `schtasks` with its ten-second reuse on the fake clock.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "device/device_facts.h"
#include "platform/disk_space.h"
#include "platform/environment.h"
#include "platform/folders.h"
#include "state/product.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"

namespace zq::device {
namespace {

using test_support::FakeClock;
using test_support::TempHome;
using test_support::write_bytes;

// The task name is also the file name under the tasks folder that store_task writes and
// remove_task deletes, so every recovery test queries the same stored document.
const std::string task_name = "ZandrelQuovePlayerWatchdog";

// Builds a string registry value in the {"type","data"} shape the registry file holds; the version
// and model tests use it for every text entry.
nlohmann::json text_value(const std::string& text) {
  return {{"type", "REG_SZ"}, {"data", text}};
}

// The stand-in registry with the two machine keys as given (a key left null is left out).
void set_machine_keys(nlohmann::json version_values, nlohmann::json firmware_values) {
  // Each call rewrites the whole registry file, so a key passed as null is absent afterwards
  // rather than kept from an earlier call; the case loops rely on this to start each case clean.
  nlohmann::json registry = nlohmann::json::object();
  if (!version_values.is_null())
    registry["HKEY_LOCAL_MACHINE\\" + std::string(windows_version_key)] = version_values;
  if (!firmware_values.is_null())
    registry["HKEY_LOCAL_MACHINE\\" + std::string(firmware_key)] = firmware_values;
  write_bytes(*platform::standin_state_dir() / "registry.json", registry.dump());
}

// Only the first "Windows 10" is rewritten, and a name without it comes back unchanged.
TEST(Windows11Name, OnlyTheFirstWindows10IsReplaced) {
  EXPECT_EQ(windows11_name("Windows 10 Pro"), "Windows 11 Pro");
  EXPECT_EQ(windows11_name("Windows 10 Windows 10"), "Windows 11 Windows 10");
  EXPECT_EQ(windows11_name("Windows Server 2022"), "Windows Server 2022");
}

// Traced from the cases: the name is ProductName trimmed, or plain "Windows" when it is missing or
// blank, turned to Windows 11 when the build is at least 22000 (22000 turns, 21999 keeps "Windows
// 10"), then DisplayVersion or else ReleaseId, then "(build N)" with ".UBR" appended when UBR
// exists.
TEST(WindowsVersion, BuildRevisionNameAndLabelByTheRules) {
  TempHome home;
  struct Case {
    nlohmann::json values;
    std::optional<std::string> expected;
  };
  const nlohmann::json ubr = {{"type", "REG_DWORD"}, {"data", 4602}};
  // CurrentBuild must be REG_SZ text that trims and parses to an unsigned 32-bit number: "+022631"
  // passes as 22631, while a trailing letter, "-1", 4294967296 (one past the 32-bit range), a
  // REG_DWORD value, a missing value or 256 digits all give nullopt.
  const Case cases[] = {
      {{{"CurrentBuild", text_value("22631")},
        {"UBR", ubr},
        {"ProductName", text_value("Windows 10 Pro")},
        {"DisplayVersion", text_value("23H2")}},
       "Windows 11 Pro 23H2 (build 22631.4602)"},
      {{{"CurrentBuild", text_value("22000")}, {"ProductName", text_value("Windows 10 Pro")}},
       "Windows 11 Pro (build 22000)"},
      {{{"CurrentBuild", text_value("21999")},
        {"ProductName", text_value("Windows 10 Pro")},
        {"ReleaseId", text_value("2009")}},
       "Windows 10 Pro 2009 (build 21999)"},
      {{{"CurrentBuild", text_value("+022631")}, {"UBR", ubr}}, "Windows (build 22631.4602)"},
      {{{"CurrentBuild", text_value("26100")}, {"ProductName", text_value("Windows Server")}},
       "Windows Server (build 26100)"},
      {{{"CurrentBuild", text_value(" 19045 ")}, {"ProductName", text_value("   ")}},
       "Windows (build 19045)"},
      {{{"CurrentBuild", text_value("22631a")}}, std::nullopt},
      {{{"CurrentBuild", text_value("-1")}}, std::nullopt},
      {{{"CurrentBuild", text_value("4294967296")}}, std::nullopt},
      {{{"CurrentBuild", {{"type", "REG_DWORD"}, {"data", 22631}}}}, std::nullopt},
      {{{"ProductName", text_value("Windows 10 Pro")}}, std::nullopt},
      {{{"CurrentBuild", text_value(std::string(256, '1'))}}, std::nullopt},  // too long
  };
  // Passing nullptr for the firmware key leaves only the version key in the file; the dumped
  // values name the failing case in the message.
  for (const Case& item : cases) {
    set_machine_keys(item.values, nullptr);
    EXPECT_EQ(windows_version(), item.expected) << item.values.dump();
  }
}

// The prefix check is case-sensitive, so an upper-case manufacturer is still joined to a product
// that begins with the same word in other letter case, while an identical or matching leading
// manufacturer is dropped. A missing manufacturer leaves the product alone, and a missing or
// whitespace-only product gives nullopt whatever the manufacturer.
TEST(MachineModel, ManufacturerJoinedUnlessTheProductBeginsWithIt) {
  TempHome home;
  struct Case {
    nlohmann::json values;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{{"SystemManufacturer", text_value("Dell Inc.")},
        {"SystemProductName", text_value("OptiPlex 7090")}},
       "Dell Inc. OptiPlex 7090"},
      {{{"SystemManufacturer", text_value("Intel")}, {"SystemProductName", text_value("Intel")}},
       "Intel"},
      {{{"SystemManufacturer", text_value("LENOVO")},
        {"SystemProductName", text_value("Lenovo ThinkCentre")}},
       "LENOVO Lenovo ThinkCentre"},
      {{{"SystemManufacturer", text_value("HP")}, {"SystemProductName", text_value("HP Elite")}},
       "HP Elite"},
      {{{"SystemProductName", text_value("NUC8i5")}}, "NUC8i5"},
      {{{"SystemManufacturer", text_value("Acme")}}, std::nullopt},
      {{{"SystemManufacturer", text_value("Acme")}, {"SystemProductName", text_value(" \t ")}},
       std::nullopt},
  };
  for (const Case& item : cases) {
    set_machine_keys(nullptr, item.values);
    EXPECT_EQ(machine_model(), item.expected) << item.values.dump();
  }
}

TEST(FreeDisk, TheLocalFolderVolumeOrMinusOne) {
  TempHome home;
  // The folder is not created, and without it there is nothing to measure.
  EXPECT_EQ(free_disk_bytes(), -1);
  // The measured folder is the product folder under local_app_data_dir(), and free_disk_bytes does
  // not create it while answering -1.
  EXPECT_FALSE(
      std::filesystem::exists(*platform::local_app_data_dir() / state::product_identifier));
  std::filesystem::create_directories(*platform::local_app_data_dir() / state::product_identifier);
  std::int64_t free = free_disk_bytes();
  EXPECT_GT(free, 0);
  // free_bytes_for_user on the home root measures the same volume directly and serves as the
  // comparison figure.
  std::uint64_t direct = platform::free_bytes_for_user(home.root()).value();
  // Other programs write meanwhile; the same volume gives nearly the same figure.
  EXPECT_LT(std::llabs(free - static_cast<std::int64_t>(direct)), 1LL << 30);
  // With both variables unset the folder cannot be resolved at all, so -1 covers a path that is
  // unknown as well as one that is absent.
  platform::unset_environment("XDG_DATA_HOME");
  platform::unset_environment("HOME");
  EXPECT_EQ(free_disk_bytes(), -1);
}

// Traced from the cases: only an Enabled element inside Settings counts, and only the exact
// lower-case text "false" disables; "False", an Enabled in another section, or a Settings section
// without Enabled leave the task enabled, while an unclosed Settings still disables.
TEST(TaskDocument, OnlyTheSettingsSectionDecides) {
  EXPECT_TRUE(task_document_enabled("<Task><Actions/></Task>"));
  EXPECT_FALSE(task_document_enabled("<Settings><Enabled>false</Enabled></Settings>"));
  EXPECT_TRUE(task_document_enabled("<Settings><Enabled>true</Enabled></Settings>"));
  EXPECT_TRUE(task_document_enabled(
      "<Triggers><Enabled>false</Enabled></Triggers><Settings><Hidden>true</Hidden></Settings>"));
  EXPECT_TRUE(
      task_document_enabled("<Settings></Settings><Actions><Enabled>false</Enabled></Actions>"));
  EXPECT_FALSE(task_document_enabled("<Settings><Enabled>false</Enabled>"));  // unclosed
  EXPECT_TRUE(task_document_enabled("<Settings><Enabled>False</Enabled></Settings>"));
  // Builds UTF-16LE text: the FF FE byte-order mark, then each ASCII character followed by a zero
  // byte; the dangling "x" shows that a trailing odd byte is dropped rather than decoded.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("<a>"))
    utf16 += std::string{c, '\0'};
  utf16 += "x";  // an odd last byte
  EXPECT_EQ(decode_tool_output(utf16), "<a>");
  // Without a byte-order mark the output is read as UTF-8, and the invalid byte 0xFF becomes
  // U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(decode_tool_output("<a>\xFF"), "<a>\xEF\xBF\xBD");
}

// A stored task of the stand-in Task Scheduler, as "schtasks /Create" keeps it.
void store_task(bool enabled) {
  // The document carries only the Enabled flag and one action; the byte-order mark plus zero-byte
  // interleaving makes it UTF-16LE, which holds only because every character is ASCII.
  std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><Task><Settings><Enabled>" +
      std::string(enabled ? "true" : "false") +
      "</Enabled></Settings><Actions><Exec><Command>/bin/true</Command></Exec></Actions></Task>";
  std::string bytes = "\xFF\xFE";
  for (char c : document)
    bytes += std::string{c, '\0'};
  write_bytes(*platform::standin_state_dir() / "tasks" / (task_name + ".xml"), bytes);
}

void remove_task() {
  std::filesystem::remove(*platform::standin_state_dir() / "tasks" / (task_name + ".xml"));
}

// The recovery answer is cached process-wide, so it is forgotten before and after each test to
// keep one test's answer from being reused by the next; the fake clock lets tests step through the
// reuse window.
struct RecoveryTest : ::testing::Test {
  void SetUp() override { forget_recovery_check(); }
  void TearDown() override { forget_recovery_check(); }
  TempHome home;
  FakeClock clock;
};

TEST_F(RecoveryTest, MissingOrDisabledTaskIsFalseEnabledIsTrue) {
  EXPECT_EQ(watchdog_task_enabled(task_name), false);
  store_task(false);
  // Without forgetting, the earlier false answer would still be inside its reuse window and be
  // returned again.
  forget_recovery_check();
  EXPECT_EQ(watchdog_task_enabled(task_name), false);
  store_task(true);
  forget_recovery_check();
  EXPECT_EQ(watchdog_task_enabled(task_name), true);
}

// Traced on the fake clock: the answer cached at 0 ms is returned at 5000 and 9999 ms although the
// task file is gone, and at 10000 ms a new query finds it missing and answers false.
TEST_F(RecoveryTest, AnAnswerIsReusedForNineWholeSecondsThenAskedAgain) {
  store_task(true);
  EXPECT_EQ(watchdog_task_enabled(task_name), true);
  remove_task();
  clock.advance(std::chrono::milliseconds(5000));
  EXPECT_EQ(watchdog_task_enabled(task_name), true);  // the earlier answer, no new query
  clock.advance(std::chrono::milliseconds(4999));
  EXPECT_EQ(watchdog_task_enabled(task_name), true);
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(watchdog_task_enabled(task_name), false);
}

// Granting permission calls the registration callback and then queries again, despite the false
// answer already cached by the first call.
TEST_F(RecoveryTest, PermissionRegistersThenQueriesAfresh) {
  EXPECT_EQ(watchdog_task_enabled(task_name), false);
  int registrations = 0;
  RecoveryTask task{task_name, [&] {
                      ++registrations;
                      store_task(true);
                    }};
  EXPECT_TRUE(request_recovery_permission(task));  // within the reuse window all the same
  EXPECT_EQ(registrations, 1);
  // Nothing beside the player to register: the answer tells of the earlier task.
  remove_task();
  // A null callback registers nothing; the false answer shows the query ran afresh, since the
  // answer cached by the previous call was true.
  EXPECT_FALSE(request_recovery_permission({task_name, nullptr}));
}

// Members come in a fixed order and any nullopt member is omitted entirely, while freeDiskBytes is
// kept even at -1.
TEST(DeviceInfoJson, MembersInOrderUnknownOnesLeftOut) {
  DeviceInfo full{"0.2.0", "Windows 11 Pro 23H2 (build 22631.4602)", "Dell Inc. OptiPlex", 42, true,
                  true};
  EXPECT_EQ(
      device_info_json(full).dump(),
      R"x({"shellVersion":"0.2.0","windowsVersion":"Windows 11 Pro 23H2 (build 22631.4602)",)x"
      R"x("model":"Dell Inc. OptiPlex","freeDiskBytes":42,"canRecover":true,)x"
      R"x("canInstallUpdates":true})x");
  DeviceInfo bare{"0.2.0", std::nullopt, std::nullopt, -1, std::nullopt, true};
  EXPECT_EQ(device_info_json(bare).dump(),
            R"({"shellVersion":"0.2.0","freeDiskBytes":-1,"canInstallUpdates":true})");
}

// With no product folder free space is -1, and with no stored task recovery is false; the model is
// the product name alone since no manufacturer is set.
TEST(DeviceInfo, GathersTheFactsOfTheStandInMachine) {
  TempHome home;
  forget_recovery_check();
  set_machine_keys(
      {{"CurrentBuild", text_value("19045")}, {"ProductName", text_value("Windows 10 Pro")}},
      {{"SystemProductName", text_value("Box")}});
  DeviceInfo info = device_info("0.2.0", task_name);
  EXPECT_EQ(info.shell_version, "0.2.0");
  EXPECT_EQ(info.windows_version, "Windows 10 Pro (build 19045)");
  EXPECT_EQ(info.model, "Box");
  EXPECT_EQ(info.free_disk_bytes, -1);
  EXPECT_EQ(info.can_recover, false);
  EXPECT_TRUE(info.can_install_updates);
  // Forgotten again so the answer cached here does not reach later tests in the process.
  forget_recovery_check();
}

}  // namespace
}  // namespace zq::device
