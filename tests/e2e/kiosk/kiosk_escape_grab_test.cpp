// Who holds Ctrl+Alt+Shift+E on a real X desktop (Xvfb and openbox): another program that holds
// it for good leaves the player without the hotkey and one log line; a holder that lets it go
// soon after the player started, as a player ending after a restart does, hands it over; and a
// player restarted by its page still has it.
#include <gtest/gtest.h>

#include <signal.h>

#include "e2e/kiosk/escape_fixture.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;

class EscapeGrabE2E : public EscapeE2E {};

TEST_F(EscapeGrabE2E, AHotkeyHeldByAnotherProgramIsLoggedOnceAndOpensNothing) {
  server.page("/", page_reporting_its_load());
  ASSERT_TRUE(server.start());
  EscapeGrab other;
  ASSERT_TRUE(other.held());
  auto player = start_player();
  ASSERT_TRUE(player);
  ASSERT_TRUE(eventually([&] { return times_logged(taken_line) > 0; }, 30s)) << kiosk_log();

  press_hotkey();
  EXPECT_TRUE(eventually([&] { return other.presses() == 1; }, 5s));
  EXPECT_TRUE(no_question_for(2s));
  EXPECT_EQ(times_logged(taken_line), 1u) << kiosk_log();
  EXPECT_TRUE(player->running());
}

TEST_F(EscapeGrabE2E, AHotkeyLetGoSoonAfterThePlayerStartedIsTakenOver) {
  server.page("/", page_reporting_its_load());
  ASSERT_TRUE(server.start());
  EscapeGrab predecessor;
  ASSERT_TRUE(predecessor.held());
  auto player = ChildProcess::start(ZQ_TEST_PLAYER, {});
  ASSERT_TRUE(player);
  // The window is there once setup has run, and with it the player's first try for the hotkey.
  ASSERT_TRUE(find_player_window());
  std::this_thread::sleep_for(1s);
  predecessor.release();

  ASSERT_TRUE(reports.wait_for("loaded"));
  std::optional<std::uint64_t> question = open_question();
  ASSERT_TRUE(question) << kiosk_log();
  EXPECT_EQ(times_logged(taken_line), 0u) << kiosk_log();
  input.press_together({"Escape"});
  EXPECT_TRUE(question_gone());
  EXPECT_TRUE(player->running());
}

TEST_F(EscapeGrabE2E, APlayerRestartedByItsPageStillHasTheHotkey) {
  server.pages_in_turn("/", {page_script_prelude() + R"(<script>
(async () => {
  await report("first", {});
  window.__ZANDRELQUOVE__.process.restart();
})();
</script>)",
                             page_reporting_its_load()});
  ASSERT_TRUE(server.start());
  auto first = ChildProcess::start(ZQ_TEST_PLAYER, {});
  ASSERT_TRUE(first);
  const std::filesystem::path record = home.watchdog_dir() / "player.json";
  EndRecordedPlayer end_restarted{record, first->pid()};
  ASSERT_TRUE(reports.wait_for("first"));
  EXPECT_EQ(first->wait_exit(20s), 0);
  ASSERT_TRUE(reports.wait_for("loaded")) << "the restarted player never showed the page";
  ASSERT_TRUE(find_player_window());

  std::optional<std::uint64_t> question = open_question();
  ASSERT_TRUE(question) << kiosk_log();
  EXPECT_EQ(times_logged(taken_line), 0u) << kiosk_log();
  input.press_together({"Escape"});
  EXPECT_TRUE(question_gone());
  auto pid = recorded_pid(record);
  ASSERT_TRUE(pid);
  EXPECT_NE(*pid, first->pid());
  EXPECT_EQ(::kill(*pid, 0), 0) << "the restarted player has ended";
}

}  // namespace
}  // namespace zq::test_support
