// A second start while a player runs: it hands over to the running player and ends with 0
// before any setup step, so `player.json` keeps the first player's record; the running player
// gives its window the focus.
#include <gtest/gtest.h>

#include <fstream>

#include "e2e/player/player_fixture.h"
#include "e2e/player/x11_desktop.h"
#include "support/temp_home.h"

namespace zq::test_support {
namespace {

const std::string ticking_page = page_script_prelude() + R"(<script>
(async () => {
  await report("loaded", {});
  setInterval(() => {
    report(document.hasFocus() ? "has-focus" : "no-focus", {});
    run("tick", "shell_version");
  }, 300);
})();
</script>)";

TEST(PlayerSecondStart, HandsOverAndEndsWithZeroWithoutSetup) {
  TempHome home;
  allow_engine_without_sandbox_if_needed();
  Reports reports;
  PageServer server(reports, "127.0.0.1", ZQ_PLAYER_PORT);
  server.page("/", ticking_page);
  ASSERT_TRUE(server.start());

  auto first = start_player_until(reports, ZQ_TEST_PLAYER, "loaded");
  ASSERT_TRUE(first) << "the player page never loaded";
  const std::filesystem::path record = home.watchdog_dir() / "player.json";
  const std::string before = read_bytes(record);
  ASSERT_NE(before.find("\"pid\": " + std::to_string(first->pid()) + ","), std::string::npos);
  const auto autostart = home.config_home() / "autostart" / "com.zandrelquove.player.desktop";
  std::filesystem::remove(autostart);

  // Take the focus away first, so that getting it back shows the hand-over.
  ASSERT_TRUE(drop_keyboard_focus());
  ASSERT_TRUE(reports.wait_for("no-focus"));
  const std::size_t focused_before = reports.count("has-focus");
  auto second = ChildProcess::start(ZQ_TEST_PLAYER, {"--kiosk", "some=value"}, home.tmp());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->wait_exit(std::chrono::seconds(20)), 0);

  EXPECT_EQ(read_bytes(record), before);
  // No setup step ran in the second process: start at logon was not switched on again.
  EXPECT_FALSE(std::filesystem::exists(autostart));
  EXPECT_TRUE(first->running());
  // The running player goes on serving its page.
  std::size_t ticks = reports.count("tick");
  EXPECT_TRUE(reports.wait_for_count("tick", ticks + 3, std::chrono::seconds(15)));
  EXPECT_EQ((*reports.wait_for("tick"))["value"], "0.2.0");
  EXPECT_TRUE(reports.wait_for_count("has-focus", focused_before + 1, std::chrono::seconds(15)))
      << "the running player's window did not take the focus";
  first->kill();
}

TEST(PlayerSwitches, EndWithZeroWithoutWindowOrSetupAlsoBesideARunningPlayer) {
  TempHome home;
  allow_engine_without_sandbox_if_needed();
  const std::filesystem::path record = home.watchdog_dir() / "player.json";
  const std::filesystem::path closed = home.watchdog_dir() / "closed.json";
  std::filesystem::create_directories(home.watchdog_dir());
  { std::ofstream(closed) << R"({"closedAt":1})"; }

  auto registration = ChildProcess::start(ZQ_TEST_PLAYER, {"--kiosk", "--register-supervision"});
  ASSERT_TRUE(registration);
  EXPECT_EQ(registration->wait_exit(std::chrono::seconds(20)), 0);
  EXPECT_FALSE(std::filesystem::exists(closed)) << "the switch re-arms supervision";
  EXPECT_FALSE(std::filesystem::exists(record)) << "a switch run is not the player";

  auto restore = ChildProcess::start(ZQ_TEST_PLAYER, {"--restore-desktop"});
  ASSERT_TRUE(restore);
  EXPECT_EQ(restore->wait_exit(std::chrono::seconds(20)), 0);
  EXPECT_FALSE(std::filesystem::exists(record));

  Reports reports;
  PageServer server(reports, "127.0.0.1", ZQ_PLAYER_PORT);
  server.page("/", ticking_page);
  ASSERT_TRUE(server.start());
  auto player = start_player_until(reports, ZQ_TEST_PLAYER, "loaded");
  ASSERT_TRUE(player) << "the player page never loaded";
  const std::string before = read_bytes(record);
  for (const char* name : {"--restore-desktop", "--register-supervision"}) {
    auto during = ChildProcess::start(ZQ_TEST_PLAYER, {name});
    ASSERT_TRUE(during);
    EXPECT_EQ(during->wait_exit(std::chrono::seconds(20)), 0) << name;
  }
  EXPECT_EQ(read_bytes(record), before);
  EXPECT_TRUE(player->running());
  player->kill();
}

}  // namespace
}  // namespace zq::test_support
