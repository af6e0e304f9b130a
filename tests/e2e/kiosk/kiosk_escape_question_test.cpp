// The close question of the real player on a real X desktop (Xvfb and openbox), opened by
// Ctrl+Alt+Shift+E sent through the X test extension: a dialog window above the always-on-top
// player, with the keyboard focus and No as its default; what each answer does, the automatic
// No after the question's wait (ZQ_CLOSE_QUESTION_SECONDS in this test's player), and the
// failure box after a close that could not be recorded.
#include <gtest/gtest.h>

#include <regex>

#include "e2e/kiosk/escape_fixture.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds question_wait{ZQ_CLOSE_QUESTION_SECONDS};

class EscapeQuestionE2E : public EscapeE2E {
 protected:
  void SetUp() override {
    EscapeE2E::SetUp();
    server.page("/", page_reporting_its_load());
    ASSERT_TRUE(server.start());
  }
};

TEST_F(EscapeQuestionE2E, TheQuestionIsADialogOnTopWithTheFocusAndEscapeOrNoLeaveThePlayerOn) {
  auto player = start_player();
  ASSERT_TRUE(player);
  std::optional<std::uint64_t> question = open_question();
  ASSERT_TRUE(question) << kiosk_log();
  EXPECT_TRUE(window_property_has(*question, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG"));
  EXPECT_TRUE(window_property_has(*question, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"));
  ASSERT_TRUE(eventually([&] { return active_window() == question; }, 10s));
  std::vector<std::uint64_t> stacking = client_stacking();
  auto player_at = std::find(stacking.begin(), stacking.end(), player_window);
  auto question_at = std::find(stacking.begin(), stacking.end(), *question);
  ASSERT_NE(player_at, stacking.end());
  ASSERT_NE(question_at, stacking.end());
  EXPECT_GT(question_at, player_at) << "the question is stacked below the player";

  // More presses while it is up open nothing, now or once it has gone.
  press_hotkey();
  std::this_thread::sleep_for(300ms);
  press_hotkey();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(questions(), std::vector<std::uint64_t>{*question});
  input.press_together({"Escape"});
  ASSERT_TRUE(question_gone());
  EXPECT_TRUE(no_question_for(2s));
  EXPECT_TRUE(player->running());

  // Enter takes the default button, No.
  question = open_question();
  ASSERT_TRUE(question);
  ASSERT_TRUE(eventually([&] { return active_window() == question; }, 10s));
  input.press_together({"Return"});
  ASSERT_TRUE(question_gone());
  EXPECT_TRUE(no_question_for(1s));
  EXPECT_TRUE(player->running());
  EXPECT_FALSE(closed_flag_written());
  EXPECT_EQ(times_logged("escape hotkey used"), 0u) << kiosk_log();
}

TEST_F(EscapeQuestionE2E, AnUnansweredQuestionIsAnsweredNoByItsOwnTimeoutOnly) {
  auto player = start_player();
  ASSERT_TRUE(player);
  std::optional<std::uint64_t> first = open_question();
  ASSERT_TRUE(first);
  const auto first_seen = Clock::now();
  input.press_together({"Escape"});
  ASSERT_TRUE(question_gone());

  // A second question, opened well after the first: the first one's timeout passes it by.
  std::this_thread::sleep_until(first_seen + 3s);
  const auto second_asked = Clock::now();
  press_hotkey();
  ASSERT_TRUE(eventually([&] { return !questions().empty(); }, 5s));
  std::uint64_t second = questions().front();
  std::this_thread::sleep_until(first_seen + question_wait + 1500ms);
  ASSERT_LT(Clock::now(), second_asked + question_wait) << "the test ran too late to tell";
  EXPECT_EQ(questions(), std::vector<std::uint64_t>{second});

  // Its own timeout answers it No.
  EXPECT_TRUE(eventually([&] { return questions().empty(); },
                         std::chrono::duration_cast<std::chrono::milliseconds>(
                             second_asked + question_wait + 10s - Clock::now())));
  EXPECT_GE(Clock::now(), second_asked + question_wait);
  EXPECT_TRUE(player->running());
  EXPECT_FALSE(closed_flag_written());
  // And the hotkey asks again, also with Num Lock and Caps Lock on.
  input.press_together({"Num_Lock"});
  input.press_together({"Caps_Lock"});
  std::optional<std::uint64_t> third = open_question();
  input.press_together({"Num_Lock"});
  input.press_together({"Caps_Lock"});
  ASSERT_TRUE(third);
  input.press_together({"Escape"});
  EXPECT_TRUE(question_gone());
  EXPECT_TRUE(player->running());
}

TEST_F(EscapeQuestionE2E, TheHotkeyHeldDownPastItsQuestionAsksOnce) {
  auto player = start_player();
  ASSERT_TRUE(player);
  std::optional<std::uint64_t> question = open_question();
  ASSERT_TRUE(question);
  input.press_together({"Escape"});
  ASSERT_TRUE(question_gone());

  // The keyboard repeats a key held down; the repeats are not presses.
  input.hold({"Control_L", "Alt_L", "Shift_L", "e"});
  bool asked = eventually([&] { return !questions().empty(); }, 5s);
  bool answered = asked && eventually([&] { return questions().empty(); }, question_wait + 10s);
  bool asked_again = answered && !no_question_for(3s);
  input.let_go({"Control_L", "Alt_L", "Shift_L", "e"});
  ASSERT_TRUE(asked);
  ASSERT_TRUE(answered);
  EXPECT_FALSE(asked_again);
  EXPECT_TRUE(no_question_for(1s));
  input.press_together({"Escape"});
  EXPECT_TRUE(player->running());
}

TEST_F(EscapeQuestionE2E, YesRecordsTheCloseAndThePlayerEndsWithZero) {
  auto player = start_player();
  ASSERT_TRUE(player);
  std::optional<std::uint64_t> question = open_question();
  ASSERT_TRUE(question);
  ASSERT_TRUE(eventually([&] { return active_window() == question; }, 10s));
  EXPECT_FALSE(closed_flag_written());
  input.press_together({"Alt_L", "y"});
  EXPECT_EQ(player->wait_exit(20s), 0);
  std::string flag = read_bytes(home.watchdog_dir() / "closed.json");
  EXPECT_TRUE(std::regex_match(flag, std::regex(R"(\{"closedAt":[0-9]+(,"logonTime":[0-9]+)?\})")))
      << flag;
  EXPECT_EQ(times_logged("escape hotkey used"), 1u) << kiosk_log();
}

TEST_F(EscapeQuestionE2E, ACloseThatCannotBeRecordedShowsAFailureBoxThatWaitsForTheOperator) {
  make_the_close_unrecordable();
  auto player = start_player();
  ASSERT_TRUE(player);
  std::optional<std::uint64_t> question = open_question();
  ASSERT_TRUE(question);
  ASSERT_TRUE(eventually([&] { return active_window() == question; }, 10s));
  input.press_together({"Alt_L", "y"});

  std::optional<std::uint64_t> failure = failure_box_after(*question);
  ASSERT_TRUE(failure) << kiosk_log();
  EXPECT_TRUE(window_property_has(*failure, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"));
  EXPECT_EQ(times_logged("close refused - the close could not be recorded: "), 1u) << kiosk_log();
  // The question's timeout does not take the failure box away.
  std::this_thread::sleep_for(question_wait + 1500ms);
  EXPECT_EQ(questions(), std::vector<std::uint64_t>{*failure});
  EXPECT_TRUE(player->running());

  ASSERT_TRUE(eventually([&] { return active_window() == failure; }, 10s));
  input.press_together({"Return"});
  ASSERT_TRUE(question_gone());
  EXPECT_TRUE(player->running());
  // Back to idle: the hotkey asks again.
  question = open_question();
  ASSERT_TRUE(question);
  input.press_together({"Escape"});
  EXPECT_TRUE(question_gone());
  EXPECT_TRUE(player->running());
}

}  // namespace
}  // namespace zq::test_support
