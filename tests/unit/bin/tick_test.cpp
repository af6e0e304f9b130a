/*
 * Drives supervision_tick one call at a time against a temporary home and a fake clock, with a
 * FakeActions object standing in for the process, launch and desktop calls. Tests write the
 * records a tick reads (close flag, liveness, player info, update sentinel, page-restart stamp).
 * They then check what the tick did: launches, ended targets, tasklist probes, log lines, the
 * recovery counter and the last-crash record. Real child processes are used only as the own child,
 * whose exit code the tick reads. The pure helpers decide_verdict and player_exit_message are
 * checked directly.
 */
#include "bin/tick.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "integration/supervisor/file_reading.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "state/atomic_file.h"
#include "state/closed_flag.h"
#include "state/liveness.h"
#include "state/player_info.h"
#include "state/recovery.h"
#include "state/updater_state.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"

namespace zq::bin {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::HasSubstr;

// Records every call instead of acting. process_alive answers from running. end_player hands an
// own child to the real bin::end_player, so state.child is cleared, but only drops an adopted pid
// from running. launch_player just stamps last_launch, which starts a new start-up grace.
class FakeActions final : public SupervisorActions {
 public:
  std::optional<std::int64_t> logon_time;
  std::set<std::uint32_t> running;  // pids that `tasklist` would list
  // Each image name and pid asked about, in order, so tests can check which pids the tick looked
  // up and with what name.
  std::vector<std::pair<std::string, std::uint32_t>> probes;
  std::vector<Target> ended;
  int launches = 0;
  int taskbar_shows = 0;
  // When false, each launch reports that no executable was found.
  bool executable_found = true;

  std::optional<std::int64_t> session_logon_time() override { return logon_time; }
  void show_taskbars() override { ++taskbar_shows; }
  bool process_alive(std::string_view image_name, std::uint32_t pid) override {
    probes.emplace_back(std::string(image_name), pid);
    return running.count(pid) > 0;
  }
  void end_player(SupervisorState& state, const Target& target) override {
    ended.push_back(target);
    if (target.own_child) {
      bin::end_player(state, target);
    } else {
      running.erase(target.pid);
    }
  }
  LaunchOutcome launch_player(SupervisorState& state, const WatchdogSettings& settings) override {
    ++launches;
    state.last_launch = platform::monotonic_now();
    return {settings.check_interval, executable_found};
  }
};

// Runs the first argument as an sh -c script; a helper outside a test body cannot use ASSERT, so a
// failed start aborts.
platform::ChildProcess start(std::vector<std::string> arguments) {
  platform::ProgramStart program;
  program.program = "/bin/sh";
  program.arguments = {"-c"};
  program.arguments.insert(program.arguments.end(), arguments.begin(), arguments.end());
  Result<platform::ChildProcess> child = platform::start_program(program);
  if (!child.ok())
    std::abort();
  return std::move(child.value());
}

// Returns a child that has already exited with the given code and been waited on, so the next tick
// finds an ended own child.
platform::ChildProcess ended_child(int code) {
  platform::ChildProcess child = start({"exit " + std::to_string(code)});
  if (!child.wait().ok())
    std::abort();
  return child;
}

class TickTest : public ::testing::Test {
 protected:
  TickTest() {
    clock.set_now_ms(kStart);
    (void)platform::create_directories(home.watchdog_dir());
    (void)platform::create_directories(home.updates_dir());
    state = initial_supervisor_state();
  }

  // A fixed wall-clock start in milliseconds; test times are written as offsets from it.
  static constexpr std::uint64_t kStart = 1'800'000'000'000;

  // Moves both clocks on, as real time would between ticks.
  void pass(milliseconds time) { clock.advance(time); }
  // Moves past the start-up grace counted from the fixture's start, so the next tick gives
  // verdicts.
  void past_startup_grace() { pass(milliseconds(settings.startup_grace_ms)); }

  // Returns the pause the tick asks for before the next one.
  std::uint64_t tick() { return supervision_tick(state, settings, actions); }

