// The device record: the UUID rule, the written bytes, the lenient reading, and deactivation's
// paths (removed, already gone, cannot be removed, no data directory).
#include <gtest/gtest.h>

#include "device/device_id.h"
#include "platform/environment.h"
#include "state/paths.h"
#include "support/fake_app.h"
#include "support/temp_home.h"

namespace zq::device {
namespace {

using test_support::FakeApp;
using test_support::read_bytes;
using test_support::TempHome;
using test_support::write_bytes;

// A lower-case 8-4-4-4-12 hexadecimal UUID, the only form validate_device_id accepts.
const std::string valid_id = "0f8e2c1a-9b3d-4e5f-a6b7-c8d9e0f1a2b3";

// Traced from the rejected cases: the whole string must match, so letter case, surrounding spaces
// or braces, a non-hex digit, or any change to the count or lengths of the five hyphen-separated
// groups all fail.
TEST(ValidateDeviceId, OnlyTheLowerCaseHyphenatedFormPasses) {
  EXPECT_TRUE(validate_device_id(valid_id));
  EXPECT_TRUE(validate_device_id("00000000-0000-0000-0000-000000000000"));
  const std::string rejected[] = {
      "0F8E2C1A-9B3D-4E5F-A6B7-C8D9E0F1A2B3",  // upper case
      " " + valid_id,
      valid_id + " ",
      "{" + valid_id + "}",
      "",
      valid_id + "-",                           // a sixth, empty group
      valid_id + "-0",                          // a sixth group
      "0f8e2c1g-9b3d-4e5f-a6b7-c8d9e0f1a2b3",   // not hexadecimal
      "0f8e2c1a9b3d4e5fa6b7c8d9e0f1a2b3",       // no hyphens
      "0f8e2c1a-9b3d-4e5f-a6b7c8d9e0f1a2b3",    // a hyphen missing
      "0f8e2c1a--9b3d-4e5f-a6b7-c8d9e0f1a2b3",  // a hyphen too many
      "0f8e2c1-a9b3d-4e5f-a6b7-c8d9e0f1a2b3",   // groups of the wrong lengths
      "0f8e2c1a-9b3d-4e5f-a6b7",
  };
  for (const std::string& text : rejected)
    EXPECT_FALSE(validate_device_id(text)) << text;
}

TEST(DeviceRecord, WrittenInThePrettyFormAndReadLeniently) {
  // The written form is two-space-indented JSON with a single member and no trailing newline; the
  // round-trip test compares file bytes against it.
  EXPECT_EQ(device_record_to_json(valid_id), "{\n  \"deviceId\": \"" + valid_id + "\"\n}");
  // Reading checks only that deviceId is a string, not that it is a UUID, and ignores other
  // members and surrounding whitespace.
  EXPECT_EQ(read_device_record(R"({"deviceId":"ABC","other":[1]})").value(), "ABC");
  EXPECT_EQ(read_device_record(" {\"deviceId\":\"x\"}\n").value(), "x");
  const char* unreadable[] = {R"({})",
                              R"({"deviceId":5})",
                              R"({"deviceId":"a","deviceId":"b"})",
                              R"({"deviceId":"a"} x)",
                              R"(["a"])",
                              "",
                              "null"};
  // Each of these fails with a non-empty message: a missing or non-string deviceId, a duplicated
  // key, trailing text, a non-object, empty input, or null.
  for (const char* text : unreadable) {
    Result<std::string> read = read_device_record(text);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_FALSE(read.error().empty());
  }
  EXPECT_NE(read_device_record("{}").error().find("deviceId"), std::string::npos);
}

// Reading with no record is success with nullopt, and the data directory is created along the way.
TEST(DeviceId, NoRecordIsNullAndTheDataDirectoryIsCreated) {
  TempHome home;
  ASSERT_FALSE(std::filesystem::exists(*state::data_dir()));
  Result<std::optional<std::string>> read = get_device_id();
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_FALSE(read.value().has_value());
  EXPECT_TRUE(std::filesystem::is_directory(*state::data_dir()));
}

TEST(DeviceId, SetThenGetRoundTripsAndRejectedIdsTouchNothing) {
  TempHome home;
  ASSERT_TRUE(set_device_id(valid_id).ok());
  const std::filesystem::path file = *state::data_dir() / "device.json";
  EXPECT_EQ(read_bytes(file), device_record_to_json(valid_id));
  EXPECT_EQ(get_device_id().value(), valid_id);

  // A refused id leaves the file as written before, which the read after the loop confirms.
  for (std::string bad : {std::string("0F8E2C1A-9B3D-4E5F-A6B7-C8D9E0F1A2B3"), std::string("")}) {
    Status refused = set_device_id(bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "deviceId must be a UUID");
  }
  EXPECT_EQ(get_device_id().value(), valid_id);
}

TEST(DeviceId, HandWrittenRecordsAreAnsweredAsTheyStand) {
  TempHome home;
  const std::filesystem::path file = *state::data_dir() / "device.json";
  // get_device_id returns whatever string the record holds, without validating it, and ignores
  // extra members such as pairedAt.
  write_bytes(file, R"({"deviceId": "UPPER-Case Id", "pairedAt": 1})");
  EXPECT_EQ(get_device_id().value(), "UPPER-Case Id");
  write_bytes(file, R"({"id": "x"})");
  EXPECT_FALSE(get_device_id().ok());
  // An unreadable record is simply replaced.
  ASSERT_TRUE(set_device_id(valid_id).ok());
  EXPECT_EQ(get_device_id().value(), valid_id);
  // Replacing the file with a directory makes reading fail with a message rather than report no
  // record.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  Result<std::optional<std::string>> folder = get_device_id();
  ASSERT_FALSE(folder.ok());
  EXPECT_FALSE(folder.error().empty());
}

// Unsetting XDG_CONFIG_HOME and HOME leaves no way to resolve the data directory, so reading,
// writing and deactivation all fail with "unknown path", and deactivation returns that failure
// without restarting.
TEST(DeviceId, WithoutAnyDataDirectoryEveryBodyAnswersTheResolutionFailure) {
  TempHome home;
  platform::unset_environment("XDG_CONFIG_HOME");
  platform::unset_environment("HOME");
  EXPECT_EQ(get_device_id().error(), "unknown path");
  EXPECT_EQ(set_device_id(valid_id).error(), "unknown path");
  FakeApp app;
  EXPECT_EQ(deactivate_device(app, {}, [] {}).text, "unknown path");
  EXPECT_EQ(app.restarts(), 0);
}

// Deactivation against a credentials module that records what it is asked.
struct DeactivateTest : ::testing::Test {
  // The credentials hand back a cache-clearing callback counted in cache_clears and a getter for
  // the channel file, which SetUp creates so that its removal can be checked.
  DashboardCredentials credentials() {
    return {[this] { ++cache_clears; }, [this] { return channel_file; }};
  }
  void SetUp() override {
    channel_file = *state::data_dir() / "channel.json";
    write_bytes(channel_file, "{}");
  }
  TempHome home;
  FakeApp app;
  std::filesystem::path channel_file;
  int cache_clears = 0;
  bool answered = false;
};

TEST_F(DeactivateTest, ForgetsEverythingLogsAnswersAndRestarts) {
  ASSERT_TRUE(set_device_id(valid_id).ok());
  // A successful deactivation ends by restarting, which FakeApp signals by throwing Restarted, so
  // the effects are checked after the throw.
  EXPECT_THROW((void)deactivate_device(app, credentials(), [&] { answered = true; }),
               FakeApp::Restarted);
  EXPECT_EQ(app.restarts(), 1);
  EXPECT_TRUE(answered);
  EXPECT_EQ(cache_clears, 1);
  EXPECT_FALSE(std::filesystem::exists(channel_file));
  EXPECT_FALSE(get_device_id().value().has_value());
  EXPECT_NE(read_bytes(*state::kiosk_log_path())
                .find("deactivated from the service menu - starting again unpaired"),
            std::string::npos);
}

// A missing record is not an error; the remaining steps still run.
TEST_F(DeactivateTest, WithoutARecordGoesOnAllTheSame) {
  EXPECT_THROW((void)deactivate_device(app, credentials(), [&] { answered = true; }),
               FakeApp::Restarted);
  EXPECT_EQ(cache_clears, 1);
  EXPECT_FALSE(std::filesystem::exists(channel_file));
  EXPECT_TRUE(answered);
}

TEST_F(DeactivateTest, RecordThatCannotBeRemovedChangesNothing) {
  const std::filesystem::path file = *state::data_dir() / "device.json";
  // Making device.json a non-empty directory means it cannot be removed; because nothing else
  // changes, the record's removal is attempted before the answer callback, the cache clear, the
  // channel file removal, logging and restart.
  std::filesystem::create_directories(file / "inside");
  Failure failure = deactivate_device(app, credentials(), [&] { answered = true; });
  EXPECT_TRUE(failure.text.starts_with("the device id could not be removed: ")) << failure.text;
  EXPECT_GT(failure.text.size(), std::string("the device id could not be removed: ").size());
  EXPECT_EQ(app.restarts(), 0);
  EXPECT_FALSE(answered);
  EXPECT_EQ(cache_clears, 0);
  EXPECT_TRUE(std::filesystem::exists(channel_file));
  EXPECT_FALSE(std::filesystem::exists(*state::kiosk_log_path()));
}

}  // namespace
}  // namespace zq::device
