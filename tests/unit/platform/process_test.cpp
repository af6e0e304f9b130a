/*
 * Checks that the process id matches getpid and that the executable path is absolute, names a
 * regular file and ends in this test binary's own name.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace zq::platform {
namespace {

TEST(Process, IdAndExecutableAreThisProgram) {
  EXPECT_EQ(current_process_id(), static_cast<std::uint32_t>(::getpid()));
  Result<std::filesystem::path> executable = current_executable_path();
  ASSERT_TRUE(executable) << executable.error();
  EXPECT_TRUE(executable.value().is_absolute());
  EXPECT_EQ(executable.value().filename(), "platform_process_test");
  EXPECT_TRUE(std::filesystem::is_regular_file(executable.value()));
}

}  // namespace
}  // namespace zq::platform
