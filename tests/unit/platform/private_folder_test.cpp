/*
 * Checks that create_private_folder makes a new, empty folder under the given parent whose name
 * starts with the prefix. The folder must be owned by the caller with mode 0700 and differ on each
 * call. A missing parent must fail with the system's error text.
 */
#include "platform/private_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "support/temp_home.h"

namespace zq::platform {
namespace {

namespace fs = std::filesystem;

TEST(PrivateFolder, EachCallMakesANewFolderForItsOwnerAlone) {
  test_support::TempHome home;
  // Someone else's folder of the prefix alone, open to all, is never taken.
  const fs::path planted = home.tmp() / "zandrelquove-player-update-";
  fs::create_directories(planted);
  fs::permissions(planted, fs::perms::all, fs::perm_options::replace);
  std::set<fs::path> made;
  for (int i = 0; i < 20; ++i) {
    auto folder = create_private_folder(home.tmp(), "zandrelquove-player-update-");
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(folder.value().parent_path(), home.tmp());
    EXPECT_TRUE(folder.value().filename().string().starts_with("zandrelquove-player-update-"));
    EXPECT_NE(folder.value(), planted);
    struct stat status {};
    ASSERT_EQ(::stat(folder.value().c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // 07777 keeps the setuid, setgid and sticky bits too, so only exactly 0700 passes.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(status.st_uid, ::getuid());
    EXPECT_TRUE(fs::is_empty(folder.value()));
    made.insert(folder.value());
  }
  // Twenty distinct paths in the set show each call chose a new name.
  EXPECT_EQ(made.size(), 20u);
}

TEST(PrivateFolder, AMissingParentIsTheSystemsText) {
  test_support::TempHome home;
  auto folder = create_private_folder(home.root() / "missing", "x-");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "No such file or directory");
}

}  // namespace
}  // namespace zq::platform
