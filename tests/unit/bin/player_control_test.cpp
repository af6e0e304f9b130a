/*
 * Checks the player-launch side of the supervisor. It covers the back-off curve for rapid
 * restarts, and how launch_player resolves, spawns and logs a player and counts restarts that come
 * within the start-up grace. It also covers how a sibling program beside the supervisor is found,
 * and how the liveness probes and end_player act on real processes. Launch tests run /bin/true
 * through the executable override variable and read watchdog.log from a temporary home, with a
 * fake clock so grace windows can be crossed exactly. Probe tests start a real sleep process and
 * always terminate and reap it.
 */
#include "bin/player_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "state/atomic_file.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"

namespace zq::bin {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// With interval 3 the pause doubles per rapid restart, from 6 (3×2) up to a ceiling of 60, and
// even the largest 32-bit count stays at 60.
TEST(Backoff, TableWithTheDefaultInterval) {
  const std::pair<std::uint32_t, std::uint64_t> rows[] = {
      {1, 6}, {2, 12}, {3, 24}, {4, 48}, {5, 60}, {6, 60}, {7, 60}, {4'294'967'295u, 60}};
  for (auto [rapid, pause] : rows)
    EXPECT_EQ(backoff_pause(rapid, 3), pause) << rapid;
}

// The ceiling of 60 never lowers a larger interval: 61 and UINT64_MAX come back unchanged, and an
// interval of 0 stays 0 at any count.
TEST(Backoff, EdgeIntervals) {
  for (std::uint32_t rapid : {1u, 3u, 6u, 100u}) {
    EXPECT_EQ(backoff_pause(rapid, 0), 0u);
    EXPECT_EQ(backoff_pause(rapid, 60), 60u);
    EXPECT_EQ(backoff_pause(rapid, 61), 61u);
    EXPECT_EQ(backoff_pause(rapid, UINT64_MAX), UINT64_MAX);  // no overflow
  }
  // Interval 7 traced: 7×4 = 28, 7×8 = 56, then 7×16 = 112 is capped to 60.
  EXPECT_EQ(backoff_pause(2, 7), 28u);
  EXPECT_EQ(backoff_pause(3, 7), 56u);
  EXPECT_EQ(backoff_pause(4, 7), 60u);
}

// Each test starts from the initial supervisor state with the override pointing at /bin/true. The
// destructor removes the override and reaps any child still held, so no process outlives the test.
class LaunchTest : public ::testing::Test {
 protected:
  LaunchTest() {
    platform::set_environment("ZANDRELQUOVE_WATCHDOG_PLAYER_EXE", "/bin/true");
    state = initial_supervisor_state();
  }
  ~LaunchTest() override {
    platform::unset_environment("ZANDRELQUOVE_WATCHDOG_PLAYER_EXE");
    if (state.child)
      (void)state.child->wait();
  }
  // Returns the whole log, or an empty string when watchdog.log has not been written yet.
  std::string log() {
    Result<std::string> text = platform::read_file(home.watchdog_dir() / "watchdog.log");
    return text.ok() ? text.value() : std::string();
  }
  // Waits on the previous child first, so no earlier /bin/true is left unreaped across repeated
  // launches.
  LaunchOutcome launch() {
    if (state.child)
      (void)state.child->wait();
    return launch_player(state, settings);
  }

  test_support::TempHome home;
  test_support::FakeClock clock;
  WatchdogSettings settings;
  SupervisorState state;
};

// The first launch is not a rapid restart and pauses for the plain interval of 3 s. Relaunching 3
// s and then 6 s later, both inside the start-up grace, counts restarts #1 and #2 and backs off 6
// s and 12 s, as backoff_pause gives.
TEST_F(LaunchTest, RapidRestartsBackOffAndLog) {
  LaunchOutcome first = launch();
  EXPECT_TRUE(first.executable_found);
  EXPECT_EQ(first.pause_seconds, 3u);
  ASSERT_TRUE(state.child.has_value());
  EXPECT_THAT(log(), HasSubstr("spawned player pid=" + std::to_string(state.child->process_id()) +
                               " (/bin/true)"));
  EXPECT_THAT(log(), ::testing::Not(HasSubstr("rapid restart")));

  clock.advance(std::chrono::seconds(3));
  EXPECT_EQ(launch().pause_seconds, 6u);
  EXPECT_THAT(log(), HasSubstr("rapid restart #1; backing off 6s"));
  clock.advance(std::chrono::seconds(6));
  EXPECT_EQ(launch().pause_seconds, 12u);
  EXPECT_THAT(log(), HasSubstr("rapid restart #2; backing off 12s"));
  EXPECT_EQ(state.rapid_restarts, 2u);
}

// A launch exactly startup_grace_ms after the last one is not rapid, so the pause is the plain
// interval. The earlier count of 4 is kept, so the next rapid launch one second later becomes #5
// and hits the 60 s ceiling.
TEST_F(LaunchTest, ALaunchAfterTheGraceKeepsTheCount) {
  launch();
  state.rapid_restarts = 4;
  clock.advance(std::chrono::milliseconds(settings.startup_grace_ms));
  EXPECT_EQ(launch().pause_seconds, 3u);
  EXPECT_EQ(state.rapid_restarts, 4u);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(launch().pause_seconds, 60u);
  EXPECT_EQ(state.rapid_restarts, 5u);
  EXPECT_THAT(log(), HasSubstr("rapid restart #5; backing off 60s"));
}

// With check_interval 0 the second launch is still counted as rapid, but the back-off is 0 s,
// matching backoff_pause(n, 0).
TEST_F(LaunchTest, ZeroIntervalBacksOffZeroSeconds) {
  settings.check_interval = 0;
  launch();
  EXPECT_EQ(launch().pause_seconds, 0u);
  EXPECT_THAT(log(), HasSubstr("rapid restart #1; backing off 0s"));
}

// With no grace window no relaunch falls within it, so the count stays 0 and the pause stays the
// interval.
TEST_F(LaunchTest, ZeroStartupGraceNeverBacksOff) {
  settings.startup_grace_ms = 0;
  launch();
  EXPECT_EQ(launch().pause_seconds, 3u);
  EXPECT_EQ(state.rapid_restarts, 0u);
}

// The override names a directory, which still counts as found. The spawn fails and is logged with
// the path, and no child is kept. last_launch still takes the clock's time, which has not moved.
TEST_F(LaunchTest, AFolderOverrideIsUsedAndTheStartFails) {
  platform::set_environment("ZANDRELQUOVE_WATCHDOG_PLAYER_EXE", home.root().string());
  const platform::Instant before = clock.monotonic_now();
  LaunchOutcome outcome = launch();
  EXPECT_TRUE(outcome.executable_found);
  EXPECT_FALSE(state.child.has_value());
  EXPECT_THAT(log(), HasSubstr("spawn failed (" + home.root().string() + "): "));
  ASSERT_TRUE(state.last_launch.has_value());  // a failed start still counts as a launch
  EXPECT_EQ(*state.last_launch, before);
}

// An override naming a missing file is passed over in favour of exePath from player.json, and the
// skipped path is not logged.
TEST_F(LaunchTest, AMissingOverrideIsPassedOverForPlayerInfo) {
  platform::set_environment("ZANDRELQUOVE_WATCHDOG_PLAYER_EXE", (home.root() / "nope").string());
  ASSERT_TRUE(platform::create_directories(home.watchdog_dir()).ok());
  ASSERT_TRUE(state::write_atomic(home.watchdog_dir() / "player.json",
                                  R"({"exePath":"/bin/true","imageName":"true","pid":null})")
                  .ok());
  EXPECT_EQ(resolve_player_exe(), fs::path("/bin/true"));
  EXPECT_THAT(log(), ::testing::Not(HasSubstr("nope")));
}

// No player.json yet reads as nullopt. A written record is parsed, and player_info_path points
// into the watchdog directory.
TEST_F(LaunchTest, PlayerInfoReadsTheRecord) {
  ASSERT_TRUE(platform::create_directories(home.watchdog_dir()).ok());
  EXPECT_EQ(read_player_info(), std::nullopt);
  ASSERT_TRUE(state::write_atomic(home.watchdog_dir() / "player.json",
                                  R"({"exePath":"/x/p","imageName":"p","pid":12,"startedAt":5})")
                  .ok());
  std::optional<state::PlayerInfo> info = read_player_info();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->pid, 12u);
  EXPECT_EQ(player_info_path(), home.watchdog_dir() / "player.json");
}

// Builds a program folder holding an executable named like the supervisor; find_sibling_program is
// given this path and must skip it.
class SiblingSearch : public ::testing::Test {
 protected:
  SiblingSearch() : folder(home.root() / "program") {
    fs::create_directories(folder);
    own = folder / "zandrelquove-watchdog";
    make(own, true);
  }
  // Creates an empty file, then sets mode 0755 or 0644, so only the execute bits decide whether it
  // counts as a program.
  void make(const fs::path& path, bool executable) {
    Result<platform::WritableFile> out = platform::create_or_truncate(path);
    ASSERT_TRUE(out.ok());
    fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644));
  }
  test_support::TempHome home;
  fs::path folder;
  fs::path own;
};

