// A renderer that stops (SIGSTOP) on a screen that nobody touches: the player notices it by
// itself and logs it once, the page can no longer beat, and the real supervisor ends the player
// as hung and starts it again. Nothing of the ended player is left: not the stopped renderer,
// not its sandbox parents, not the engine's runtime folder.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "supervised.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;

std::vector<std::filesystem::path> engine_folders_of(const TempHome& home, pid_t player) {
  std::vector<std::filesystem::path> folders;
  std::error_code error;
  const std::string prefix = "webkit-" + std::to_string(player) + "-";
  for (const auto& entry :
       std::filesystem::directory_iterator(home.runtime_dir() / ".flatpak", error)) {
    if (entry.path().filename().string().starts_with(prefix))
      folders.push_back(entry.path());
  }
  return folders;
}

std::string describe(const std::vector<pid_t>& pids) {
  std::string text;
  for (pid_t pid : pids) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat").value_or("gone");
    text += "  " + stat.substr(0, stat.find(')') + 4) + "\n";
  }
  return text;
}

TEST(PageFrozenRenderer, IsReportedAndEndsWithThePlayerThatTheSupervisorEnds) {
  PlayerAgainstService run(false);  // its service and home; the supervisor starts the player
  run.service.start();
  // A start-up grace shorter than the half minute after the last beat at which the player is hung.
  SupervisedPlayer supervised(run.home, {{"CHECK_INTERVAL", 1}, {"STARTUP_GRACE", 25}});
  ASSERT_TRUE(eventually([&] { return run.service.count("/beat") >= 2; }, 60s))
      << run.kiosk_log() << supervised.log();
  ASSERT_EQ(supervised.spawned().size(), 1u) << supervised.log();
  const pid_t player = supervised.spawned().front();
  std::optional<pid_t> renderer = web_process_below(player);
  ASSERT_TRUE(renderer) << "no web process below the player";
  ASSERT_FALSE(engine_folders_of(run.home, player).empty());

  ASSERT_EQ(kill(*renderer, SIGSTOP), 0);
  // The whole tree of the player as it stands with the renderer stopped: the engine's network
  // process, the renderer's two sandbox parents, the renderer, and whatever else it started.
  std::vector<pid_t> tree = descendants_of(player);
  tree.push_back(player);
  ASSERT_GE(tree.size(), 4u) << describe(tree);

  // No input reaches the page: the player notices the silence by itself, once.
  const std::string frozen = "the player page stopped responding";
  EXPECT_TRUE(eventually([&] { return run.logged(frozen); }, 25s)) << run.kiosk_log();

  // The page beats no more; the supervisor ends the player (with SIGKILL) and starts another.
  ASSERT_TRUE(eventually(
      [&] { return supervised.logged("player hung (process alive, liveness stale) - killing"); },
      60s))
      << supervised.log();
  EXPECT_EQ(run.logged_count(frozen), 1u) << run.kiosk_log();
  EXPECT_TRUE(eventually([&] { return all_ended(tree); }, 10s)) << "left of the ended player:\n"
                                                                << describe(tree);

  // The recovery: a new player, whose start cleared the ended one's runtime folder.
  ASSERT_TRUE(eventually([&] { return supervised.spawned().size() == 2; }, 20s))
      << supervised.log();
  const pid_t next = supervised.spawned().back();
  ASSERT_TRUE(eventually([&] { return run.service.count("/loaded") >= 2; }, 60s))
      << "the new player did not show the page\n"
      << run.kiosk_log();
  EXPECT_EQ(supervised.recorded(), next);
  EXPECT_TRUE(engine_folders_of(run.home, player).empty());
  EXPECT_FALSE(engine_folders_of(run.home, next).empty());
  const std::size_t beats = run.service.count("/beat");
  EXPECT_TRUE(eventually([&] { return run.service.count("/beat") > beats; }, 60s))
      << "the new player's page does not beat\n"
      << run.kiosk_log();
}

}  // namespace
}  // namespace zq::test_support