  void write(const std::filesystem::path& path, const std::string& text) {
    ASSERT_TRUE(state::write_atomic(path, text).ok());
  }
  void write_closed_flag(std::uint64_t closed_at, std::optional<std::int64_t> logon_time) {
    write(home.watchdog_dir() / "closed.json",
          state::serialize_closed_flag({closed_at, logon_time}));
  }
  void write_liveness(std::uint32_t pid, std::uint64_t ts) {
    write(home.watchdog_dir() / "liveness.json", state::serialize_liveness_record({pid, ts}));
  }
  // Writes player.json with an exePath under /opt/zq and the given image name.
  void write_player_info(std::optional<std::uint32_t> pid, std::optional<std::uint64_t> started,
                         std::string image = "zandrelquove_player") {
    write(home.watchdog_dir() / "player.json",
          state::serialize_player_info({"/opt/zq/" + image, image, pid, started}));
  }
  void write_sentinel(std::uint64_t started_at_ms) {
    write(home.updates_dir() / "updating.json",
          state::serialize_updating_sentinel({started_at_ms, "0.3.0"}));
  }

  std::string log() { return test_support::text_or_empty(home.watchdog_dir() / "watchdog.log"); }
  std::size_t log_count(const std::string& message) {
    return test_support::occurrences(log(), message);
  }
  std::uint64_t recoveries() { return state::read_counter(home.watchdog_dir() / "recoveries.txt"); }
  std::optional<state::LastCrash> last_crash() {
    return state::read_last_crash(home.watchdog_dir() / "last-crash.json");
  }
  bool closed_flag_exists() { return platform::path_exists(home.watchdog_dir() / "closed.json"); }

