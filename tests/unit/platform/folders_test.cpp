/*
 * Checks where the folder functions point. The XDG variables set by TempHome are taken as they
 * are. An unset, empty or relative one falls back to a folder under HOME. Nothing is returned
 * without an absolute HOME, and the temporary folder falls back to /tmp.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "support/temp_home.h"

namespace zq::platform {
namespace {

class FoldersTest : public ::testing::Test {
 protected:
  test_support::TempHome home;
};

TEST_F(FoldersTest, XdgVariablesWin) {
  EXPECT_EQ(roaming_app_data_dir(), home.config_home());
  EXPECT_EQ(local_app_data_dir(), home.data_home());
  EXPECT_EQ(temp_dir(), home.tmp());
  // The state folder is the program's own subfolder of the state home, unlike the other two.
  EXPECT_EQ(standin_state_dir(), home.state_home() / "zandrelquove-desktop");
}

TEST_F(FoldersTest, HomeFallbacksWhenUnsetEmptyOrRelative) {
  unset_environment("XDG_CONFIG_HOME");
  set_environment("XDG_DATA_HOME", "");
  set_environment("XDG_STATE_HOME", "relative/state");
  EXPECT_EQ(roaming_app_data_dir(), home.home() / ".config");
  EXPECT_EQ(local_app_data_dir(), home.home() / ".local/share");
  EXPECT_EQ(standin_state_dir(), home.home() / ".local/state" / "zandrelquove-desktop");
}

TEST_F(FoldersTest, NothingWithoutAnAbsoluteHome) {
  for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
    unset_environment(variable);
  }
  // Each pass tries one unusable setting: an empty HOME, a relative HOME, and for the last value
  // an empty HOME together with a non-UTF-8 XDG_CONFIG_HOME.
  for (const char* value : {"", "relative/home", "/bad\xFF"}) {
    if (*value == '/') {
      set_environment("XDG_CONFIG_HOME", value);  // not Unicode: ignored like a missing one
    }
    set_environment("HOME", value[0] == '/' ? "" : value);
    EXPECT_EQ(roaming_app_data_dir(), std::nullopt) << value;
    EXPECT_EQ(local_app_data_dir(), std::nullopt) << value;
    EXPECT_EQ(standin_state_dir(), std::nullopt) << value;
  }
  unset_environment("HOME");
  EXPECT_EQ(roaming_app_data_dir(), std::nullopt);
}

TEST_F(FoldersTest, TempFolderFallsBackToTmp) {
  unset_environment("TMPDIR");
  EXPECT_EQ(temp_dir(), "/tmp");
  set_environment("TMPDIR", "");
  EXPECT_EQ(temp_dir(), "/tmp");
}

}  // namespace
}  // namespace zq::platform
