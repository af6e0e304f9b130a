#include "bin/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>

#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/file_lock.h"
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

platform::ChildProcess start_sleeper(const std::filesystem::path& program = "/bin/sleep") {
  platform::ProgramStart start;
  start.program = program;
  start.arguments = {"30"};
  Result<platform::ChildProcess> child = platform::start_program(start);
  if (!child.ok())
    std::abort();
  return std::move(child.value());
}

const std::string own_pid = std::to_string(platform::current_process_id());

std::filesystem::path lock_path(const test_support::TempHome& home) {
  return home.watchdog_dir() / "watchdog.lock";
}

// Whether some other holder has the lock now (another handle counts, also in this process).
bool lock_is_taken(const test_support::TempHome& home) {
  Result<std::optional<platform::FileLock>> attempt = platform::try_lock_file(lock_path(home));
  return attempt.ok() && !attempt.value().has_value();
}

platform::FileLock take_lock(const test_support::TempHome& home) {
  Result<std::optional<platform::FileLock>> attempt = platform::try_lock_file(lock_path(home));
  if (!attempt.ok() || !attempt.value())
    std::abort();
  return std::move(*attempt.value());
}

TEST(SingleInstance, ClaimsWithTheBareProcessIdAndHoldsTheLockWhileTheClaimLives) {
  test_support::TempHome home;
  {
    InstanceCheck claimed = check_single_instance();
    EXPECT_EQ(claimed.other, std::nullopt);
    EXPECT_TRUE(claimed.lock.held());
    EXPECT_EQ(lock_content(home), own_pid);  // digits only: no sign, blank or line break
    EXPECT_TRUE(lock_is_taken(home));
  }
  EXPECT_FALSE(lock_is_taken(home));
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
      ended_pid + "999999999",     // longer than what replaces it
  };
  for (const std::string& content : cases) {
    test_support::TempHome home;
    write_lock(home, content);
    InstanceCheck claimed = check_single_instance();
    EXPECT_EQ(claimed.other, std::nullopt) << content;
    EXPECT_TRUE(claimed.lock.held()) << content;
    EXPECT_EQ(lock_content(home), own_pid) << content;
  }
}

// The lock is the truth: with the lock free, a listed process that the file names is a reused
// process id, unless it is itself a running supervisor (one of a build that could not lock the
// file).
TEST(SingleInstance, AListedProcessThatHoldsNoLockIsNoSupervisorUnlessItIsTheSupervisorProgram) {
  test_support::TempHome programs;
  const std::filesystem::path supervisor_program = programs.root() / "zandrelquove-watchdog";
  std::filesystem::copy_file("/bin/sleep", supervisor_program);
  platform::ChildProcess other_program = start_sleeper();
  platform::ChildProcess supervisor = start_sleeper(supervisor_program);
  struct Case {
    std::uint32_t named;
    bool is_supervisor;
  };
  for (const Case& c :
       {Case{other_program.process_id(), false}, Case{supervisor.process_id(), true}}) {
    const std::string digits = std::to_string(c.named);
    for (const std::string& content :
         {digits, std::string(" \t") + digits + "\r\n", std::string("+") + digits}) {
      test_support::TempHome home;
      write_lock(home, content);
      InstanceCheck check = check_single_instance();
      if (c.is_supervisor) {
        EXPECT_EQ(check.other, std::optional<std::uint32_t>(c.named)) << content;
        EXPECT_FALSE(check.lock.held()) << content;
        EXPECT_EQ(lock_content(home), content);  // left as it was
      } else {
        EXPECT_EQ(check.other, std::nullopt) << content;
        EXPECT_TRUE(check.lock.held()) << content;
        EXPECT_EQ(lock_content(home), own_pid) << content;
      }
    }
  }
  for (platform::ChildProcess* child : {&other_program, &supervisor}) {
    (void)child->terminate(1);
    (void)child->wait();
  }
}

// A FIFO in the lock file's place would block the read of the process id for good (the
// supervisor's own lock descriptor is its only writer). It is replaced by a regular file, which
// the supervisor then locks.
TEST(SingleInstance, AFifoInPlaceOfTheLockFileIsReplacedAndTheLockTaken) {
  test_support::TempHome home;
  ASSERT_TRUE(platform::create_directories(home.watchdog_dir()).ok());
  ASSERT_EQ(::mkfifo(lock_path(home).c_str(), 0600), 0);
  InstanceCheck claimed = check_single_instance();
  EXPECT_EQ(claimed.other, std::nullopt);
  EXPECT_TRUE(claimed.lock.held());
  EXPECT_TRUE(std::filesystem::is_regular_file(lock_path(home)));
  EXPECT_EQ(lock_content(home), own_pid);
  EXPECT_TRUE(lock_is_taken(home));
}

