/*
 * Tests where the program's state lives. Every path comes from either the roaming config folder
 * (XDG_CONFIG_HOME, else HOME/.config) or the local data folder (XDG_DATA_HOME, else
 * HOME/.local/share), under the same application folder name. The plain path functions only
 * compute, and they return no path when no base folder can be found. The ensure helpers and the
 * updater paths create the folder with its parents and report failure as text.
 */
#include "state/paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/environment.h"
#include "support/temp_home.h"

namespace zq::state {
namespace {

namespace fs = std::filesystem;

class PathsTest : public ::testing::Test {
 protected:
  test_support::TempHome home;
};

// Paths are computed without touching the disk: the data folder still does not exist after every
// path is asked for.
TEST_F(PathsTest, FollowTheRoamingFolderAndTouchNothing) {
  EXPECT_EQ(data_dir(), home.config_home() / "com.zandrelquove.player");
  EXPECT_EQ(watchdog_dir(), home.data_dir() / "watchdog");
  EXPECT_EQ(updates_dir(), home.data_dir() / "updates");
  EXPECT_EQ(recoveries_path(), home.watchdog_dir() / "recoveries.txt");
  EXPECT_EQ(last_crash_path(), home.watchdog_dir() / "last-crash.json");
  EXPECT_EQ(closed_flag_path(), home.watchdog_dir() / "closed.json");
  EXPECT_EQ(liveness_path(), home.watchdog_dir() / "liveness.json");
  EXPECT_EQ(kiosk_log_path(), home.watchdog_dir() / "kiosk.log");
  EXPECT_EQ(watchdog_log_path(), home.watchdog_dir() / "watchdog.log");
  EXPECT_FALSE(fs::exists(home.data_dir()));
}

TEST_F(PathsTest, EnsureHelpersCreateTheFolderWithItsParents) {
  // The helper creates watchdog with its missing parents and hands back the path; calling it again
  // on the existing folder also succeeds.
  Result<Path> watchdog = ensure_watchdog_dir();
  ASSERT_TRUE(watchdog) << watchdog.error();
  EXPECT_EQ(watchdog.value(), home.watchdog_dir());
  EXPECT_TRUE(fs::is_directory(home.watchdog_dir()));
  EXPECT_TRUE(ensure_watchdog_dir());  // an existing folder is success

  // Asking for the updater state path creates the updates folder but not the state file itself.
  Result<Path> state = updater_state_path();
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state.value(), home.updates_dir() / "state.json");
  EXPECT_TRUE(fs::is_directory(home.updates_dir()));
  EXPECT_FALSE(fs::exists(state.value()));
  Result<Path> sentinel = updating_sentinel_path();
  ASSERT_TRUE(sentinel);
  EXPECT_EQ(sentinel.value(), home.updates_dir() / "updating.json");
}

TEST_F(PathsTest, FileInPlaceOfTheFolderFailsWithTheSystemText) {
  fs::create_directories(home.data_dir());
  // Plain files take the names of both folders, so creating either folder must fail.
  std::ofstream(home.watchdog_dir()) << "not a folder";
  std::ofstream(home.updates_dir()) << "not a folder";
  Result<Path> watchdog = ensure_watchdog_dir();
  ASSERT_FALSE(watchdog);
  EXPECT_FALSE(watchdog.error().empty());
  // The plain path function is unaffected by the failure and still returns the path.
  EXPECT_EQ(watchdog_dir(), home.watchdog_dir());
  Result<Path> state = updater_state_path();
  ASSERT_FALSE(state);
  // The state path hands back the same error text as creating its folder, so a caller sees the
  // underlying system message.
  EXPECT_EQ(state.error(), ensure_updates_dir().error());
}

TEST_F(PathsTest, WithoutAnyRoamingFolderThereIsNoPath) {
  // With both variables unset there is no base folder, so the path functions return nothing and
  // every helper fails.
  platform::unset_environment("XDG_CONFIG_HOME");
  platform::unset_environment("HOME");
  EXPECT_EQ(data_dir(), std::nullopt);
  EXPECT_EQ(watchdog_dir(), std::nullopt);
  EXPECT_EQ(updates_dir(), std::nullopt);
  EXPECT_EQ(recoveries_path(), std::nullopt);
  EXPECT_EQ(closed_flag_path(), std::nullopt);
  ASSERT_FALSE(ensure_watchdog_dir());
  EXPECT_EQ(ensure_watchdog_dir().error(), "unknown path");
  EXPECT_EQ(ensure_updates_dir().error(), "unknown path");
  EXPECT_EQ(updater_state_path().error(), "unknown path");
  EXPECT_EQ(updating_sentinel_path().error(), "unknown path");
}

TEST_F(PathsTest, HomeFallbackWhenTheConfigVariableIsUnsetOrRelative) {
  platform::unset_environment("XDG_CONFIG_HOME");
  EXPECT_EQ(data_dir(), home.home() / ".config" / "com.zandrelquove.player");
  // A relative config variable is ignored just like an unset one, and the path falls back to
  // HOME/.config.
  platform::set_environment("XDG_CONFIG_HOME", "relative/config");
  EXPECT_EQ(data_dir(), home.home() / ".config" / "com.zandrelquove.player");
}

TEST_F(PathsTest, LocalDataFollowsTheLocalFolderAndTouchesNothing) {
  // The local folder is separate from the roaming one and is also computed without being created;
  // without HOME as well, there is none.
  EXPECT_EQ(local_data_dir(), home.data_home() / "com.zandrelquove.player");
  EXPECT_FALSE(fs::exists(home.data_home() / "com.zandrelquove.player"));
  platform::unset_environment("XDG_DATA_HOME");
  EXPECT_EQ(local_data_dir(), home.home() / ".local/share" / "com.zandrelquove.player");
  platform::unset_environment("HOME");
  EXPECT_EQ(local_data_dir(), std::nullopt);
}

}  // namespace
}  // namespace zq::state
