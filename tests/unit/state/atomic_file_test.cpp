/*
 * Tests temporary_path, which names the sibling file used before a replace, and write_atomic,
 * which replaces a file as a whole. The write tests check exact bytes, including NUL and empty
 * content. They also check failures that leave nothing behind, and whole-file results when several
 * threads write at once. After each test, leftovers scans the folder for any temporary file that
 * was not cleaned up.
 */
#include "state/atomic_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_home.h"

namespace zq::state {
namespace {

namespace fs = std::filesystem;

// Every name in the folder (recursively) that looks like a temporary sibling of `name`.
std::vector<std::string> leftovers(const fs::path& folder, const std::string& name) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string file = entry.path().filename().string();
    // Matches the ".<name>.tmp." prefix that the temporary_path cases produce.
    if (file.starts_with("." + name + ".tmp."))
      found.push_back(file);
  }
  return found;
}

class WriteAtomicTest : public ::testing::Test {
 protected:
  test_support::TempHome home;
  fs::path folder = home.root() / "files";
  void SetUp() override { fs::create_directories(folder); }
};

TEST(TemporaryPath, NamesTheSiblingFromTargetProcessAndNumber) {
  struct Case {
    fs::path target;
    fs::path temporary;
  };
  // The pattern is "." + file name + ".tmp." + process + "." + number, in the target's folder. A
  // target with no usable file name, such as a trailing slash or "..", falls back to "state". A
  // byte that is not UTF-8 is replaced by the U+FFFD bytes.
  const Case cases[] = {
      {"/data/watchdog/liveness.json", "/data/watchdog/.liveness.json.tmp.4242.17"},
      {"relative.txt", ".relative.txt.tmp.4242.17"},
      {"/data/folder/", "/data/folder/.state.tmp.4242.17"},
      {"/data/..", "/data/.state.tmp.4242.17"},
      {"/data/bad\xFFname", "/data/.bad\xEF\xBF\xBDname.tmp.4242.17"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(temporary_path(c.target, 4242, 17), c.temporary);
  // The largest 64-bit number is written out in full decimal.
  EXPECT_EQ(temporary_path("/x/a", 1, 18446744073709551615ull), "/x/.a.tmp.1.18446744073709551615");
}

TEST_F(WriteAtomicTest, CreatesAndReplacesWithExactlyTheBytes) {
  const fs::path target = folder / "state.json";
  // Writing a longer content first shows that the shorter one after it leaves none of the old
  // tail.
  ASSERT_TRUE(write_atomic(target, "first, longer content"));
  EXPECT_EQ(test_support::read_bytes(target), "first, longer content");
  ASSERT_TRUE(write_atomic(target, std::string("sec\0nd", 6)));
  EXPECT_EQ(test_support::read_bytes(target), std::string("sec\0nd", 6));
  // Empty content still leaves a zero-byte file rather than removing it.
  ASSERT_TRUE(write_atomic(target, ""));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_TRUE(leftovers(folder, "state.json").empty());
}

TEST_F(WriteAtomicTest, MissingFolderFailsAndCreatesNothing) {
  const fs::path target = folder / "missing" / "state.json";
  Status written = write_atomic(target, "x");
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().empty());
  // A failed write must not create the parent folder it needed.
  EXPECT_FALSE(fs::exists(folder / "missing"));
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(WriteAtomicTest, FailedReplaceLeavesTargetAndNoTemporaryFile) {
  // A folder with content cannot be replaced by a file.
  const fs::path target = folder / "occupied";
  // Because the target is a non-empty directory, the final replace fails after the temporary file
  // is written, so that file must be removed.
  fs::create_directories(target / "inside");
  Status written = write_atomic(target, "new");
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().empty());
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_TRUE(leftovers(folder, "occupied").empty());
}

TEST_F(WriteAtomicTest, ConcurrentWritersEachReplaceTheFileWhole) {
  const fs::path target = folder / "shared.txt";
  std::vector<std::thread> writers;
  for (int writer = 0; writer < 8; ++writer) {
    writers.emplace_back([&, writer] {
      // Each writer has its own letter and length, for example writer 2 writes 1002 copies of 'c'.
      const std::string content(1000 + writer, static_cast<char>('a' + writer));
      for (int round = 0; round < 20; ++round)
        ASSERT_TRUE(write_atomic(target, content));
    });
  }
  for (std::thread& writer : writers)
    writer.join();
  const std::string content = test_support::read_bytes(target);
  ASSERT_GE(content.size(), 1000u);
  // Uniform letters together with the matching length prove that the file came whole from a single
  // writer.
  EXPECT_EQ(content, std::string(content.size(), content.front()));
  EXPECT_EQ(content.size(), 1000u + static_cast<std::size_t>(content.front() - 'a'));
  EXPECT_TRUE(leftovers(folder, "shared.txt").empty());
}

}  // namespace
}  // namespace zq::state
