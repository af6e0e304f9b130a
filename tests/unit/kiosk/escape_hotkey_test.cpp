#include "kiosk/escape_hotkey.h"

#include <deque>
#include <functional>

#include "kiosk_fixture.h"
#include "support/fake_app.h"
#include "support/fake_clock.h"

namespace zq::kiosk {
namespace {

using Answer = platform::MessageBoxAnswer;

// Hotkey presses and box answers from a script; timeout threads kept for the test to run.
class FakeEscape : public EscapeHost {
 public:
  bool register_hotkey() override { return registrable; }
  bool wait_hotkey() override {
    if (presses == 0)
      return false;
    --presses;
    return true;
  }
  Answer show_box(const platform::MessageBox& box) override {
    boxes.push_back(box);
    if (on_box)
      on_box(box);
    Answer answer = answers.empty() ? Answer::no : answers.front();
    if (!answers.empty())
      answers.pop_front();
    return answer;
  }
  void answer_open_question_no() override { ++dismissals; }
  void start_thread(std::function<void()> body) override { timeouts.push_back(std::move(body)); }
  Status close(shell::App&) override {
    ++closes;
    return close_result;
  }

  bool registrable = true;
  int presses = 0;
  std::deque<Answer> answers;
  std::function<void(const platform::MessageBox&)> on_box;
  std::vector<platform::MessageBox> boxes;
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

TEST_F(EscapeTest, TheQuestionAsksWithNoAsDefaultAndNoLeavesThePlayerLocked) {
  FakeEscape host;
  host.presses = 1;
  host.on_box = [](const platform::MessageBox&) { EXPECT_TRUE(close_dialog_open.load()); };
  run_escape_hotkey(host, app);
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0].title, "ZandrelQuove Player");
  EXPECT_EQ(host.boxes[0].text,
            "Close the player?\n\nAuto-recovery turns off and Windows is usable again. The "
            "player starts again at the next sign-in, or when ZandrelQuove Player is opened.");
  EXPECT_NE(host.boxes[0].flags.find("defbutton2"), std::string::npos);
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
  EXPECT_NE(host.boxes[1].flags.find("iconerror"), std::string::npos);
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
  close_dialog_open.store(true);
  run_escape_hotkey(host, app);
  EXPECT_TRUE(host.boxes.empty());
  EXPECT_TRUE(host.timeouts.empty());
  EXPECT_EQ(close_dialog_generation.load(), 0u);
}

TEST_F(EscapeTest, TheTimeoutAnswersNoAfterSixtySecondsOnlyForItsOwnQuestion) {
  FakeEscape host;
  host.presses = 2;
  // The first question's timeout fires while the second question is up.
  host.on_box = [&](const platform::MessageBox&) {
    if (host.boxes.size() == 2) {
      host.timeouts[0]();
      EXPECT_EQ(host.dismissals, 0);
      host.timeouts[1]();
      EXPECT_EQ(host.dismissals, 1);
    }
  };
  run_escape_hotkey(host, app);
  EXPECT_EQ(host.boxes.size(), 2u);
  EXPECT_EQ(clock.sleeps().back(), platform::Duration(std::chrono::seconds(60)));
}

TEST_F(EscapeTest, AHotkeyTakenByAnotherProgramIsLoggedOnce) {
  FakeEscape host;
  host.registrable = false;
  host.presses = 1;
  run_escape_hotkey(host, app);
  EXPECT_TRUE(host.boxes.empty());
  EXPECT_EQ(
      log_lines(),
      (std::vector<std::string>{"escape hotkey Ctrl+Alt+Shift+E is taken by another program"}));
}

}  // namespace
}  // namespace zq::kiosk
