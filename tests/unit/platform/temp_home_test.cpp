/*
 * Checks TempHome, which for its lifetime points HOME, the XDG folders and TMPDIR into a fresh
 * root and gives the runtime folder owner-only mode. On destruction it removes the root and puts
 * every variable back as it was, set or unset; nested instances stack and unwind.
 */
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/environment.h"

namespace zq::test_support {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> variable(const char* name) {
  return platform::read_environment_bytes(name);
}

TEST(TempHome, PointsEveryFolderIntoAFreshRootAndRestoresAfterwards) {
  const auto before_home = variable("HOME");
  platform::set_environment("XDG_RUNTIME_DIR", "/previous/runtime");
  // XDG_STATE_HOME starts unset and must be unset again afterwards, not set to an empty value.
  platform::unset_environment("XDG_STATE_HOME");
  fs::path root;
  {
    TempHome home;
    root = home.root();
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_TRUE(fs::is_empty(home.home()));
    EXPECT_EQ(variable("HOME"), home.home().string());
    EXPECT_EQ(variable("XDG_CONFIG_HOME"), home.config_home().string());
    EXPECT_EQ(variable("XDG_STATE_HOME"), home.state_home().string());
    EXPECT_EQ(variable("XDG_DATA_HOME"), home.data_home().string());
    EXPECT_EQ(variable("XDG_RUNTIME_DIR"), home.runtime_dir().string());
    EXPECT_EQ(variable("TMPDIR"), home.tmp().string());
    EXPECT_EQ(fs::status(home.runtime_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(home.data_dir(), home.config_home() / "com.zandrelquove.player");
    fs::create_directories(home.watchdog_dir() / "deep");
    std::ofstream(home.watchdog_dir() / "deep" / "file") << "x";
    // A read-only folder with a file inside checks that removing the root still succeeds.
    fs::permissions(home.watchdog_dir() / "deep", fs::perms::owner_read | fs::perms::owner_exec);
  }
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(variable("HOME"), before_home);
  EXPECT_EQ(variable("XDG_RUNTIME_DIR"), "/previous/runtime");
  EXPECT_EQ(variable("XDG_STATE_HOME"), std::nullopt);
}

TEST(TempHome, NestedHomesAreDistinctAndUnwindInOrder) {
  TempHome outer;
  {
    TempHome inner;
    EXPECT_NE(inner.root(), outer.root());
    // The inner root lies under the outer home's temporary folder, since TMPDIR already points
    // there.
    EXPECT_TRUE(inner.root().string().starts_with(outer.tmp().string()));
    EXPECT_EQ(variable("XDG_CONFIG_HOME"), inner.config_home().string());
  }
  EXPECT_EQ(variable("XDG_CONFIG_HOME"), outer.config_home().string());
}

}  // namespace
}  // namespace zq::test_support
