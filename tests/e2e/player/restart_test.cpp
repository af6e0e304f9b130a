// The page restarts the player through the process plugin: the player gives up its
// single-instance claim, starts the program again and ends with 0; the new player shows the page.
#include <gtest/gtest.h>

#include "e2e/player/player_fixture.h"
#include "support/temp_home.h"

namespace zq::test_support {
namespace {

// Two end-to-end tests drive a restart from the page through
// `window.__ZANDRELQUOVE__.process.restart()` and judge the outcome from the player's exit code,
// its error output and the `player.json` record. In the first test the page server answers its two
// pages in turn, so the "after-restart" report can only come from a later page load. That load is
// expected from the new process. In the second test the program file is deleted before the page
// asks for the restart, so the new start fails and the old player must end with 1.
TEST(PlayerRestart, PageRestartsThePlayerWithTheSameArguments) {
  TempHome home;
  allow_engine_without_sandbox_if_needed();
  Reports reports;
  PageServer server(reports, "127.0.0.1", ZQ_PLAYER_PORT);
  server.pages_in_turn("/", {page_script_prelude() + R"(<script>
(async () => {
  await report("first", {});
  window.__ZANDRELQUOVE__.process.restart();
})();
</script>)",
                             page_script_prelude() + R"(<script>
(async () => {
  await report("after-restart", {});
  await run("version", "shell_version");
})();
</script>)"});
  ASSERT_TRUE(server.start());

  auto first = ChildProcess::start(ZQ_TEST_PLAYER, {"--from-test"});
  ASSERT_TRUE(first);
  EndRecordedPlayer end_restarted{home.watchdog_dir() / "player.json", first->pid()};
  ASSERT_TRUE(reports.wait_for("first"));
  // Waiting for "first" before the exit code ties the exit to the page's restart call.
  EXPECT_EQ(first->wait_exit(std::chrono::seconds(20)), 0);

  ASSERT_TRUE(reports.wait_for("after-restart")) << "the restarted player never showed the page";
  EXPECT_EQ((*reports.wait_for("version"))["value"], "0.2.0");
  const std::filesystem::path record = home.watchdog_dir() / "player.json";
  auto pid = recorded_pid(record);
  ASSERT_TRUE(pid);
  // A different pid shows the record was written by a new process.
  EXPECT_NE(*pid, first->pid());
  // The same arguments as the first start.
  std::string command_line = read_bytes("/proc/" + std::to_string(*pid) + "/cmdline");
  // /proc cmdline separates arguments with NUL and ends with one, e.g. "<program>\0--from-test\0".
  EXPECT_EQ(command_line, std::string(ZQ_TEST_PLAYER) + '\0' + "--from-test" + '\0');
}

TEST(PlayerRestart, AStartOfTheNewPlayerThatFailsEndsTheOldOneWithAFailure) {
  TempHome home;
  allow_engine_without_sandbox_if_needed();
  Reports reports;
  PageServer server(reports, "127.0.0.1", ZQ_PLAYER_PORT);
  server.page("/", page_script_prelude() + R"(<script>
(async () => {
  await report("loaded", {});
  window.__ZANDRELQUOVE__.process.restart();
})();
</script>)");
  ASSERT_TRUE(server.start());

  // A copy of the program that is gone by the time the page asks for the restart.
  const std::filesystem::path folder = home.tmp() / "installed";
  std::filesystem::create_directories(folder);
  const std::filesystem::path program = folder / "zandrelquove-player";
  // The copy can be deleted without touching the built test player.
  std::filesystem::copy_file(ZQ_TEST_PLAYER, program);
  const std::filesystem::path error_output = home.tmp() / "player-errors.txt";
  auto player = ChildProcess::start(program.string(), {}, {}, error_output.string());
  ASSERT_TRUE(player);
  EndRecordedPlayer end_restarted{home.watchdog_dir() / "player.json", player->pid()};
  // The file goes before the page loads, so the restart finds no program, while the running
  // process keeps its image.
  std::filesystem::remove(program);
  ASSERT_TRUE(reports.wait_for("loaded"));

  EXPECT_EQ(player->wait_exit(std::chrono::seconds(20)), 1);
  EXPECT_NE(read_bytes(error_output).find("could not start ZandrelQuove Player again"),
            std::string::npos)
      << read_bytes(error_output);
  // The record still naming the old pid shows no new player wrote it.
  EXPECT_EQ(recorded_pid(home.watchdog_dir() / "player.json"), player->pid())
      << "no other player started";
}

}  // namespace
}  // namespace zq::test_support