TEST(SingleInstance, ATakenLockKeepsTheSupervisorOutAndNamesItsHolder) {
  platform::ChildProcess holder_process = start_sleeper();
  const std::uint32_t holder = holder_process.process_id();
  test_support::TempHome home;
  ASSERT_TRUE(platform::create_directories(home.watchdog_dir()).ok());
  platform::FileLock held = take_lock(home);
  ASSERT_TRUE(held.replace_content(std::to_string(holder)).ok());

  InstanceCheck check = check_single_instance();
  EXPECT_EQ(check.other, std::optional<std::uint32_t>(holder));
  EXPECT_FALSE(check.lock.held());
  EXPECT_EQ(lock_content(home), std::to_string(holder));
  (void)holder_process.terminate(1);
  (void)holder_process.wait();
}

// The holder has taken the lock but not yet written its id: the file still names the supervisor
// before it, which has gone.
TEST(SingleInstance, WaitsForTheHolderOfATakenLockToNameItself) {
  platform::ChildProcess ended = start_sleeper();
  const std::string ended_pid = std::to_string(ended.process_id());
  ASSERT_TRUE(ended.terminate(1).ok());
  ASSERT_TRUE(ended.wait().ok());
  platform::ChildProcess holder_process = start_sleeper();
  const std::uint32_t holder = holder_process.process_id();
  test_support::TempHome home;
  write_lock(home, ended_pid);
  platform::FileLock held = take_lock(home);
  std::thread names_itself([&] {
    platform::sleep_for(std::chrono::milliseconds(300));
    (void)held.replace_content(std::to_string(holder));
  });
  const platform::Instant began = platform::monotonic_now();
  InstanceCheck check = check_single_instance();
  const platform::Duration waited = platform::monotonic_now() - began;
  names_itself.join();
  EXPECT_EQ(check.other, std::optional<std::uint32_t>(holder));
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  (void)holder_process.terminate(1);
  (void)holder_process.wait();
}

TEST(SingleInstance, ALockGivenBackDuringTheWaitIsClaimed) {
  test_support::TempHome home;
  ASSERT_TRUE(platform::create_directories(home.watchdog_dir()).ok());
  std::optional<platform::FileLock> held = take_lock(home);
  std::thread gives_up([&] {
    platform::sleep_for(std::chrono::milliseconds(300));
    held.reset();
  });
  InstanceCheck check = check_single_instance();
  gives_up.join();
  EXPECT_EQ(check.other, std::nullopt);
  EXPECT_TRUE(check.lock.held());
  EXPECT_EQ(lock_content(home), own_pid);
}

// Its write failed, say on a full disk: the file is empty, or still names the supervisor before
// it, which has gone and must not be named as the live one.
TEST(SingleInstance, AHolderThatNeverNamesItselfStillKeepsTheSupervisorOut) {
  platform::ChildProcess ended = start_sleeper();
  const std::string ended_pid = std::to_string(ended.process_id());
  ASSERT_TRUE(ended.terminate(1).ok());
  ASSERT_TRUE(ended.wait().ok());
  for (const std::string& content : {std::string(), ended_pid}) {
    test_support::TempHome home;
    write_lock(home, content);
    platform::FileLock held = take_lock(home);
    const platform::Instant began = platform::monotonic_now();
    InstanceCheck check = check_single_instance();
    EXPECT_EQ(check.other, std::optional<std::uint32_t>(0)) << content;
    EXPECT_FALSE(check.lock.held()) << content;
    EXPECT_GE(platform::monotonic_now() - began, holder_id_wait) << content;
    EXPECT_EQ(lock_content(home), content);
  }
}

// The supervisor starts the player: a player that inherited the lock would keep every later
// supervisor out after this one has gone.
TEST(SingleInstance, AStartedProgramDoesNotKeepTheLock) {
  test_support::TempHome home;
  std::optional<InstanceCheck> claimed = check_single_instance();
  ASSERT_TRUE(claimed->lock.held());
  platform::ChildProcess child = start_sleeper();
  claimed.reset();
  EXPECT_FALSE(lock_is_taken(home));
  (void)child.terminate(1);
  (void)child.wait();
}

TEST(SingleInstance, NoDataDirectoryNoCheck) {
  test_support::TempHome home;
  platform::set_environment("XDG_CONFIG_HOME", "relative");
  platform::set_environment("HOME", "relative");
  InstanceCheck check = check_single_instance();
  EXPECT_EQ(check.other, std::nullopt);
  EXPECT_FALSE(check.lock.held());
  EXPECT_FALSE(platform::path_exists(home.watchdog_dir()));
}

}  // namespace
}  // namespace zq::bin
