#include "bin/watchdog_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"

namespace zq::bin {
namespace {

TEST(WatchdogLog, BracketedLineToTheErrorOutputAndTheFile) {
  test_support::TempHome home;
  test_support::FakeClock clock;
  clock.set_now_ms(1'700'000'000'123);
  ::testing::internal::CaptureStderr();
  watchdog_log("zandrelquove-watchdog started");
  clock.set_now_ms(1'700'000'000'456);
  watchdog_log("player exited (code 0)");
  // The player's path comes from a file that anything with the user's rights can write: a line
  // break in it must not forge a line of its own.
  watchdog_log("spawned player pid=7 (/opt/x\n[1797000000000] player hung\r)");
  const std::string error_output = ::testing::internal::GetCapturedStderr();

  const std::string expected =
      "[1700000000123] zandrelquove-watchdog started\n[1700000000456] player exited (code 0)\n"
      "[1700000000456] spawned player pid=7 (/opt/x\\n[1797000000000] player hung\\r)\n";
  EXPECT_EQ(error_output, expected);
  Result<std::string> file = platform::read_file(home.watchdog_dir() / "watchdog.log");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file.value(), expected);
}

TEST(WatchdogLog, CutsAnOversizedLogBeforeAppending) {
  test_support::TempHome home;
  test_support::FakeClock clock;
  clock.set_now_ms(5);
  ASSERT_TRUE(platform::create_directories(home.watchdog_dir()).ok());
  const std::filesystem::path log = home.watchdog_dir() / "watchdog.log";
  // 262,145 bytes: one over the limit; the cut keeps what follows the first line feed at or
  // after the middle.
  std::string content(131'072, 'a');
  content += "\nkept line\n";
  content += std::string(262'145 - content.size(), 'b');
  {
    Result<platform::WritableFile> out = platform::create_or_truncate(log);
    ASSERT_TRUE(out.ok());
    ASSERT_TRUE(platform::write_all(out.value(), content).ok());
  }
  ::testing::internal::CaptureStderr();
  watchdog_log("after");
  (void)::testing::internal::GetCapturedStderr();
  Result<std::string> file = platform::read_file(log);
  ASSERT_TRUE(file.ok());
  EXPECT_THAT(file.value(), ::testing::StartsWith("kept line\nbbb"));
  EXPECT_THAT(file.value(), ::testing::EndsWith("b[5] after\n"));
}

TEST(WatchdogLog, WithoutDataDirectoryOnlyTheErrorOutput) {
  test_support::TempHome home;
  test_support::FakeClock clock;
  clock.set_now_ms(9);
  platform::set_environment("XDG_CONFIG_HOME", "relative");
  platform::set_environment("HOME", "relative");
  ::testing::internal::CaptureStderr();
  watchdog_log("alone");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[9] alone\n");
  EXPECT_FALSE(platform::path_exists(home.watchdog_dir()));
}

}  // namespace
}  // namespace zq::bin