// Each candidate is made, searched for and removed before the next, so every case sees only the
// supervisor and itself. A match needs the execute bit, no extension and no leading dot. Its name
// also must not be uninstall in any letter case; uninstaller is a different name and is found.
TEST_F(SiblingSearch, EachCandidateAloneBesideTheSupervisor) {
  struct Case {
    std::string name;
    bool executable;
    bool found;
  };
  const Case cases[] = {
      {"zandrelquove_player", true, true},
      {"player", true, true},
      {"zandrelquove_player", false, false},  // no execute bit
      {"Uninstall", true, false},
      {"UNINSTALL", true, false},
      {"uNiNsTaLl", true, false},
      {"uninstaller", true, true},
      {"Player.EXE", true, false},
      {"player.exe", true, false},  // an extension: not this platform's program form
      {".exe", true, false},
      {".hidden", true, false},
      {"run.sh", true, false},
      {"notes.txt", false, false},
  };
  for (const Case& c : cases) {
    fs::path candidate = folder / c.name;
    make(candidate, c.executable);
    std::optional<fs::path> found = find_sibling_program(own);
    EXPECT_EQ(found, c.found ? std::optional<fs::path>(candidate) : std::nullopt) << c.name;
    fs::remove(candidate);
  }
}

// Among non-programs, names with extensions, a hidden name, an uninstall program and a
// subdirectory, the one plain executable is picked.
TEST_F(SiblingSearch, MixedFolderStartsTheOtherProgram) {
  make(folder / "Uninstall", true);
  make(folder / "Player.EXE", true);
  make(folder / ".exe", true);
  make(folder / "readme", false);
  fs::create_directories(folder / "resources");
  make(folder / "zandrelquove_player", true);
  EXPECT_EQ(find_sibling_program(own), folder / "zandrelquove_player");
}

