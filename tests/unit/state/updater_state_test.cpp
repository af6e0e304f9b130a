/*
 * Tests loading, saving and parsing of the updater's state file and of the updating sentinel.
 * save_updater_state writes all eight members in a fixed order as JSON indented by two spaces.
 * load_updater_state creates the updates folder and falls back to the default UpdaterState on a
 * missing or invalid file, without rewriting that file. read_updater_state accepts an object with
 * any subset of the keys or an array of six to eight positional values, and any invalid member
 * makes the whole file read as the default.
 */
#include "state/updater_state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/fake_clock.h"
#include "support/temp_home.h"

namespace zq::state {
namespace {

namespace fs = std::filesystem;

// This is the serialized UpdaterState{}: null for each unset member, 0 attempts and an empty list.
const std::string default_form =
    "{\n"
    "  \"lastGoodVersion\": null,\n"
    "  \"lastGoodInstaller\": null,\n"
    "  \"lastGoodSha256\": null,\n"
    "  \"pendingVersion\": null,\n"
    "  \"lastResult\": null,\n"
    "  \"rolledBack\": null,\n"
    "  \"postUpdateAttempts\": 0,\n"
    "  \"poisonedVersions\": []\n"
    "}";

class UpdaterStateTest : public ::testing::Test {
 protected:
  test_support::TempHome home;
  // Both paths sit under the temporary home's updates folder.
  fs::path state_file = home.updates_dir() / "state.json";
  fs::path sentinel_file = home.updates_dir() / "updating.json";
};

TEST_F(UpdaterStateTest, MissingFileLoadsDefaultAndSavesTheEightLines) {
  // Loading with no file gives the default and also creates the folder that the later save needs.
  EXPECT_EQ(load_updater_state(), UpdaterState{});
  EXPECT_TRUE(fs::is_directory(home.updates_dir()));  // loading creates the folder
  ASSERT_TRUE(save_updater_state(UpdaterState{}));
  EXPECT_EQ(test_support::read_bytes(state_file), default_form);
}

TEST_F(UpdaterStateTest, FullStateWritesVersionsOnTheirOwnLines) {
  UpdaterState state;
  state.last_good_version = "0.1.9";
  // The backslashes here and the quotes in last_result must come out escaped.
  state.last_good_installer = "C:\\updates\\zandrelquove-player-0.1.9.exe";
  state.last_good_sha256 = std::string(64, 'a');
  state.pending_version = "0.2.0";
  state.last_result = "installed \"0.2.0\"";
  state.rolled_back = false;
  // The largest uint32_t checks that the attempt count is written in full.
  state.post_update_attempts = 4294967295u;
  state.poisoned_versions = {"0.1.8", "0.1.7"};
  ASSERT_TRUE(save_updater_state(state));
  EXPECT_EQ(test_support::read_bytes(state_file),
            "{\n"
            "  \"lastGoodVersion\": \"0.1.9\",\n"
            "  \"lastGoodInstaller\": \"C:\\\\updates\\\\zandrelquove-player-0.1.9.exe\",\n"
            "  \"lastGoodSha256\": \"" +
                std::string(64, 'a') +
                "\",\n"
                "  \"pendingVersion\": \"0.2.0\",\n"
                "  \"lastResult\": \"installed \\\"0.2.0\\\"\",\n"
                "  \"rolledBack\": false,\n"
                "  \"postUpdateAttempts\": 4294967295,\n"
                "  \"poisonedVersions\": [\n"
                "    \"0.1.8\",\n"
                "    \"0.1.7\"\n"
                "  ]\n"
                "}");
  // Loading back gives an equal state, so the written form round-trips.
  EXPECT_EQ(load_updater_state(), state);
  state.rolled_back = true;
  // serialize_updater_state gives the text without touching the file, which is used here to check
  // the true spelling.
  EXPECT_NE(serialize_updater_state(state).find("\"rolledBack\": true,"), std::string::npos);
}

TEST_F(UpdaterStateTest, ObjectAndArrayForms) {
  UpdaterState pending;
  pending.pending_version = "0.2.0";
  UpdaterState six;
  six.last_good_version = "1";
  six.last_result = "ok";
  six.rolled_back = true;
  UpdaterState eight = six;
  eight.post_update_attempts = 2;
  eight.poisoned_versions = {"0.1.0"};
  UpdaterState commented;
  commented.last_good_version = "0.1.0";
  commented.post_update_attempts = 1;

  struct Case {
    std::string_view text;
    UpdaterState state;
  };
  // In object form the listed keys set their members and unknown keys are skipped whatever they
  // hold. In array form six, seven or eight values fill the members in order. Every row that
  // expects UpdaterState{} is expected to read as the default.
  const Case cases[] = {
      {R"({"pendingVersion":"0.2.0"})", pending},
      {R"({"comment":{"any":[1,2.5,null]},"lastGoodVersion":"0.1.0","postUpdateAttempts":1})",
       commented},
      {R"(["1",null,null,null,"ok",true])", six},
      {R"(["1",null,null,null,"ok",true,2,["0.1.0"]])", eight},
      {R"(["1",null,null,null,"ok",true,2])",
       [&] {
         // Seven values leave poisonedVersions at its default.
         UpdaterState seven = six;
         seven.post_update_attempts = 2;
         return seven;
       }()},
      {" \r\n\t{}\n ", UpdaterState{}},
      // Each of these makes the whole file invalid.
      {R"({"postUpdateAttempts":-1,"pendingVersion":"0.2.0"})", UpdaterState{}},
      {R"({"postUpdateAttempts":1.5,"pendingVersion":"0.2.0"})", UpdaterState{}},
      {R"({"postUpdateAttempts":1e0,"pendingVersion":"0.2.0"})", UpdaterState{}},
      {R"({"postUpdateAttempts":null,"pendingVersion":"0.2.0"})", UpdaterState{}},
      {R"({"postUpdateAttempts":4294967296,"pendingVersion":"0.2.0"})", UpdaterState{}},
      {R"({"poisonedVersions":null,"pendingVersion":"0.2.0"})", UpdaterState{}},
      {R"({"poisonedVersions":["ok",1],"pendingVersion":"0.2.0"})", UpdaterState{}},
      {R"({"rolledBack":"yes","pendingVersion":"0.2.0"})", UpdaterState{}},
      {R"({"rolledBack":0,"pendingVersion":"0.2.0"})", UpdaterState{}},
      {R"({"lastResult":5,"pendingVersion":"0.2.0"})", UpdaterState{}},
      {R"({"pendingVersion":"0.2.0","pendingVersion":"0.2.0"})", UpdaterState{}},
      {R"({"PendingVersion":"0.2.0"})", UpdaterState{}},  // unknown key, skipped
      {R"({"pendingVersion":"0.2.0"} {})", UpdaterState{}},
      {R"({"pendingVersion":"0.2.0"}x)", UpdaterState{}},
      {R"(["1",null,null,null,"ok"])", UpdaterState{}},
      {R"(["1",null,null,null,"ok",true,2,[],9])", UpdaterState{}},
      {R"("0.2.0")", UpdaterState{}},
      {"", UpdaterState{}},
      {"{\"pendingVersion\":\"\xFF\"}", UpdaterState{}},
  };
  for (const Case& c : cases) {
    test_support::write_bytes(state_file, c.text);
    // The return value is compared with an UpdaterState directly, so a refused file shows up as
    // the default state rather than as an empty optional.
    EXPECT_EQ(read_updater_state(state_file), c.state) << c.text;
  }
}

TEST_F(UpdaterStateTest, ReadingNeverRepairsTheFile) {
  // After loading, broken content must still be in the file byte for byte.
  test_support::write_bytes(state_file, "{broken");
  EXPECT_EQ(load_updater_state(), UpdaterState{});
  EXPECT_EQ(test_support::read_bytes(state_file), "{broken");
}

TEST_F(UpdaterStateTest, SaveReportsPathAndWriteFailures) {
  fs::create_directories(home.data_dir());
  // A plain file stands where the updates folder should be, so the save cannot create its path.
  test_support::write_bytes(home.updates_dir(), "a file in place of the folder");
  Status saved = save_updater_state(UpdaterState{});
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
  // Removing that file frees the path for the second failure.
  fs::remove(home.updates_dir());
  // A non-empty folder now sits at the state file's own path.
  fs::create_directories(state_file / "occupied");  // the target cannot be replaced
  saved = save_updater_state(UpdaterState{});
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
  // After the failed save, loading still gives the default.
  EXPECT_EQ(load_updater_state(), UpdaterState{});
}

TEST_F(UpdaterStateTest, SentinelIsWrittenPrettyAndCleared) {
  test_support::FakeClock clock;
  // startedAtMs is taken from the fake clock, so it is 42.
  clock.set_now_ms(42);
  write_updating_sentinel("0.2.0");
  EXPECT_EQ(test_support::read_bytes(sentinel_file),
            "{\n  \"startedAtMs\": 42,\n  \"version\": \"0.2.0\"\n}");
  EXPECT_EQ(read_updating_sentinel(sentinel_file), (UpdatingSentinel{42, "0.2.0"}));
  clear_updating_sentinel();
  EXPECT_FALSE(fs::exists(sentinel_file));
  clear_updating_sentinel();  // nothing to delete: nothing happens
  EXPECT_FALSE(fs::exists(sentinel_file));
}

TEST_F(UpdaterStateTest, SentinelReaderNeedsBothKeys) {
  struct Case {
    std::string_view text;
    std::optional<UpdatingSentinel> sentinel;
  };
  // Both members are required, in an object or a two-element array; a negative time or a null
  // version is refused.
  const Case cases[] = {
      {R"({"startedAtMs":42,"version":"0.2.0"})", UpdatingSentinel{42, "0.2.0"}},
      {R"([42,"0.2.0"])", UpdatingSentinel{42, "0.2.0"}},
      {R"({"startedAtMs":42})", std::nullopt},
      {R"({"version":"0.2.0"})", std::nullopt},
      {R"({"startedAtMs":-42,"version":"0.2.0"})", std::nullopt},
      {R"({"startedAtMs":42,"version":null})", std::nullopt},
      {R"([42])", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_updating_sentinel(c.text), c.sentinel) << c.text;
}

TEST_F(UpdaterStateTest, WithoutDataDirectoryEverythingIsSilentOrDefault) {
  platform::unset_environment("XDG_CONFIG_HOME");
  platform::unset_environment("HOME");
  // Without HOME or XDG_CONFIG_HOME, loading gives the default and saving fails with the text
  // unknown path. The sentinel calls do nothing, so the config home stays empty.
  EXPECT_EQ(load_updater_state(), UpdaterState{});
  Status saved = save_updater_state(UpdaterState{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "unknown path");
  write_updating_sentinel("0.2.0");
  clear_updating_sentinel();
  EXPECT_TRUE(fs::is_empty(home.config_home()));
}

}  // namespace
}  // namespace zq::state
