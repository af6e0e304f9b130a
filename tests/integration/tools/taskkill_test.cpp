#include "tools_fixture.h"

namespace zq::test_support {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class Taskkill : public ToolsFixture {};

// Both unsigned constants are above INT32_MAX, so the casts give the negative int32 values that
// wait() returns for these two endings.
constexpr std::int32_t kKilled = static_cast<std::int32_t>(0xC0000009u);      // SIGKILL
constexpr std::int32_t kAskedToEnd = static_cast<std::int32_t>(0xC000000Fu);  // SIGTERM

TEST_F(Taskkill, ForcedByPidThenNotFound) {
  platform::ChildProcess& child = start(helper_copy("zq-kill"));
  const std::string pid = std::to_string(child.process_id());
  platform::ToolOutput output = run("taskkill", {"/F", "/PID", pid});
  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(output.standard_output,
            "SUCCESS: The process with PID " + pid + " has been terminated.\n");
  Result<std::int32_t> code = child.wait();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(code.value(), kKilled);

  // A second forced kill of the same PID finds nothing: it exits with 128 and an error line
  // quoting the PID.
  platform::ToolOutput again = run("taskkill", {"/F", "/PID", pid});
  EXPECT_EQ(again.exit_code, 128);
  EXPECT_EQ(again.standard_error, "ERROR: The process \"" + pid + "\" not found.\n");
}

TEST_F(Taskkill, WithoutForceAsksTheProcessToEnd) {
  platform::ChildProcess& child = start(helper_copy("zq-kill"));
  platform::ToolOutput output = run("taskkill", {"/PID", std::to_string(child.process_id())});
  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(child.wait().value(), kAskedToEnd);
}

TEST_F(Taskkill, ByImageNameEndsEveryProcessOfThatName) {
  const std::filesystem::path program = helper_copy("zq-kill-all");
  // Both processes run one copy of the program and the spared process runs another, so /IM must
  // match the exact file name.
  platform::ChildProcess& first = start(program);
  platform::ChildProcess& second = start(program);
  platform::ChildProcess& other = start(helper_copy("zq-spared"));
  platform::ToolOutput output = run("taskkill", {"/F", "/IM", program.filename().string()});
  EXPECT_EQ(output.exit_code, 0);
  std::string ended = "\"";
  ended += program.filename().string();
  ended += "\" with PID ";
  ended += std::to_string(first.process_id());
  // Only the first PID's line is checked in the output; both deaths are checked through wait().
  EXPECT_THAT(output.standard_output, HasSubstr(ended));
  EXPECT_EQ(first.wait().value(), kKilled);
  EXPECT_EQ(second.wait().value(), kKilled);
  // poll() returning no exit code means the spared process is still running.
  Result<std::optional<std::int32_t>> spared = other.poll();
  ASSERT_TRUE(spared.ok());
  EXPECT_FALSE(spared.value().has_value());

  platform::ToolOutput none = run("taskkill", {"/F", "/IM", "no-such-image-anywhere"});
  EXPECT_EQ(none.exit_code, 128);
}

TEST_F(Taskkill, NeverSignalsAGroupOrEveryProcess) {
  // 4294967295 would be -1 (every process) and 0 this process group, were they passed on.
  platform::ChildProcess& bystander = start(helper_copy("zq-bystander"));
  // 4294967295 and 2147483648 both exceed the largest int32 (2147483647), so they are reported as
  // not found (128) instead of being passed on. 0 and 1 are refused as critical, with exit code 1.
  EXPECT_EQ(run("taskkill", {"/F", "/PID", "4294967295"}).exit_code, 128);
  EXPECT_EQ(run("taskkill", {"/F", "/PID", "2147483648"}).exit_code, 128);
  platform::ToolOutput zero = run("taskkill", {"/F", "/PID", "0"});
  EXPECT_EQ(zero.exit_code, 1);
  EXPECT_THAT(zero.standard_error, HasSubstr("critical system process"));
  EXPECT_EQ(run("taskkill", {"/F", "/PID", "1"}).exit_code, 1);
  Result<std::optional<std::int32_t>> alive = bystander.poll();
  ASSERT_TRUE(alive.ok());
  EXPECT_FALSE(alive.value().has_value());
}

TEST_F(Taskkill, BadArgumentsFailWithOne) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"/F"},
                                             {"/F", "/PID"},
                                             {"/F", "/IM"},
                                             {"/F", "/X", "1"},
                                             {"/PID", "1", "/IM", "x"}}) {
    platform::ToolOutput output = run("taskkill", args);
    EXPECT_EQ(output.exit_code, 1);
    EXPECT_THAT(output.standard_error, StartsWith("ERROR: "));
  }
  // A non-numeric PID counts as not found (128), unlike the malformed argument lists above (1).
  EXPECT_EQ(run("taskkill", {"/F", "/PID", "abc"}).exit_code, 128);
}

}  // namespace
}  // namespace zq::test_support
