/*
 * Drives run_escape_hotkey against a scripted host whose hotkey presses, box answers and
 * registration refusals are fixed per test, checking the close question, the close and its failure
 * box, and the question's timeout. The timeout bodies the code would run on threads are stored so
 * a test can call them at a chosen moment, and the fake clock records their sleeps.
 * close_dialog_open and close_dialog_generation are process-wide cells shared with the code: the
 * flag marks a box on screen and the generation rises with each box shown, so a timeout can tell
 * whether its own question is still up. The loop returns once wait_hotkey answers false.
 */
#include "kiosk/escape_hotkey.h"

#include <deque>
#include <functional>
#include <optional>

#include "kiosk_fixture.h"
#include "support/fake_app.h"
#include "support/fake_clock.h"

namespace zq::kiosk {
namespace {

using Answer = shell::MessageBoxAnswer;
using namespace std::chrono_literals;

// Hotkey presses and box answers from a script; timeout threads kept for the test to run.
class FakeEscape : public EscapeHost {
 public:
  // Every attempt is counted, so tests can see that a refused hotkey is retried during the
  // hand-over wait.
  bool register_hotkey() override {
    ++registrations;
    if (refused_until && platform::monotonic_now() < *refused_until)
      return false;
    return registrable;
  }
  // The presses waiting are read first; the later ones come only once none is waiting.
  bool wait_hotkey() override {
    if (presses > 0) {
      --presses;
      return true;
    }
    if (later_presses > 0) {
      --later_presses;
      return true;
    }
    return false;
  }
  // Only the waiting presses are dropped; later_presses stay, which lets a test model a press made
  // after a box has closed.
  void drop_waiting_hotkeys() override {
    dropped += presses;
    presses = 0;
  }
  Answer show_box(const shell::MessageBox& box) override {
    boxes.push_back(box);
    if (on_box)
      on_box(box);
    // When the scripted answers run out the box answers no, which leaves the player locked.
    Answer answer = answers.empty() ? Answer::no : answers.front();
    if (!answers.empty())
      answers.pop_front();
    return answer;
  }
  void answer_open_question_no() override { ++dismissals; }
  // The body is stored, not run, so a test fires the timeout by calling it.
  void start_thread(std::function<void()> body) override { timeouts.push_back(std::move(body)); }
  Status close(shell::App&) override {
    ++closes;
    return close_result;
  }

  bool registrable = true;
  // Registrations are refused until then, and `registrable` decides afterwards.
  std::optional<platform::Instant> refused_until;
  int registrations = 0;
  int presses = 0;
  int later_presses = 0;
  int dropped = 0;
  std::deque<Answer> answers;
  std::function<void(const shell::MessageBox&)> on_box;
  std::vector<shell::MessageBox> boxes;
  std::vector<std::function<void()>> timeouts;
  int dismissals = 0;
  int closes = 0;
  Status close_result;
};

class EscapeTest : public KioskTest {
 protected:
  test_support::FakeApp app;
  test_support::FakeClock clock;
};

// on_box confirms the flag is already set while the box is shown; after no it is cleared, one
// generation is used, and nothing is closed or logged.
TEST_F(EscapeTest, TheQuestionAsksWithNoAsDefaultAndNoLeavesThePlayerLocked) {
  FakeEscape host;
  host.presses = 1;
  host.on_box = [](const shell::MessageBox&) { EXPECT_TRUE(close_dialog_open.load()); };
  run_escape_hotkey(host, app);
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0].title, "ZandrelQuove Player");
  EXPECT_EQ(host.boxes[0].text,
            "Close the player?\n\nAuto-recovery turns off and Windows is usable again. The "
            "player starts again at the next sign-in, or when ZandrelQuove Player is opened.");
  EXPECT_EQ(host.boxes[0].buttons, shell::MessageBoxButtons::yes_no);
  EXPECT_EQ(host.boxes[0].icon, shell::MessageBoxIcon::question);
  EXPECT_TRUE(host.boxes[0].no_is_default);
  EXPECT_EQ(host.closes, 0);
  EXPECT_FALSE(close_dialog_open.load());
  EXPECT_EQ(close_dialog_generation.load(), 1u);
  EXPECT_EQ(host.timeouts.size(), 1u);
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(EscapeTest, YesLogsAndClosesAndTheThreadEnds) {
  FakeEscape host;
  host.presses = 2;
  host.answers = {Answer::yes};
  run_escape_hotkey(host, app);
  EXPECT_EQ(host.closes, 1);
  EXPECT_EQ(host.boxes.size(), 1u);
  // After a successful close the loop returns without reading further, and the flag stays set.
  EXPECT_EQ(host.presses, 1);  // the second press was never read
  EXPECT_TRUE(close_dialog_open.load());
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"escape hotkey used"}));
}

