// The real player against its built-in address (a loopback server): the page loads in `main`,
// the commands answer through the real engine and the refusals reach the page.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "e2e/player/player_fixture.h"
#include "e2e/player/x11_desktop.h"
#include "support/temp_home.h"

namespace zq::test_support {
namespace {

// Each step waits for the one before it, so the answers come in this order and "done" comes after
// all of them.
const std::string player_page = page_script_prelude() + R"(<script>
(async () => {
  await report("loaded", { href: location.href, title: document.title,
                           shell: typeof window.__ZANDRELQUOVE__ });
  await run("shell_version", "shell_version");
  await run("report_alive", "report_alive");
  await run("report_alive_again", "report_alive");
  await run("health", "health");
  await run("read_log", "read_log");
  await run("capitals", "SHELL_VERSION");
  await run("capital_first", "Shell_version");
  await run("unknown", "no_such_command");
  await run("exit", "plugin:process|exit", { exitCode: 3 });
  await run("updater", "plugin:updater|check");
  await run("autostart", "plugin:autostart|enable");
  await run("window_close", "plugin:window|close");
  await run("built_in", "plugin:window|title");
  await run("bad_quality", "capture_screen", { quality: 256 });
  await run("bad_multi_item", "report_liveness", { multiItem: "yes" });
  await run("bytes", "set_device_id", new Uint8Array([1, 2, 3]));
  await report("done", {});
})();
</script><title>test page</title>)";

TEST(PlayerCommands, PageInMainGetsAnswersAndRefusals) {
  TempHome home;
  allow_engine_without_sandbox_if_needed();
  Reports reports;
  PageServer server(reports, "127.0.0.1", ZQ_PLAYER_PORT);
  server.page("/", player_page);
  ASSERT_TRUE(server.start());

  auto player = start_player_until(reports, ZQ_TEST_PLAYER, "loaded");
  ASSERT_TRUE(player) << "the player page never loaded";
  // The report that started the player is read here for the address and for whether the core
  // object was defined before the page's script ran.
  auto loaded = reports.wait_for("loaded");
  EXPECT_EQ((*loaded)["href"], server.origin() + "/");
  EXPECT_EQ((*loaded)["shell"], "object");
  // The window sets no icon of its own, so it carries the shell's default one.
  std::optional<std::uint64_t> window = find_top_level_window("ZandrelQuove Player");
  ASSERT_TRUE(window);
  EXPECT_EQ(window_icon_size(*window), (XIconSize{16, 16}));
  // Every answer is read only after "done", so every report named below has already come in.
  ASSERT_TRUE(reports.wait_for("done"));

  auto answer = [&](const char* name) { return reports.first(name); };
  EXPECT_EQ(answer("shell_version")["value"], "0.2.0");
  EXPECT_EQ(answer("report_alive")["ok"], true);
  EXPECT_TRUE(answer("report_alive")["value"].is_null());
  EXPECT_TRUE(answer("report_alive_again")["value"].is_null());

  nlohmann::json health = answer("health");
  ASSERT_EQ(health["ok"], true) << health.dump();
  // A fresh home has had no restarts, so the count must be exactly 0 with no other keys.
  EXPECT_EQ(health["value"], nlohmann::json::parse(R"({"recoveries":0})"));
  nlohmann::json log = answer("read_log");
  ASSERT_EQ(log["ok"], true) << log.dump();
  EXPECT_TRUE(log["value"].is_array());

  // The first two differ from the allowed `shell_version` (answered above) only in case, which
  // shows the allowlist matches names exactly.
  const std::pair<const char*, const char*> refused[] = {
      {"capitals", "Command SHELL_VERSION not allowed by ACL"},
      {"capital_first", "Command Shell_version not allowed by ACL"},
      {"unknown", "Command no_such_command not allowed by ACL"},
      {"exit", "Command plugin:process|exit not allowed by ACL"},
      {"updater", "Command plugin:updater|check not allowed by ACL"},
      {"autostart", "Command plugin:autostart|enable not allowed by ACL"},
      {"window_close", "Command plugin:window|close not allowed by ACL"},
      // Granted by the window group's default set, but the shell offers it nothing.
      {"built_in", "Command plugin:window|title not found"},
  };
  for (const auto& [name, error] : refused) {
    nlohmann::json seen = answer(name);
    EXPECT_EQ(seen["ok"], false) << name;
    EXPECT_EQ(seen["error"], error) << name;
  }
  // Commands that are allowed but get a badly typed argument. Only the field's name in backticks
  // is checked, not the rest of the wording.
  for (const auto& [name, key] :
       {std::pair{"bad_quality", "`quality`"}, std::pair{"bad_multi_item", "`multiItem`"},
        std::pair{"bytes", "`id`"}}) {
    nlohmann::json seen = answer(name);
    EXPECT_EQ(seen["ok"], false) << name;
    EXPECT_NE(seen["error"].get<std::string>().find(key), std::string::npos) << seen.dump();
  }
  // The refused exit carried exitCode 3, so the process ending here would show that the refusal
  // had not held.
  EXPECT_TRUE(player->running()) << "the refused exit must not end the player";

  // The record for the supervisor: four keys in order, this process, two-space indent.
  std::string text = read_bytes(home.watchdog_dir() / "player.json");
  // regex_match must cover the whole file, so an extra key, a different order or different spacing
  // fails. `startedAt` only has to be digits.
  std::regex shape(
      "\\{\n  \"exePath\": \"([^\"]+)\",\n  \"imageName\": \"([^\"]+)\",\n  \"pid\": ([0-9]+),"
      "\n  \"startedAt\": ([0-9]+)\n\\}");
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(text, parts, shape)) << text;
  EXPECT_EQ(parts[1].str(), ZQ_TEST_PLAYER);
  EXPECT_EQ(parts[2].str(), std::filesystem::path(ZQ_TEST_PLAYER).filename().string());
  // Comparing with the child's own process id shows the record was written by this run and not
  // left from an earlier one.
  EXPECT_EQ(std::stoll(parts[3].str()), player->pid());
  // Start at logon is on after setup.
  EXPECT_TRUE(std::filesystem::exists(home.config_home() / "autostart" /
                                      "com.zandrelquove.player.desktop"));
  // Nothing in the page ends the player, so the test ends it itself.
  player->kill();
}

}  // namespace
}  // namespace zq::test_support
