// The calls after which the player ends or starts again still get their answer: the page sees
// `close_app` and `deactivate` answer null before the process goes, and reports it at once
// (a synchronous request, so that the report does not depend on the page outliving the player).
#include <gtest/gtest.h>

#include "e2e/player/player_fixture.h"
#include "support/temp_home.h"

namespace zq::test_support {
namespace {

const std::string last_call_script = R"(<script>
function reportNow(name, outcome) {
  outcome.name = name;
  const request = new XMLHttpRequest();
  request.open("POST", "/report", false);
  request.send(JSON.stringify(outcome));
}
async function lastCall(command) {
  let outcome;
  try {
    outcome = { ok: true, value: await window.__ZANDRELQUOVE__.invoke(command) };
  } catch (error) {
    outcome = { ok: false, error: String(error) };
  }
  reportNow(command, outcome);
}
</script>)";

void expect_null_answer(Reports& reports, const std::string& command) {
  nlohmann::json seen = reports.first(command);
  EXPECT_EQ(seen["ok"], true) << seen.dump();
  EXPECT_TRUE(seen.contains("value") && seen["value"].is_null()) << seen.dump();
}

TEST(PlayerLastAnswers, CloseAppAnswersNullBeforeThePlayerEnds) {
  TempHome home;
  allow_engine_without_sandbox_if_needed();
  Reports reports;
  PageServer server(reports, "127.0.0.1", ZQ_PLAYER_PORT);
  server.page("/", page_script_prelude() + last_call_script + R"(<script>
(async () => {
  await report("loaded", {});
  await lastCall("close_app");
})();
</script>)");
  ASSERT_TRUE(server.start());

  auto player = start_player_until(reports, ZQ_TEST_PLAYER, "loaded");
  ASSERT_TRUE(player) << "the player page never loaded";
  EXPECT_EQ(player->wait_exit(std::chrono::seconds(20)), 0);
  expect_null_answer(reports, "close_app");
  EXPECT_TRUE(std::filesystem::exists(home.watchdog_dir() / "closed.json"));
}

TEST(PlayerLastAnswers, DeactivateAnswersNullBeforeThePlayerStartsAgainUnpaired) {
  TempHome home;
  allow_engine_without_sandbox_if_needed();
  Reports reports;
  PageServer server(reports, "127.0.0.1", ZQ_PLAYER_PORT);
  server.pages_in_turn(
      "/", {page_script_prelude() + last_call_script + R"(<script>
(async () => {
  await run("paired", "set_device_id", { id: "0e1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b" });
  await lastCall("deactivate");
})();
</script>)",
            page_script_prelude() + R"(<script>run("after-restart", "get_device_id");</script>)"});
  ASSERT_TRUE(server.start());

  auto first = start_player_until(reports, ZQ_TEST_PLAYER, "paired");
  ASSERT_TRUE(first) << "the player page never called";
  EndRecordedPlayer end_restarted{home.watchdog_dir() / "player.json", first->pid()};
  EXPECT_EQ(reports.first("paired")["ok"], true);
  EXPECT_EQ(first->wait_exit(std::chrono::seconds(20)), 0);
  expect_null_answer(reports, "deactivate");
  // The new player knows no device.
  expect_null_answer(reports, "after-restart");
}

}  // namespace
}  // namespace zq::test_support
