// What the escape e2e tests share: a fresh home, the test page's server, openbox on the test's
// display (unless the case goes without), the real player, and the close question as another
// program sees it on the display: a top-level window named like the player window, other than
// the player window.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/kiosk/x_escape.h"
#include "e2e/page/x_input.h"
#include "e2e/player/player_fixture.h"
#include "support/temp_home.h"

namespace zq::test_support {

inline constexpr const char* product_title = "ZandrelQuove Player";
inline constexpr const char* taken_line =
    "escape hotkey Ctrl+Alt+Shift+E is taken by another program";

class EscapeE2E : public ::testing::Test {
 protected:
  using Clock = std::chrono::steady_clock;

  void SetUp() override {
    allow_engine_without_sandbox_if_needed();
    ASSERT_TRUE(input.ready());
    if (!with_window_manager)
      return;
    window_manager = ChildProcess::start("/usr/bin/openbox", {"--sm-disable"});
    ASSERT_TRUE(window_manager) << "openbox could not be started";
    ASSERT_TRUE(eventually(window_manager_running, std::chrono::seconds(20)));
  }

  // The player, once its page has loaded and its window is on the display.
  std::unique_ptr<ChildProcess> start_player() {
    auto player = start_player_until(reports, ZQ_TEST_PLAYER, "loaded");
    if (player && !find_player_window())
      return nullptr;
    return player;
  }
  bool find_player_window() {
    return eventually(
        [&] {
          auto windows = windows_titled(product_title);
          if (windows.size() != 1)
            return false;
          player_window = windows.front();
          return true;
        },
        std::chrono::seconds(20));
  }

  std::vector<std::uint64_t> questions() {
    std::vector<std::uint64_t> found = windows_titled(product_title);
    std::erase(found, player_window);
    return found;
  }
  void press_hotkey() { input.press_together({"Control_L", "Alt_L", "Shift_L", "e"}); }
  // Presses the hotkey until a question is up: a press before the player holds the hotkey goes
  // to the focused page.
  std::optional<std::uint64_t> open_question() {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      press_hotkey();
      if (eventually([&] { return !questions().empty(); }, std::chrono::milliseconds(1500)))
        return questions().front();
    }
    return std::nullopt;
  }
  // No question comes up for the whole time.
  bool no_question_for(std::chrono::milliseconds time) {
    return !eventually([&] { return !questions().empty(); }, time);
  }
  bool question_gone() {
    return eventually([&] { return questions().empty(); }, std::chrono::seconds(10));
  }

  // A folder where the close flag goes: it outlives the start's clean-up, and no file replaces
  // it, so the operator's close cannot be recorded.
  void make_the_close_unrecordable() const {
    std::filesystem::create_directories(home.watchdog_dir() / "closed.json");
    write_bytes(home.watchdog_dir() / "closed.json" / "keep", "");
  }
  // The failure box that replaces the question once its Yes could not close the player.
  std::optional<std::uint64_t> failure_box_after(std::uint64_t question) {
    std::optional<std::uint64_t> failure;
    eventually(
        [&] {
          auto up = questions();
          if (up.size() != 1 || up.front() == question)
            return false;
          failure = up.front();
          return true;
        },
        std::chrono::seconds(10));
    return failure;
  }

  std::string kiosk_log() const { return read_bytes(home.watchdog_dir() / "kiosk.log"); }
  std::size_t times_logged(const std::string& line) const { return times_found(kiosk_log(), line); }
  bool closed_flag_written() const {
    return std::filesystem::exists(home.watchdog_dir() / "closed.json");
  }

  // Whether the keyboard focus is in the window (on it, or on a window inside it).
  static bool has_keyboard(std::uint64_t window) {
    std::optional<std::uint64_t> focus = input_focus();
    return focus && top_level_window_of(*focus) == top_level_window_of(window);
  }

  // A case without a window manager says so before SetUp runs.
  bool with_window_manager = true;
  TempHome home;
  Reports reports;
  PageServer server{reports, "127.0.0.1", ZQ_PLAYER_PORT};
  XInput input;
  std::unique_ptr<ChildProcess> window_manager;
  std::uint64_t player_window = 0;
};

}  // namespace zq::test_support