TEST_F(EscapeTest, AFailedCloseShowsTheFailureBoxAndReturnsToIdle) {
  FakeEscape host;
  host.presses = 1;
  host.answers = {Answer::yes, Answer::ok};
  host.close_result = Failure{"the close could not be recorded: no config directory"};
  run_escape_hotkey(host, app);
  ASSERT_EQ(host.boxes.size(), 2u);
  EXPECT_EQ(host.boxes[1].text,
            "The player could not close: the close could not be recorded: no config directory");
  EXPECT_EQ(host.boxes[1].title, "ZandrelQuove Player");
  EXPECT_EQ(host.boxes[1].buttons, shell::MessageBoxButtons::ok);
  EXPECT_EQ(host.boxes[1].icon, shell::MessageBoxIcon::error);
  // The failure box is a second box, so the generation reaches 2, and the flag is cleared after
  // it.
  EXPECT_EQ(close_dialog_generation.load(), 2u);
  EXPECT_FALSE(close_dialog_open.load());
  // The question's timeout wakes while its generation has moved on: the box stays.
  close_dialog_open.store(true);
  host.timeouts.front()();
  EXPECT_EQ(host.dismissals, 0);
}

TEST_F(EscapeTest, APressWhileABoxIsUpIsIgnored) {
  FakeEscape host;
  host.presses = 1;
  // Set before the press, the flag makes the press go by with no box, no timeout thread and no
  // generation change.
  close_dialog_open.store(true);
  run_escape_hotkey(host, app);
  EXPECT_TRUE(host.boxes.empty());
  EXPECT_TRUE(host.timeouts.empty());
  EXPECT_EQ(close_dialog_generation.load(), 0u);
}

TEST_F(EscapeTest, TheTimeoutAnswersNoAfterSixtySecondsOnlyForItsOwnQuestion) {
  FakeEscape host;
  host.presses = 1;
  host.later_presses = 1;
  // The first question's timeout fires while the second question is up.
  host.on_box = [&](const shell::MessageBox&) {
    if (host.boxes.size() == 2) {
      host.timeouts[0]();
      EXPECT_EQ(host.dismissals, 0);
      host.timeouts[1]();
      EXPECT_EQ(host.dismissals, 1);
    }
  };
  run_escape_hotkey(host, app);
  ASSERT_EQ(host.boxes.size(), 2u);
  ASSERT_FALSE(clock.sleeps().empty());
  // The default question timeout is 60 seconds, seen as the last sleep on the fake clock.
  EXPECT_EQ(clock.sleeps().back(), platform::Duration(std::chrono::seconds(60)));
}

TEST_F(EscapeTest, PressesMadeWhileABoxIsUpAreDroppedWhenItCloses) {
  FakeEscape host;
  host.presses = 1;
  host.later_presses = 1;
  host.answers = {Answer::yes, Answer::ok, Answer::no};
  host.close_result = Failure{"the close could not be recorded: no config directory"};
  // Two presses come in while each box is up, the question and the failure box after it.
  host.on_box = [&](const shell::MessageBox&) { host.presses += 2; };
  run_escape_hotkey(host, app);
  // The question, its failure box, and the question of the press made afterwards.
  ASSERT_EQ(host.boxes.size(), 3u);
  EXPECT_EQ(host.boxes[2].text, host.boxes[0].text);
  EXPECT_EQ(host.dropped, 6);
  EXPECT_EQ(close_dialog_generation.load(), 3u);
  EXPECT_FALSE(close_dialog_open.load());
}

TEST_F(EscapeTest, AHotkeyTakenByAnotherProgramIsLoggedOnceAfterTheHandOverWait) {
  FakeEscape host;
  host.registrable = false;
  host.presses = 1;
  platform::Instant start = platform::monotonic_now();
  run_escape_hotkey(host, app);
  platform::Duration waited = platform::monotonic_now() - start;
  // Registration keeps being retried for the whole hand-over wait, measured here to within a
  // second, and no box appears for the waiting press.
  EXPECT_GE(waited, platform::Duration(hotkey_hand_over_wait));
  EXPECT_LT(waited, platform::Duration(hotkey_hand_over_wait + 1s));
  EXPECT_GT(host.registrations, 2);
  EXPECT_TRUE(host.boxes.empty());
  EXPECT_EQ(
      log_lines(),
      (std::vector<std::string>{"escape hotkey Ctrl+Alt+Shift+E is taken by another program"}));
}

TEST_F(EscapeTest, AHotkeyFreedByAnEndingPredecessorIsRegisteredWithoutALogLine) {
  // Refused for a little under the whole wait, and then the old process is gone.
  FakeEscape host;
  // Refusals end 500 ms before the wait would run out, so a retry inside the wait succeeds, no log
  // line is written, and the waiting press opens its question.
  host.refused_until = platform::monotonic_now() + hotkey_hand_over_wait - 500ms;
  host.presses = 1;
  run_escape_hotkey(host, app);
  EXPECT_GT(host.registrations, 2);
  EXPECT_GE(platform::monotonic_now(), *host.refused_until);
  EXPECT_EQ(host.boxes.size(), 1u);
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(EscapeTest, AGivenQuestionTimeoutIsTheOneWaited) {
  FakeEscape host;
  host.presses = 1;
  // Passing 7s replaces the 60-second default as the timeout's sleep; with the flag set and the
  // generation still current, the timeout answers no.
  run_escape_hotkey(host, app, 7s);
  ASSERT_EQ(host.timeouts.size(), 1u);
  close_dialog_open.store(true);
  host.timeouts.front()();
  ASSERT_FALSE(clock.sleeps().empty());
  EXPECT_EQ(clock.sleeps().back(), platform::Duration(7s));
  EXPECT_EQ(host.dismissals, 1);
}

}  // namespace
}  // namespace zq::kiosk