  test_support::TempHome home;
  test_support::FakeClock clock;
  WatchdogSettings settings;
  SupervisorState state;
  FakeActions actions;
};

// Hands-off always means healthy, and so does overdue once launched. Overdue but not launched is
// healthy only while the process is alive. With no sentinel a dead process is gone, and a live one
// is hung unless its liveness is ok.
TEST(VerdictTable, RowByRow) {
  struct Row {
    SentinelState sentinel;
    bool alive, ok;
    Verdict verdict;
  };
  const Row rows[] = {
      {SentinelState::hands_off, false, false, Verdict::healthy},
      {SentinelState::hands_off, true, false, Verdict::healthy},
      {SentinelState::hands_off, false, true, Verdict::healthy},
      {SentinelState::overdue_launched, true, false, Verdict::healthy},
      {SentinelState::overdue_not_launched, true, false, Verdict::healthy},
      {SentinelState::overdue_not_launched, true, true, Verdict::healthy},
      {SentinelState::overdue_launched, false, false, Verdict::healthy},
      {SentinelState::overdue_launched, false, true, Verdict::healthy},
      {SentinelState::overdue_not_launched, false, false, Verdict::gone_after_update_grace},
      {SentinelState::overdue_not_launched, false, true, Verdict::gone_after_update_grace},
      {SentinelState::none, false, false, Verdict::gone},
      {SentinelState::none, false, true, Verdict::gone},
      {SentinelState::none, true, false, Verdict::hung},
      {SentinelState::none, true, true, Verdict::healthy},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(decide_verdict(row.sentinel, row.alive, row.ok), row.verdict)
        << static_cast<int>(row.sentinel) << " " << row.alive << " " << row.ok;
  }
}

// Non-negative codes are written in decimal. Negative statuses are written as their unsigned
// 32-bit value in 8-digit lowercase hex, so -1 becomes 0xffffffff.
TEST(PlayerExitMessage, CodesAndNegativeStatuses) {
  EXPECT_EQ(player_exit_message(0), "player exited (code 0)");
  EXPECT_EQ(player_exit_message(3), "player exited (code 3)");
  EXPECT_EQ(player_exit_message(1), "player exited (code 1)");
  EXPECT_EQ(player_exit_message(static_cast<std::int32_t>(0xC0000005u)),
            "player exited (0xc0000005)");
  EXPECT_EQ(player_exit_message(-1), "player exited (0xffffffff)");
  EXPECT_EQ(player_exit_message(INT32_MIN), "player exited (0x80000000)");
  EXPECT_EQ(player_exit_message(INT32_MAX), "player exited (code 2147483647)");
}

// With no records and no child, the tick launches at once and returns the check interval.
TEST_F(TickTest, FirstTickWithoutAPlayerLaunches) {
  EXPECT_EQ(tick(), settings.check_interval);
  EXPECT_EQ(actions.launches, 1);
  EXPECT_TRUE(actions.probes.empty());  // no records: nothing to ask `tasklist` about
}

// A flag with no logon time stands down for 43,200,000 ms (12 h) from closedAt, even though the
// session's logon time is known. The stand-down is logged and the taskbars shown only once across
// two ticks. At exactly 12 h the flag is deleted and the player is launched in the same tick.
TEST_F(TickTest, CloseFlagWithoutLogonTimeStandsDownForTwelveHours) {
  actions.logon_time = 133'000'000'000'000'000;  // available, but the flag has none
  write_closed_flag(kStart, std::nullopt);
  pass(milliseconds(43'200'000 - 60'000));  // 11 h 59 min
  EXPECT_EQ(tick(), settings.check_interval);
  EXPECT_EQ(tick(), settings.check_interval);
  EXPECT_EQ(actions.launches, 0);
  EXPECT_EQ(log_count("player closed by the operator - standing down until the next logon"), 1u);
  EXPECT_EQ(actions.taskbar_shows, 1);
  EXPECT_TRUE(actions.probes.empty());  // a stand-down tick reads only the close flag

  pass(milliseconds(60'000));  // 12 h exactly
  tick();
  EXPECT_FALSE(closed_flag_exists());
  EXPECT_EQ(log_count("close from an earlier session cleared - supervising again"), 1u);
  EXPECT_EQ(actions.launches, 1);  // in the same tick
}

// A flag carrying the current session's logon time stands down regardless of its age, and the flag
// is kept.
TEST_F(TickTest, CloseFlagOfThisSessionStandsDownHoweverOld) {
  actions.logon_time = 133'000'000'000'000'000;
  write_closed_flag(kStart, actions.logon_time);
  pass(seconds(13 * 3600));
  tick();
  tick();
  EXPECT_TRUE(closed_flag_exists());
  EXPECT_EQ(actions.launches, 0);
  EXPECT_EQ(log_count("standing down until the next logon"), 1u);
}

// A different logon time means the close came from an earlier session, so the flag is removed at
// once and the player launched.
TEST_F(TickTest, CloseFlagOfAnEarlierSessionIsCleared) {
  actions.logon_time = 133'000'000'000'000'000;
  write_closed_flag(kStart, 132'000'000'000'000'000);
  tick();
  EXPECT_FALSE(closed_flag_exists());
  EXPECT_EQ(log_count("close from an earlier session cleared - supervising again"), 1u);
  EXPECT_EQ(log_count("standing down"), 0u);
  EXPECT_EQ(actions.launches, 1);
}

// With no logon time from the session, a flag that carries one falls back to the 12-hour age rule.
TEST_F(TickTest, CloseFlagWithLogonTimeButNoSessionDataGoesByAge) {
  actions.logon_time = std::nullopt;
  write_closed_flag(kStart, 132'000'000'000'000'000);
  tick();
  EXPECT_TRUE(closed_flag_exists());
  EXPECT_EQ(actions.launches, 0);
  pass(seconds(12 * 3600));
  tick();
  EXPECT_FALSE(closed_flag_exists());
  EXPECT_EQ(actions.launches, 1);
}

// The announcement and taskbar call repeat once after any tick that did not stand down. They
// repeat again for a fresh SupervisorState, so the "already announced" mark lives in the state,
// not in the files.
TEST_F(TickTest, StandDownIsAnnouncedAgainAfterAnOrdinaryTickAndByANewSupervisor) {
  actions.logon_time = 7;
  write_closed_flag(kStart, 7);
  tick();
  ASSERT_TRUE(platform::delete_file(home.watchdog_dir() / "closed.json").ok());
  tick();  // ordinary
  write_closed_flag(clock.now_ms(), 7);
  tick();
  EXPECT_EQ(log_count("standing down until the next logon"), 2u);
  SupervisorState restarted = initial_supervisor_state();
  supervision_tick(restarted, settings, actions);
  EXPECT_EQ(log_count("standing down until the next logon"), 3u);
  EXPECT_EQ(actions.taskbar_shows, 3);
}

// The own child of a closed player is given 15,000 ms from closedAt. At exactly 15,000 it is left
// alone; 1 ms later it is ended and forgotten, with no exit logged.
TEST_F(TickTest, OwnChildIsEndedOnlyAfterFifteenSecondsOfTheClose) {
  actions.logon_time = 7;
  state.child = start({"exec sleep 30"});
  write_closed_flag(kStart, 7);
  pass(milliseconds(15'000));
  tick();
  EXPECT_TRUE(actions.ended.empty());
  EXPECT_TRUE(state.child.has_value());
  pass(milliseconds(1));
  tick();
  ASSERT_EQ(actions.ended.size(), 1u);
  EXPECT_TRUE(actions.ended[0].own_child);
  EXPECT_FALSE(state.child.has_value());
  EXPECT_EQ(log_count("closed player did not exit - ending it"), 1u);
  EXPECT_EQ(log_count("player exited"), 0u);
}

// An own child that has already ended during a stand-down is dropped without an exit message and
// without counting a recovery.
TEST_F(TickTest, StandDownForgetsAnOwnChildThatEndedWithoutRecord) {
  actions.logon_time = 7;
  state.child = ended_child(1);
  write_closed_flag(kStart, 7);
  tick();
  EXPECT_FALSE(state.child.has_value());
  EXPECT_EQ(log_count("player exited"), 0u);
  EXPECT_EQ(recoveries(), 0u);
}

// Codes 0 and 3 are ordinary exits, while 1 and 42 are crashes. Each crash adds one to
// recoveries.txt and replaces last-crash.json with the message and the wall time; crashes tracks
// the running total across cases.
TEST_F(TickTest, OwnChildExitCodesAndCrashRecords) {
  struct Case {
    int code;
    bool crash;
    std::string message;
  };
  const Case cases[] = {
      {0, false, "player exited (code 0)"},
      {3, false, "player exited (code 3)"},
      {1, true, "player exited (code 1)"},
      {42, true, "player exited (code 42)"},
  };
  std::uint64_t crashes = 0;
  for (const Case& c : cases) {
    state.child = ended_child(c.code);
    tick();
    EXPECT_EQ(log_count(c.message), 1u);
    EXPECT_FALSE(state.child.has_value());
    if (c.crash) {
      ++crashes;
      ASSERT_TRUE(last_crash().has_value());
      EXPECT_EQ(last_crash()->what, c.message);
      EXPECT_EQ(last_crash()->at, clock.now_ms());
    }
    EXPECT_EQ(recoveries(), crashes) << c.code;
  }
}

// A status set by terminate with the high bit set reads as a negative code, so it is logged in hex
// and still counts as a crash.
TEST_F(TickTest, ANegativeExitStatusIsWrittenInHexadecimal) {
  state.child = start({"exec sleep 30"});
  ASSERT_TRUE(state.child->terminate(static_cast<std::int32_t>(0xC0000005u)).ok());
  ASSERT_TRUE(state.child->wait().ok());
  tick();
  EXPECT_EQ(log_count("player exited (0xc0000005)"), 1u);
  ASSERT_TRUE(last_crash().has_value());
  EXPECT_EQ(last_crash()->what, "player exited (0xc0000005)");
}

// A running own child is judged directly, with no probe, even though player.json names a running
// pid. Past the grace, the missing liveness record means hung: the child is ended, logged,
// recorded as a crash and launched again.
TEST_F(TickTest, RunningOwnChildIsTheTargetWithoutTasklist) {
  state.child = start({"exec sleep 30"});
  write_player_info(4242, kStart);
  actions.running = {4242};
  past_startup_grace();
  tick();  // no liveness record: hung
  ASSERT_EQ(actions.ended.size(), 1u);
  EXPECT_TRUE(actions.ended[0].own_child);
  EXPECT_TRUE(actions.probes.empty());
  EXPECT_EQ(log_count("player hung (process alive, liveness stale) - killing"), 1u);
  ASSERT_TRUE(last_crash().has_value());
  EXPECT_EQ(last_crash()->what, "player hung - ended and started again");
  EXPECT_EQ(actions.launches, 1);
}

// Liveness 29,999 ms old is within the 30,000 ms hang timeout, so the adopted player is healthy,
// and the healthy verdict resets rapid_restarts to 0. The single probe uses the image name from
// player.json.
TEST_F(TickTest, AdoptedPlayerFromPlayerInfoWithFreshLivenessIsHealthy) {
  write_player_info(4242, kStart);
  actions.running = {4242};
  state.rapid_restarts = 3;
  past_startup_grace();
  write_liveness(4242, clock.now_ms() - 29'999);
  tick();
  EXPECT_EQ(actions.launches, 0);
  EXPECT_TRUE(actions.ended.empty());
  EXPECT_EQ(state.rapid_restarts, 0u);
  ASSERT_EQ(actions.probes.size(), 1u);
  EXPECT_EQ(actions.probes[0], std::make_pair(std::string("zandrelquove_player"), 4242u));
}

// An adopted player is ended by pid and image name rather than as the own child, and the hang
// counts one recovery.
TEST_F(TickTest, StaleLivenessOfAnAdoptedPlayerIsAHang) {
  write_player_info(4242, kStart);
  actions.running = {4242};
  past_startup_grace();
  write_liveness(4242, clock.now_ms() - 30'000);  // exactly the hang timeout: stale
  tick();
  ASSERT_EQ(actions.ended.size(), 1u);
  EXPECT_FALSE(actions.ended[0].own_child);
  EXPECT_EQ(actions.ended[0].pid, 4242u);
  EXPECT_EQ(actions.ended[0].image_name, "zandrelquove_player");
  EXPECT_EQ(actions.launches, 1);
  EXPECT_EQ(recoveries(), 1u);
}

// When the player.json pid is not running, the liveness pid is probed second with the same image
// name and becomes the target.
TEST_F(TickTest, LivenessPidIsTheTargetWhenPlayerInfoPidIsGone) {
  write_player_info(4242, kStart);
  actions.running = {5151};
  past_startup_grace();
  write_liveness(5151, clock.now_ms() - 60'000);
  tick();
  ASSERT_EQ(actions.probes.size(), 2u);
  EXPECT_EQ(actions.probes[1], std::make_pair(std::string("zandrelquove_player"), 5151u));
  ASSERT_EQ(actions.ended.size(), 1u);
  EXPECT_EQ(actions.ended[0].pid, 5151u);
}

// The liveness pid equals the pid already found gone, so there is no second probe; the player
// counts as gone and is launched.
TEST_F(TickTest, LivenessNamingTheGonePlayerInfoPidIsNotAskedAgain) {
  write_player_info(4242, kStart);
  past_startup_grace();
  write_liveness(4242, clock.now_ms());
  tick();
  EXPECT_EQ(actions.probes.size(), 1u);
  EXPECT_EQ(actions.launches, 1);
}

// Without player.json no image name is known, so the probe passes an empty one.
TEST_F(TickTest, LivenessWithoutPlayerInfoIsAskedWithThePidAlone) {
  actions.running = {5151};
  past_startup_grace();
  write_liveness(5151, clock.now_ms());
  tick();
  ASSERT_EQ(actions.probes.size(), 1u);
  EXPECT_EQ(actions.probes[0], std::make_pair(std::string(), 5151u));
  EXPECT_EQ(actions.launches, 0);
}

// A liveness timestamp an hour ahead of the wall clock counts as fresh, not stale.
TEST_F(TickTest, LivenessFromTheFutureIsFresh) {
  actions.running = {5151};
  past_startup_grace();
  write_liveness(5151, clock.now_ms() + 3'600'000);
  tick();
  EXPECT_TRUE(actions.ended.empty());
}

// The grace runs from the state's start: at 59,999 ms there is no verdict, at 60,000 ms the player
// is hung. The relaunch restarts the grace, so the same stale liveness is left alone for another
// 59,999 ms.
TEST_F(TickTest, StartupGraceAfterStartAndAfterALaunch) {
  actions.running = {5151};
  write_liveness(5151, kStart - 100'000);  // stale from the start
  pass(milliseconds(59'999));
  tick();
  EXPECT_TRUE(actions.ended.empty());
  pass(milliseconds(1));
  tick();
  EXPECT_EQ(actions.ended.size(), 1u);  // and relaunched: the grace starts again
  actions.running = {5151};
  pass(milliseconds(59'999));
  tick();
  EXPECT_EQ(actions.ended.size(), 1u);
}

// With no grace, the very first tick judges the stale liveness and ends the player.
TEST_F(TickTest, ZeroStartupGraceJudgesAtOnce) {
  settings.startup_grace_ms = 0;
  actions.running = {5151};
  write_liveness(5151, kStart - 100'000);
  tick();
  EXPECT_EQ(actions.ended.size(), 1u);
}

// The wall clock moves 10,001 ms beyond the monotonic clock before a tick, and that tick gives no
// hang verdict. The next ordinary tick, 3 s later, does.
TEST_F(TickTest, AWallClockJumpPreventsAHangVerdictForOneTick) {
  actions.running = {5151};
  write_liveness(5151, kStart);
  past_startup_grace();
  clock.advance_wall(milliseconds(10'001));
  tick();
  EXPECT_TRUE(actions.ended.empty());  // jumped: grace
  pass(milliseconds(3'000));
  tick();
  EXPECT_EQ(actions.ended.size(), 1u);
}

// A wall step of exactly 10,000 ms does not count as a jump, so the hang verdict comes in that
// same tick.
TEST_F(TickTest, AWallClockStepOfExactlyTenSecondsIsNoJump) {
  actions.running = {5151};
  write_liveness(5151, kStart);
  past_startup_grace();
  clock.advance_wall(milliseconds(10'000));
  tick();
  EXPECT_EQ(actions.ended.size(), 1u);
}

// Until the sentinel is 120 s old the supervisor keeps its hands off. At 120 s it launches once
// and logs it, and later ticks do not launch again while that launch stands.
TEST_F(TickTest, UpdateSentinelHandsOffThenLaunchesOncePerSentinel) {
  write_sentinel(kStart);
  pass(seconds(100));
  tick();
  EXPECT_EQ(actions.launches, 0);
  pass(seconds(20));  // 120 s: overdue
  tick();
  EXPECT_EQ(actions.launches, 1);
  EXPECT_EQ(log_count("verify-pending: launched player after update grace"), 1u);
  pass(seconds(3));
  tick();
  EXPECT_EQ(actions.launches, 1);

  // The player so started ends while the sentinel is still overdue: started again.
  state.child = ended_child(0);
  pass(seconds(3));
  tick();
  EXPECT_EQ(actions.launches, 2);
  EXPECT_EQ(log_count("verify-pending: launched player after update grace"), 2u);

  // From the hang cap on, the sentinel no longer matters: an ordinary launch.
  clock.set_now_ms(kStart + 360'000);
  tick();
  EXPECT_EQ(actions.launches, 3);
  EXPECT_EQ(log_count("verify-pending"), 2u);
}

// Without an executable the overdue launch is not marked as done. It is therefore tried on every
// tick and never logged as verify-pending.
TEST_F(TickTest, OverdueLaunchWithoutExecutableIsNotMarked) {
  actions.executable_found = false;
  write_sentinel(kStart);
  pass(seconds(120));
  tick();
  tick();
  EXPECT_EQ(actions.launches, 2);
  EXPECT_EQ(log_count("verify-pending"), 0u);
  EXPECT_FALSE(state.verify_launched);
}

// Ticks land at 150 s, 240 s and 330 s from the sentinel's start: first hands-off, then overdue
// but alive, so healthy throughout. At 360 s, the hang cap, the stale liveness is judged hung.
TEST_F(TickTest, NoHangVerdictWhileAnySentinelIsYoungerThanTheCap) {
  actions.running = {5151};
  write_liveness(5151, kStart);
  write_sentinel(kStart);
  past_startup_grace();
  for (int i = 0; i < 3; ++i) {  // 150 s, 240 s, 330 s: hands-off, then overdue
    pass(seconds(90));
    tick();
  }
  EXPECT_TRUE(actions.ended.empty());
  EXPECT_EQ(actions.launches, 0);
  pass(seconds(30));  // 360 s: the sentinel no longer matters
  tick();
  EXPECT_EQ(actions.ended.size(), 1u);
}

// A startedAt 10 s ago in player.json grants grace until it is startup_grace_ms old: 10,000 +
// 50,000 = 60,000 ms. At that point the player with no liveness record is judged hung.
TEST_F(TickTest, APlayerStartedRecentlyBySomeoneElseIsNotJudgedHung) {
  past_startup_grace();
  write_player_info(4242, clock.now_ms() - 10'000);
  actions.running = {4242};
  tick();
  EXPECT_TRUE(actions.ended.empty());
  pass(milliseconds(50'000));  // `startedAt` now exactly the start-up grace old
  tick();
  EXPECT_EQ(actions.ended.size(), 1u);
}

// A startedAt ahead of the wall clock grants no grace.
TEST_F(TickTest, AStartTimeInTheFutureGivesNoGrace) {
  past_startup_grace();
  write_player_info(4242, clock.now_ms() + 1'000);
  actions.running = {4242};
  tick();
  EXPECT_EQ(actions.ended.size(), 1u);
}

// --- a player restarted by its page watch ------------------------------------------------------

// The player that restarts itself stamps `page-restart.txt`, starts its successor and ends with
// 0; the successor records itself in `player.json` a moment later.
class RestartTick : public TickTest {
 protected:
  // The successor is not running yet. The stamp, player.json and fresh liveness all point at the
  // old pid 4242, the own child has exited with 0, and 200 ms have passed.
  RestartTick() {
    past_startup_grace();
    write_player_info(4242, kStart);
    write_liveness(4242, clock.now_ms());
    restarted_at = clock.now_ms();
    write(home.watchdog_dir() / "page-restart.txt", std::to_string(restarted_at));
    state.child = ended_child(0);
    pass(milliseconds(200));
  }
  // The wall time written into page-restart.txt.
  std::uint64_t restarted_at = 0;
};

// The clean exit is logged, but no launch follows while the successor may still come up. Once
// player.json names a new running pid started after the stamp, that player is adopted and, inside
// its own start-up grace, left alone.
TEST_F(RestartTick, NoLaunchWhileTheSuccessorIsComingUpThenItIsAdopted) {
  tick();
  EXPECT_EQ(log_count("player exited (code 0)"), 1u);
  EXPECT_EQ(actions.launches, 0);
  pass(seconds(3));
  tick();
  EXPECT_EQ(actions.launches, 0);

  // The successor records its start and runs: an adopted player, given its start-up grace.
  write_player_info(5151, clock.now_ms());
  actions.running = {5151};
  pass(seconds(3));
  tick();
  EXPECT_EQ(actions.launches, 0);
  EXPECT_TRUE(actions.ended.empty());
  EXPECT_EQ(recoveries(), 0u);
}

// The stamp is 200 ms old when the test starts, so advancing by the grace minus 201 leaves it 1 ms
// short of startup_grace_ms. One more millisecond reaches the grace, and the launch follows.
TEST_F(RestartTick, ASuccessorThatDoesNotComeUpIsLaunchedForAfterTheStartupGrace) {
  pass(milliseconds(settings.startup_grace_ms - 201));
  tick();
  EXPECT_EQ(actions.launches, 0);
  pass(milliseconds(1));  // the stamp is now the start-up grace old
  tick();
  EXPECT_EQ(actions.launches, 1);
}

// Each case breaks one condition of the wait for a successor, and each must lead straight to a
// launch.
TEST_F(RestartTick, NoWaitWhereNoSuccessorCanBeComing) {
  const std::filesystem::path stamp = home.watchdog_dir() / "page-restart.txt";
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"the successor recorded its start and is gone again",
       [&] { write_player_info(5151, restarted_at + 100); }},
      {"the restart could not start the successor", [&] { state.child = ended_child(1); }},
      {"the stamp is the start-up grace old",
       [&] { write(stamp, std::to_string(clock.now_ms() - settings.startup_grace_ms)); }},
      {"the stamp is in the future", [&] { write(stamp, std::to_string(clock.now_ms() + 1'000)); }},
      {"no stamp that reads", [&] { write(stamp, "soon"); }},
  };
  // Every case restores the fixture's records and a fresh exit-0 child and clears failed_exit_ms,
  // so nothing from the previous case's tick carries over.
  for (const Case& c : cases) {
    actions.launches = 0;
    write_player_info(4242, kStart);
    write(stamp, std::to_string(restarted_at));
    state.child = ended_child(0);
    state.failed_exit_ms.reset();
    c.arrange();
    tick();
    EXPECT_EQ(actions.launches, 1) << c.what;
  }
}

// A close flag with a duplicate key, a player.json that is not JSON and a truncated sentinel are
// all read as absent. The tick launches, probes nothing and deletes none of the files.
TEST_F(TickTest, BadRecordsCountAsAbsentAndAreLeftInPlace) {
  write(home.watchdog_dir() / "closed.json", "{\"closedAt\":1,\"closedAt\":2}");
  write(home.watchdog_dir() / "player.json", "not json");
  write(home.updates_dir() / "updating.json", "[");
  tick();
  EXPECT_EQ(actions.launches, 1);
  EXPECT_TRUE(closed_flag_exists());
  EXPECT_TRUE(actions.probes.empty());
}

// After a tick, the state holds both the wall time in ms and the monotonic instant taken at that
// tick.
TEST_F(TickTest, EndOfTickRemembersTheHead) {
  pass(seconds(5));
  tick();
  EXPECT_EQ(state.prev_tick_ms, clock.now_ms());
  EXPECT_EQ(state.prev_tick_instant, clock.monotonic_now());
}

}  // namespace
}  // namespace zq::bin
