/*
 * Tests recovery from web-view process failures. note_crash turns a list of recent crash times
 * into either a delayed reload or a restart. may_restart_player reads the stamp in
 * page-restart.txt. restart_player counts a recovery and stamps the time. The failure handler is
 * reached through webview.fail_process. Reloads run on helper threads that sleep on the fake clock
 * and post the reload to the app, so tests join them with finish_helper_threads before checking
 * calls. A restart shows up as FakeApp::Restarted and the exit hook throws ExitRequested, so both
 * are checked as exceptions.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "page_fixture.h"
#include "platform/environment.h"
#include "state/clock.h"
#include "state/paths.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Seconds = std::chrono::seconds;

// --- note_crash -------------------------------------------------------------------------------

struct CrashCase {
  const char* name;
  bool restart_allowed;
  // Offsets from a common start; note_crash is called at each of them in order, sharing one list
  // per case.
  std::vector<Seconds> crashes_at;
  std::vector<int> expected;  // reload delay in seconds, or -1 for a restart
};

// The count of crashes younger than 600 s, the new one included, picks the answer: 1 gives 0 s, 2
// gives 2 s, 3 gives 8 s or a restart when allowed, and 4 or more give 30 s. In the ageing case,
// at 650 s the entry from 0 s is dropped, leaving 300 s and 650 s, so the delay is 2 s. At 950 s
// the entry from 300 s is 650 s old and goes too, so the delay is again 2 s.
TEST(NoteCrash, DecidesByTheFailuresLeftInTheWindow) {
  const std::vector<CrashCase> cases = {
      {"third failure restarts", true, {0s, 60s, 120s}, {0, 2, -1}},
      {"after a restart the list starts again", true, {0s, 1s, 2s, 3s}, {0, 2, -1, 0}},
      {"no restart allowed: 0, 2, 8, then 30",
       false,
       {0s, 60s, 120s, 180s, 190s},
       {0, 2, 8, 30, 30}},
      {"600 s later counts as the first", true, {0s, 600s}, {0, 0}},
      {"just under 600 s still counts", true, {0s, 599s, 599s}, {0, 2, -1}},
      {"old entries age out one by one", false, {0s, 300s, 650s, 950s}, {0, 2, 2, 2}},
  };
  const platform::Instant start = platform::Instant(1h);
  for (const CrashCase& c : cases) {
    std::vector<platform::Instant> crashes;
    std::vector<int> decisions;
    for (Seconds at : c.crashes_at) {
      // note_crash appends the new time to the list it is handed and drops aged entries, so the
      // decision depends on everything earlier in the case.
      page::CrashDecision decision = page::note_crash(crashes, start + at, c.restart_allowed);
      decisions.push_back(decision.restart ? -1 : static_cast<int>(decision.reload_delay.count()));
    }
    EXPECT_EQ(decisions, c.expected) << c.name;
  }
}

TEST(NoteCrash, RestartEmptiesTheListAndAgeingKeepsOrderAndFutureEntries) {
  const platform::Instant now = platform::Instant(2h);
  // The entry 700 s old is dropped. The future entry and the one 10 s old stay, and the new time
  // is appended, giving three entries and an 8 s delay.
  std::vector<platform::Instant> crashes = {now - 700s, now - 10s, now + 5s};
  page::CrashDecision decision = page::note_crash(crashes, now, false);
  EXPECT_EQ(decision.reload_delay, 8s);  // two left: one in the past, one later than now
  // Entries keep their insertion order, so the future entry stays ahead of now.
  EXPECT_THAT(crashes, ElementsAre(now - 10s, now + 5s, now));

  // A third entry in the window with restarts allowed means a restart, and the restart leaves the
  // list empty, the new entry included.
  decision = page::note_crash(crashes, now + 1s, true);
  EXPECT_TRUE(decision.restart);
  EXPECT_THAT(crashes, IsEmpty());
}

// --- may_restart_player and page-restart.txt ---------------------------------------------------

class RestartGate : public PageTest {};

// Stamps are in milliseconds. Surrounding ASCII or Unicode spaces, a leading plus sign and leading
// zeros are still read as a stamp ten minutes old, which keeps the gate shut. Text that does not
// parse, a negative number, a value over the 64-bit range, a stamp in the future or bytes that are
// not valid text all open the gate.
TEST_F(RestartGate, OddFileContents) {
  const std::uint64_t now = state::now_ms();
  const std::string ten_minutes_ago = std::to_string(now - 600'000);
  struct Case {
    std::string content;
    bool may_restart;
  };
  const std::vector<Case> cases = {
      {" +" + ten_minutes_ago + "\n", false},  // blank, plus, thirteen digits, line break
      {ten_minutes_ago, false},
      {"\u00a0" + ten_minutes_ago + "\u3000", false},
      {"00" + ten_minutes_ago, false},
      {"abc", true},
      {"-" + ten_minutes_ago, true},
      {"+", true},
      {"", true},
      {"1 2", true},
      {"0x10", true},
      {"18446744073709551616", true},
      {std::to_string(now + 60'000), true},  // a clock set back
      {ten_minutes_ago + "\xff", true},      // not text
  };
  // The first case's comment counts thirteen digits, so this guards that count.
  ASSERT_EQ(ten_minutes_ago.size(), 13u);
  for (const Case& c : cases) {
    write_watchdog_file("page-restart.txt", c.content);
    EXPECT_EQ(page::may_restart_player(), c.may_restart) << '"' << c.content << '"';
  }
}

// At 1 799 999 ms after the stamp the gate is still shut, and at exactly 30 minutes it opens. A
// stamp equal to now shuts it.
TEST_F(RestartGate, OpensExactlyHalfAnHourAfterTheLastRestart) {
  const std::uint64_t now = state::now_ms();
  write_watchdog_file("page-restart.txt", std::to_string(now - 1'799'999));
  EXPECT_FALSE(page::may_restart_player());
  write_watchdog_file("page-restart.txt", std::to_string(now - 1'800'000));
  EXPECT_TRUE(page::may_restart_player());
  write_watchdog_file("page-restart.txt", std::to_string(now));
  EXPECT_FALSE(page::may_restart_player());
}

TEST_F(RestartGate, NoFileOrNoDataDirectoryAllowsARestart) {
  EXPECT_TRUE(page::may_restart_player());
  platform::unset_environment("XDG_CONFIG_HOME");
  platform::unset_environment("HOME");
  // With neither variable set, no watchdog folder and no stamp path can be derived, yet a restart
  // is still allowed.
  ASSERT_FALSE(state::watchdog_dir());
  EXPECT_FALSE(state::page_restart_path());
  EXPECT_TRUE(page::may_restart_player());
}

TEST_F(RestartGate, RestartCountsStampsAndAsksTheShell) {
  // The fake application throws on restart. The counter increment and the stamp are already
  // written by then, and the stamp shuts the gate.
  EXPECT_THROW(page::restart_player(app), FakeApp::Restarted);
  EXPECT_EQ(app.restarts(), 1);
  EXPECT_EQ(recoveries(), 1u);
  EXPECT_EQ(watchdog_file("page-restart.txt"), std::to_string(state::now_ms()));
  EXPECT_FALSE(page::may_restart_player());
}

TEST_F(RestartGate, RestartCreatesTheWatchdogFolderAndGoesAheadWithoutOne) {
  // With the folder removed, the restart recreates it to write the stamp. With no home variables
  // at all, it restarts without writing one.
  std::filesystem::remove_all(home.watchdog_dir());
  EXPECT_THROW(page::restart_player(app), FakeApp::Restarted);
  EXPECT_EQ(watchdog_file("page-restart.txt"), std::to_string(state::now_ms()));

  platform::unset_environment("XDG_CONFIG_HOME");
  platform::unset_environment("HOME");
  EXPECT_THROW(page::restart_player(app), FakeApp::Restarted);
  EXPECT_EQ(app.restarts(), 2);
}

// --- on_process_failed --------------------------------------------------------------------------

class ProcessFailure : public PageTest {
 protected:
  void write_pending_version(const std::string& version) {
    std::filesystem::create_directories(home.updates_dir());
    // The tests treat "0.2.0" as the running version, going by their names, and "0.2.0-rc1" as a
    // different one.
    ASSERT_TRUE(state::write_atomic(home.updates_dir() / "state.json",
                                    "{\"pendingVersion\":\"" + version + "\"}")
                    .ok());
  }
  // One renderer failure, then the reload it scheduled, once its thread has slept.
  void renderer_dies() {
    webview.fail_process(shell::process_failed::render_process_exited);
    // Joins the thread that slept the scheduled delay on the fake clock, then runs the reload it
    // posted.
    finish_helper_threads();
  }
  std::vector<platform::Duration> sleeps() { return clock->sleeps(); }
};

TEST_F(ProcessFailure, FirstRendererFailureReloadsAtOnce) {
  // One crash in the window gives a 0 s delay, one recovery and one reload.
  renderer_dies();
  EXPECT_THAT(log_messages(), ElementsAre("the page's renderer died - reloading in 0 s"));
  EXPECT_EQ(recoveries(), 1u);
  EXPECT_THAT(sleeps(), ElementsAre(0s));
  EXPECT_THAT(webview.calls, ElementsAre("reload"));
}

TEST_F(ProcessFailure, ThirdRendererFailureWithinTheWindowRestarts) {
  renderer_dies();
  clock->advance(60s);
  renderer_dies();
  clock->advance(60s);
  // Both earlier crashes are within 600 s, so the third restarts synchronously inside
  // fail_process. The crash list is emptied, and started() stays at 0 because the earlier threads
  // were already joined.
  EXPECT_THROW(webview.fail_process(shell::process_failed::render_process_exited),
               FakeApp::Restarted);

  EXPECT_THAT(
      log_messages(),
      ElementsAre("the page's renderer died - reloading in 0 s",
                  "the page's renderer died - reloading in 2 s",
                  "the page's renderer died 3 times in 10 minutes - starting the player again"));
  EXPECT_EQ(app.restarts(), 1);
  EXPECT_EQ(recoveries(), 3u);
  EXPECT_EQ(watchdog_file("page-restart.txt"), std::to_string(state::now_ms()));
  EXPECT_THAT(page::lock_page_watch()->renderer_crashes, IsEmpty());
  EXPECT_EQ(HelperThreads::started(), 0u);  // the restart schedules no reload
}

TEST_F(ProcessFailure, NoEscalationWhileThePendingVersionIsTheRunningOne) {
  write_pending_version("0.2.0");
  // Four failures 30 s apart get the ladder without restarts: 0, 2, 8 and 30 s.
  for (int failure = 0; failure < 4; ++failure) {
    renderer_dies();
    clock->advance(30s);
  }
  EXPECT_EQ(app.restarts(), 0);
  EXPECT_THAT(sleeps(), ElementsAre(0s, 2s, 8s, 30s));
  EXPECT_EQ(webview.reloads, 4);
  EXPECT_EQ(recoveries(), 4u);
  EXPECT_EQ(log_messages().back(), "the page's renderer died - reloading in 30 s");
}

TEST_F(ProcessFailure, APendingVersionOtherThanTheRunningOneDoesNotStopTheRestart) {
  // The pending version differs from the running one, so the third failure restarts, even with no
  // time passing.
  write_pending_version("0.2.0-rc1");
  renderer_dies();
  renderer_dies();
  EXPECT_THROW(webview.fail_process(shell::process_failed::render_process_exited),
               FakeApp::Restarted);
}

TEST_F(ProcessFailure, NoEscalationWithinHalfAnHourOfTheLastRestart) {
  // A stamp ten minutes old keeps the gate shut, so the third failure reloads in 8 s instead.
  write_watchdog_file("page-restart.txt", std::to_string(state::now_ms() - 600'000));
  for (int failure = 0; failure < 3; ++failure)
    renderer_dies();
  EXPECT_EQ(app.restarts(), 0);
  EXPECT_EQ(log_messages().back(), "the page's renderer died - reloading in 8 s");
}

TEST_F(ProcessFailure, ReloadWaitsForItsDelay) {
  use_blocking_clock();
  renderer_dies();  // 0 s
  // The second failure's thread blocks in a 2 s sleep. At 1999 ms it is still asleep and nothing
  // is posted; at 2000 ms it posts the reload.
  webview.fail_process(shell::process_failed::render_process_exited);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(1999ms);
  EXPECT_EQ(clock->sleepers(), 1u);
  EXPECT_EQ(app.waiting_posts(), 0u);
  clock->advance(1ms);
  ASSERT_TRUE(app.wait_for_posts(1));
  app.run_pending();
  // Counts the first failure's reload too.
  EXPECT_EQ(webview.reloads, 2);
}

// The first browser failure restarts and stamps the time. A second one 10 minutes later calls the
// exit hook with code 3, counts a recovery and writes last-crash.json, but leaves the stamp as it
// was. Once 31 minutes have passed since the stamp, the gate is open again and the player
// restarts.
TEST_F(ProcessFailure, BrowserFailureRestartsThenEndsWithCodeThreeWithinHalfAnHour) {
  EXPECT_THROW(webview.fail_process(shell::process_failed::browser_process_exited),
               FakeApp::Restarted);
  const std::string stamp = std::to_string(state::now_ms());
  EXPECT_EQ(watchdog_file("page-restart.txt"), stamp);
  EXPECT_EQ(recoveries(), 1u);

  clock->advance(10min);
  try {
    webview.fail_process(shell::process_failed::browser_process_exited);
    FAIL() << "the player did not end";
  } catch (const ExitRequested& exit) {
    EXPECT_EQ(exit.code, 3u);
  }
  EXPECT_EQ(app.restarts(), 1);
  EXPECT_EQ(recoveries(), 2u);
  EXPECT_EQ(watchdog_file("last-crash.json"),
            "{\"what\":\"WebView2 stopped twice within half an hour\",\"at\":" +
                std::to_string(state::now_ms()) + "}");
  EXPECT_EQ(watchdog_file("page-restart.txt"), stamp);  // untouched on this path
  EXPECT_THAT(log_messages(),
              ElementsAre("WebView2 itself stopped - starting the player again",
                          "WebView2 itself stopped again - leaving the restart to the watchdog"));

  clock->advance(21min);  // 31 minutes after the restart
  EXPECT_THROW(webview.fail_process(shell::process_failed::browser_process_exited),
               FakeApp::Restarted);
  EXPECT_EQ(app.restarts(), 2);
}

// A stamp of now shuts the gate, so the browser failure takes the exit path. The record's write
// fails on the folder in its place, yet the exit still happens and the recovery is still counted.
TEST_F(ProcessFailure, ExitGoesAheadWhenTheCrashRecordCannotBeWritten) {
  write_watchdog_file("page-restart.txt", std::to_string(state::now_ms()));
  // A folder in the record's place makes its write fail, whoever runs the test.
  std::filesystem::create_directories(home.watchdog_dir() / "last-crash.json" / "inside");
  EXPECT_THROW(webview.fail_process(shell::process_failed::browser_process_exited), ExitRequested);
  EXPECT_TRUE(std::filesystem::is_directory(home.watchdog_dir() / "last-crash.json"));
  EXPECT_EQ(recoveries(), 1u);
}

TEST_F(ProcessFailure, UnresponsiveRendererOnlyLogs) {
  // An unresponsive renderer is only logged: no recovery is counted, no thread is started and
  // nothing is posted.
  webview.fail_process(shell::process_failed::render_process_unresponsive);
  EXPECT_THAT(log_messages(), ElementsAre("the player page stopped responding"));
  EXPECT_EQ(recoveries(), 0u);
  EXPECT_EQ(HelperThreads::started(), 0u);
  EXPECT_EQ(app.total_posts(), 0u);
}

TEST_F(ProcessFailure, OtherKindsOnlyLog) {
  // Kinds without their own handling are logged with their number only.
  webview.fail_process(6);
  webview.fail_process(4);
  webview.fail_process(-1);
  EXPECT_THAT(log_messages(), ElementsAre("a WebView2 helper process exited (kind 6)",
                                          "a WebView2 helper process exited (kind 4)",
                                          "a WebView2 helper process exited (kind -1)"));
  EXPECT_EQ(recoveries(), 0u);
  EXPECT_EQ(app.total_posts(), 0u);
}

TEST_F(ProcessFailure, FrameRendererDuringARotationIsNotCounted) {
  // During a rotation, a frame renderer failure is logged but neither counted nor recorded in
  // frame_crashes.
  page::lock_page_watch()->multi_item = true;
  webview.fail_process(shell::process_failed::frame_render_process_exited);
  EXPECT_THAT(
      log_messages(),
      ElementsAre("an embedded frame's renderer died during a rotation - not reloading the page"));
  EXPECT_EQ(recoveries(), 0u);
  EXPECT_THAT(page::lock_page_watch()->frame_crashes, IsEmpty());
  EXPECT_EQ(HelperThreads::started(), 0u);
}

TEST_F(ProcessFailure, FrameRendererWithoutARotationReloadsAndNeverRestarts) {
  // The clock never advances, so all five failures fall in one window. They climb the same ladder
  // as page renderer failures but never restart.
  for (int failure = 0; failure < 5; ++failure) {
    webview.fail_process(shell::process_failed::frame_render_process_exited);
    finish_helper_threads();
  }
  EXPECT_EQ(app.restarts(), 0);
  EXPECT_THAT(sleeps(), ElementsAre(0s, 2s, 8s, 30s, 30s));
  EXPECT_EQ(webview.reloads, 5);
  EXPECT_EQ(recoveries(), 5u);
  EXPECT_EQ(log_messages()[2], "an embedded frame's renderer died - reloading the page in 8 s");
  // Frame failures have a list of their own.
  EXPECT_THAT(page::lock_page_watch()->renderer_crashes, IsEmpty());
}

}  // namespace
}  // namespace zq::test_support
