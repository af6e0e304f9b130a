// The same call from pages the tables do not name: another host, the player host on another
// port, and a frame of another origin inside the player page. Each is refused before any
// command code runs; the player page itself is answered.
#include <gtest/gtest.h>

#include "e2e/player/player_fixture.h"
#include "support/temp_home.h"

namespace zq::test_support {
namespace {

constexpr int other_port = ZQ_PLAYER_PORT + 1;

std::string page(const std::string& name, const std::string& next) {
  return page_script_prelude() + R"(<script>
(async () => {
  await report(")" +
         name + R"(-loaded", { href: location.href });
  await run(")" +
         name + R"(", "shell_version");
  )" + (next.empty() ? "" : "location.href = \"" + next + "\";") +
         R"(
})();
</script>)";
}

TEST(PlayerOrigins, OnlyThePlayerOriginIsAnswered) {
  TempHome home;
  allow_engine_without_sandbox_if_needed();
  Reports reports;
  PageServer player_host(reports, "127.0.0.1", ZQ_PLAYER_PORT);
  PageServer other_host(reports, "127.0.0.2", ZQ_PLAYER_PORT);
  PageServer other_port_server(reports, "127.0.0.1", other_port);
  const std::string other_host_origin = other_host.origin();
  const std::string other_port_origin = other_port_server.origin();

  player_host.page("/", page("player", other_host_origin + "/foreign"));
  other_host.page("/foreign", page("other-host", other_port_origin + "/port"));
  other_port_server.page("/port", page("other-port", player_host.origin() + "/deep/path?q=1#f"));
  player_host.page("/deep/path", page("player-path", player_host.origin() + "/with-frame"));
  // A frame of another origin cannot reach the top page's object, and a message it sends to
  // the engine's handler directly carries no token.
  player_host.page("/with-frame", page_script_prelude() + R"(<script>
(async () => { await run("top-with-frame", "shell_version"); })();
</script><iframe src=")" + other_host_origin +
                                      R"(/framed"></iframe>)");
  other_host.page("/framed", page_script_prelude() + R"(<script>
(async () => {
  await report("frame-object", { type: typeof window.__ZANDRELQUOVE__ });
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.zandrelquove;
  if (!handler) { await report("frame-direct", { ok: false, error: "no handler" }); return; }
  try {
    const answer = await handler.postMessage(JSON.stringify(
        { token: "guessed", command: "shell_version", payload: null }));
    await report("frame-direct", { ok: true, value: answer });
  } catch (error) {
    await report("frame-direct", { ok: false, error: String(error) });
  }
})();
</script>)");
  ASSERT_TRUE(player_host.start());
  ASSERT_TRUE(other_host.start());
  ASSERT_TRUE(other_port_server.start());

  auto player = ChildProcess::start(ZQ_TEST_PLAYER, {});
  ASSERT_TRUE(player);

  auto answer = [&](const char* name) {
    auto seen = reports.wait_for(name);
    EXPECT_TRUE(seen) << name << " never reported";
    return seen.value_or(nlohmann::json::object());
  };
  EXPECT_EQ(answer("player")["value"], "0.2.0");
  EXPECT_EQ(answer("other-host-loaded")["href"], other_host_origin + "/foreign");
  EXPECT_EQ(answer("other-host")["error"], "Command shell_version not allowed by ACL");
  EXPECT_EQ(answer("other-port-loaded")["href"], other_port_origin + "/port");
  EXPECT_EQ(answer("other-port")["error"], "Command shell_version not allowed by ACL");
  EXPECT_EQ(answer("player-path")["value"], "0.2.0");
  EXPECT_EQ(answer("top-with-frame")["value"], "0.2.0");
  EXPECT_EQ(answer("frame-object")["type"], "undefined");
  nlohmann::json direct = answer("frame-direct");
  // The engine gives frames its handler too: without the token the call is refused.
  ASSERT_EQ(direct["ok"], true) << direct.dump();
  EXPECT_EQ(
      nlohmann::json::parse(direct["value"].get<std::string>()),
      nlohmann::json::parse(R"({"ok":false,"error":"Command shell_version not allowed by ACL"})"));
  player->kill();
}

}  // namespace
}  // namespace zq::test_support
