// The same call from pages the tables do not name: another host, the player host on another
// port, and a frame of another origin inside the player page. Each is refused before any
// command code runs; the player page itself is answered, also after it moved its address with
// `pushState`, and for its frames of its own origin (a page of the host and a `srcdoc` frame),
// which call through the top page's object.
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

// The text as the value of an HTML attribute in double quotes.
std::string attribute_text(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '&')
      escaped += "&amp;";
    else if (c == '"')
      escaped += "&quot;";
    else if (c == '<')
      escaped += "&lt;";
    else
      escaped += c;
  }
  return escaped;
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
  // A frame of another origin can reach neither the top page's object nor the engine's handler.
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
  // The engine's handler lives in the bridge's own script world: no frame finds it.
  EXPECT_EQ(answer("frame-direct")["error"], "no handler");
  player->kill();
}

TEST(PlayerOrigins, ThePlayerPageIsAnsweredAfterPushStateAndForItsOwnFrames) {
  TempHome home;
  allow_engine_without_sandbox_if_needed();
  Reports reports;
  PageServer player_host(reports, "127.0.0.1", ZQ_PLAYER_PORT);
  // Reports the frame's own view of the bridge, then calls through the top page's object.
  const std::string frame_script = R"(
const own = { object: typeof window.__ZANDRELQUOVE__, webkit: typeof window.webkit };
parent.__ZANDRELQUOVE__.invoke("shell_version").then(
    (value) => parent.report(NAME, Object.assign(own, { ok: true, value: value })),
    (error) => parent.report(NAME, Object.assign(own, { ok: false, error: String(error) })));
)";
  auto framed = [&](const std::string& name) {
    std::string text = frame_script;
    text.replace(text.find("NAME"), 4, "\"" + name + "\"");
    text.replace(text.find("NAME"), 4, "\"" + name + "\"");
    return text;
  };
  player_host.page("/", page_script_prelude() + R"(<script>
(async () => {
  history.pushState({}, "", "/moved/deeper?x=1#here");
  await report("pushed-loaded", { href: location.href });
  await run("pushed", "shell_version");
})();
</script><iframe src="/inner"></iframe><iframe srcdoc=")" +
                            attribute_text("<script>" + framed("srcdoc") + "</script>") +
                            R"("></iframe>)");
  player_host.page("/inner", "<script>" + framed("same-origin-frame") + "</script>");
  ASSERT_TRUE(player_host.start());

  auto player = ChildProcess::start(ZQ_TEST_PLAYER, {});
  ASSERT_TRUE(player);
  EXPECT_EQ(reports.first("pushed-loaded")["href"],
            player_host.origin() + "/moved/deeper?x=1#here");
  EXPECT_EQ(reports.first("pushed")["value"], "0.2.0");
  for (const char* frame : {"same-origin-frame", "srcdoc"}) {
    nlohmann::json seen = reports.first(frame);
    EXPECT_EQ(seen["value"], "0.2.0") << frame << ": " << seen.dump();
    // The frame itself has neither the object nor the engine's handler.
    EXPECT_EQ(seen["object"], "undefined") << frame;
    EXPECT_EQ(seen["webkit"], "undefined") << frame;
  }
  player->kill();
}

}  // namespace
}  // namespace zq::test_support
