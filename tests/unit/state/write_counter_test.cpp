// The write counter belongs to the process: this program makes no other write before these.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/process.h"
#include "state/atomic_file.h"
#include "support/temp_home.h"

namespace zq::state {
namespace {

namespace fs = std::filesystem;

TEST(WriteCounter, FirstCallUsesZeroAndAFailedCallStillUsesItsNumber) {
  test_support::TempHome home;
  const std::uint32_t pid = platform::current_process_id();
  // A folder where a call's temporary file would go makes exactly that call fail.
  const fs::path first = home.root() / "first.json";
  const fs::path second = home.root() / "second.json";
  fs::create_directory(temporary_path(first, pid, 0));
  fs::create_directory(temporary_path(second, pid, 1));

  EXPECT_FALSE(write_atomic(first, "a"));   // number 0
  EXPECT_FALSE(write_atomic(second, "b"));  // number 1, after a failure
  ASSERT_TRUE(write_atomic(second, "c"));   // number 2
  EXPECT_FALSE(fs::exists(first));
  std::ifstream written(second);
  std::string content;
  written >> content;
  EXPECT_EQ(content, "c");
  // The occupied names are untouched: a failure deletes only a file of its own.
  EXPECT_TRUE(fs::is_directory(temporary_path(first, pid, 0)));
}

}  // namespace
}  // namespace zq::state