// With only the supervisor present nothing is found. A link to an executable elsewhere is returned
// under the link's own path, while a dangling link is not returned.
TEST_F(SiblingSearch, LinksAreFollowedAndTheSupervisorItselfIsSkipped) {
  EXPECT_EQ(find_sibling_program(own), std::nullopt);
  make(home.root() / "real_player", true);
  fs::create_symlink(home.root() / "real_player", folder / "player");
  EXPECT_EQ(find_sibling_program(own), folder / "player");
  fs::remove(folder / "player");
  fs::create_symlink(home.root() / "missing", folder / "player");
  EXPECT_EQ(find_sibling_program(own), std::nullopt);
}

// A bare file name has no folder to search, and a missing folder gives no match rather than an
// error.
TEST_F(SiblingSearch, NoFolderNoMatch) {
  EXPECT_EQ(find_sibling_program("zandrelquove-watchdog"), std::nullopt);
  EXPECT_EQ(find_sibling_program(home.root() / "missing" / "zandrelquove-watchdog"), std::nullopt);
}

// Starts a real 30 s sleep for the probes; a constructor cannot use ASSERT, so a failed start
// aborts. The destructor terminates and reaps it even when a test has already done so.
class Probes : public ::testing::Test {
 protected:
  Probes() {
    platform::ProgramStart start;
    start.program = "/bin/sleep";
    start.arguments = {"30"};
    Result<platform::ChildProcess> started = platform::start_program(start);
    if (!started.ok())
      std::abort();
    child = std::move(started.value());
  }
  ~Probes() override {
    (void)child.terminate(1);
    (void)child.wait();
  }
  platform::ChildProcess child;
};

// An empty image name matches on pid alone, while a different image name makes the same live pid
// count as not running. After the process is reaped, both probes report it gone.
TEST_F(Probes, TasklistAnswersForRealProcesses) {
  const std::uint32_t pid = child.process_id();
  EXPECT_TRUE(pid_alive(pid));
  EXPECT_TRUE(process_alive("", pid));
  EXPECT_TRUE(process_alive("sleep", pid));
  EXPECT_FALSE(process_alive("zandrelquove_player", pid));
  (void)child.terminate(1);
  (void)child.wait();
  EXPECT_FALSE(pid_alive(pid));
  EXPECT_FALSE(process_alive("sleep", pid));
}

// An adopted target is ended by pid without going through state.child, so the fixture's own handle
// reaps the process and reads its exit status.
TEST_F(Probes, EndPlayerEndsAnAdoptedPlayerByPid) {
  SupervisorState state = initial_supervisor_state();
  end_player(state, Target{false, child.process_id(), "sleep"});
  Result<std::int32_t> code = child.wait();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(code.value(), static_cast<std::int32_t>(0xC0000009u));  // SIGKILL
}

// Ending the own child clears state.child, and the pid no longer answers as alive.
TEST_F(Probes, EndPlayerTerminatesTheOwnChildWithCodeOne) {
  SupervisorState state = initial_supervisor_state();
  state.child = std::move(child);
  const std::uint32_t pid = state.child->process_id();
  end_player(state, Target{true, pid, {}});
  EXPECT_FALSE(state.child.has_value());
  EXPECT_FALSE(pid_alive(pid));
}

}  // namespace
}  // namespace zq::bin
