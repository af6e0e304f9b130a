#include "bin/single_instance.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/process.h"
#include "state/atomic_file.h"
#include "support/temp_home.h"

namespace zq::bin {
namespace {

std::string lock_content(const test_support::TempHome& home) {
  Result<std::string> text = platform::read_file(home.watchdog_dir() / "watchdog.lock");
  return text.ok() ? text.value() : "<missing>";
}

void write_lock(const test_support::TempHome& home, const std::string& content) {
  ASSERT_TRUE(platform::create_directories(home.watchdog_dir()).ok());
  ASSERT_TRUE(state::write_atomic(home.watchdog_dir() / "watchdog.lock", content).ok());
}

platform::ChildProcess start_sleeper() {
  platform::ProgramStart start;
  start.program = "/bin/sleep";
  start.arguments = {"30"};
  Result<platform::ChildProcess> child = platform::start_program(start);
  if (!child.ok())
    std::abort();
  return std::move(child.value());
}

const std::string own_pid = std::to_string(platform::current_process_id());

TEST(SingleInstance, ClaimsWithTheBareProcessId) {
  test_support::TempHome home;
  EXPECT_EQ(check_single_instance(), std::nullopt);
  EXPECT_EQ(lock_content(home), own_pid);  // digits only: no sign, blank or line break
}

TEST(SingleInstance, ClaimsALockThatNamesNoLiveProcess) {
  platform::ChildProcess ended = start_sleeper();
  const std::string ended_pid = std::to_string(ended.process_id());
  ASSERT_TRUE(ended.terminate(1).ok());
  ASSERT_TRUE(ended.wait().ok());
  const std::string cases[] = {
      own_pid,                     // a reused id: this process itself
      ended_pid,                   // a supervisor that has gone
      "4294967296",                // not a 32-bit number
      "",                          // empty
      "abc",                       // not a number
      "-12",                       // a sign other than "+"
      std::string("\xff\xfe", 2),  // not UTF-8
  };
  for (const std::string& content : cases) {
    test_support::TempHome home;
    write_lock(home, content);
    EXPECT_EQ(check_single_instance(), std::nullopt) << content;
    EXPECT_EQ(lock_content(home), own_pid) << content;
  }
}

TEST(SingleInstance, AnyListedProcessCountsAsALiveSupervisor) {
  platform::ChildProcess other = start_sleeper();
  const std::uint32_t pid = other.process_id();
  const std::string digits = std::to_string(pid);
  for (const std::string& content :
       {digits, std::string(" \t") + digits + "\r\n", std::string("+") + digits}) {
    test_support::TempHome home;
    write_lock(home, content);
    EXPECT_EQ(check_single_instance(), std::optional<std::uint32_t>(pid)) << content;
    EXPECT_EQ(lock_content(home), content);  // left as it was
  }
  (void)other.terminate(1);
  (void)other.wait();
}

TEST(SingleInstance, NoDataDirectoryNoCheck) {
  test_support::TempHome home;
  platform::set_environment("XDG_CONFIG_HOME", "relative");
  platform::set_environment("HOME", "relative");
  EXPECT_EQ(check_single_instance(), std::nullopt);
  EXPECT_FALSE(platform::path_exists(home.watchdog_dir()));
}

}  // namespace
}  // namespace zq::bin
