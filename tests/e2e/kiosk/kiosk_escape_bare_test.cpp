// The close question and the failure box of the real player on an X display without a window
// manager (Xvfb alone), where nothing focuses a new window and the keys would go to whatever
// lies under the pointer: each box takes the keyboard itself, so Escape and Enter answer it with
// the pointer over the player.
#include <gtest/gtest.h>

#include "e2e/kiosk/escape_fixture.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;

// Over the player, away from the boxes in the middle of the screen.
constexpr int over_the_player_x = 40, over_the_player_y = 40;

class EscapeBareE2E : public EscapeE2E {
 protected:
  EscapeBareE2E() { with_window_manager = false; }
  void SetUp() override {
    EscapeE2E::SetUp();
    ASSERT_FALSE(window_manager_running());
    server.page("/", page_reporting_its_load());
    ASSERT_TRUE(server.start());
  }
  std::unique_ptr<ChildProcess> start_player_under_the_pointer() {
    auto player = start_player();
    if (player && !warp_pointer(over_the_player_x, over_the_player_y))
      return nullptr;
    return player;
  }
};

TEST_F(EscapeBareE2E, TheQuestionTakesTheKeyboardSoEscapeOrEnterAnswerNo) {
  auto player = start_player_under_the_pointer();
  ASSERT_TRUE(player);
  for (const char* key : {"Escape", "Return"}) {
    SCOPED_TRACE(key);
    std::optional<std::uint64_t> question = open_question();
    ASSERT_TRUE(question) << kiosk_log();
    EXPECT_TRUE(eventually([&] { return has_keyboard(*question); }, 10s));
    input.press_together({key});
    ASSERT_TRUE(question_gone());
    EXPECT_TRUE(no_question_for(1s));
    EXPECT_TRUE(player->running());
  }
  EXPECT_FALSE(closed_flag_written());
  EXPECT_EQ(times_logged("escape hotkey used"), 0u) << kiosk_log();
  // The player has the keys back once the question is gone.
  EXPECT_TRUE(eventually([&] { return has_keyboard(player_window); }, 10s));
}

TEST_F(EscapeBareE2E, TheFailureBoxAfterACloseThatCannotBeRecordedTakesTheKeyboardToo) {
  make_the_close_unrecordable();
  auto player = start_player_under_the_pointer();
  ASSERT_TRUE(player);
  std::optional<std::uint64_t> question = open_question();
  ASSERT_TRUE(question) << kiosk_log();
  ASSERT_TRUE(eventually([&] { return has_keyboard(*question); }, 10s));
  input.press_together({"Alt_L", "y"});

  std::optional<std::uint64_t> failure = failure_box_after(*question);
  ASSERT_TRUE(failure) << kiosk_log();
  EXPECT_TRUE(eventually([&] { return has_keyboard(*failure); }, 10s));
  input.press_together({"Return"});
  ASSERT_TRUE(question_gone());
  EXPECT_TRUE(player->running());
}

}  // namespace
}  // namespace zq::test_support
