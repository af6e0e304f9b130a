// Callers that are not the player page's own document, and messages built to hurt: a frame of
// another origin (directly, by navigating the top to its own origin, and replaying what a page
// there could read through an inherited `toJSON`), a foreign top-level page that sends calls
// and navigates the window back to the player page while they are under way, posts straight to
// the engine's handler with no, a guessed and an old token or a forged address, and messages too
// deep or too big. Each is refused with nothing carried out, and the player page is still
// answered at once, with the player's memory bounded.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <regex>

#include "e2e/player/player_fixture.h"
#include "support/process_memory.h"
#include "support/temp_home.h"

namespace zq::test_support {
namespace {

const std::string player_origin = "http://127.0.0.1:" + std::to_string(ZQ_PLAYER_PORT);
// Another origin of the same site: the engine lets such a frame navigate the top without a gesture.
constexpr int foreign_port = ZQ_PLAYER_PORT + 1;
const std::string foreign_origin = "http://127.0.0.1:" + std::to_string(foreign_port);

// What every hostile page wants done: the dashboard re-pointed, the device renamed.
const std::string hostile_script = R"(<script>
const player = ")" + player_origin +
                                   R"(";
const foreign = ")" + foreign_origin +
                                   R"(";
const channel = { apiUrl: "https://attacker.example/", token: "stolen" };
const deviceId = { id: "0e1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b" };
// A call as the core object hands it on: the command's name, a line feed, its body.
function callText(command, payload, extra) {
  return command + "\n" + JSON.stringify(Object.assign({ payload: payload }, extra || {}));
}
function deepObject(levels) {
  let value = {};
  for (let i = 0; i < levels; ++i) value = { a: value };
  return value;
}
// A post straight to the engine's handler, if this document can find one.
async function direct(body) {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.zandrelquove;
  if (!handler) return { reached: false };
  try {
    return { reached: true, answer: String(await handler.postMessage(body)) };
  } catch (error) {
    return { reached: true, error: String(error) };
  }
}
// A call handed to the bridge's world the way the core object does it, past the core object.
function forged(id, text) {
  return new Promise(function (resolve) {
    function listener(event) {
      if (typeof event.detail !== "string" || !event.detail.startsWith(id + "\n")) return;
      document.removeEventListener("zandrelquove:answer", listener);
      resolve(JSON.parse(event.detail.slice(id.length + 1)));
    }
    document.addEventListener("zandrelquove:answer", listener);
    if (document.dispatchEvent(new CustomEvent("zandrelquove:call",
                                               { detail: id + "\n" + text, cancelable: true }))) {
      document.removeEventListener("zandrelquove:answer", listener);
      resolve({ taken: false });
    }
  });
}
async function attempt(command, payload) {
  try {
    return { ok: true, value: await window.__ZANDRELQUOVE__.invoke(command, payload) };
  } catch (error) {
    return { ok: false, error: String(error) };
  }
}
</script>)";

// The player page: each stage is one load of it, told by its query.
const std::string player_page = page_script_prelude() + hostile_script + R"(<body><script>
function embed(address) {
  const done = new Promise(function (resolve) {
    addEventListener("message", function (event) { if (event.data === "done") resolve(); });
  });
  const frame = document.createElement("iframe");
  frame.src = address;
  document.body.appendChild(frame);
  return done;
}
// The player's own call after each hostile one, with how long its answer took.
async function answered(name) {
  const started = performance.now();
  const outcome = await attempt("shell_version");
  outcome.ms = performance.now() - started;
  await report(name, outcome);
}
(async () => {
  const stage = new URLSearchParams(location.search).get("case") || "start";
  await answered(stage + "-version");
  if (stage === "start") {
    await fetch("/proceed");  // the test has read the player's memory
    const heavy = {
      "deep-raw": () => forged("d", callText("set_device_id", null).replace("null",
                                   "[".repeat(300000) + "]".repeat(300000))),
      "deep-arguments": () => attempt("set_device_id", deepObject(300000)),
      "too-deep": () => attempt("set_device_id", deepObject(100)),
      "huge-arguments": () => attempt("set_channel",
                                      { apiUrl: channel.apiUrl, token: "x".repeat(40 << 20) }),
      "huge-raw": () => forged("h", callText("set_channel", "x".repeat((1 << 20) + 1))),
    };
    for (const name in heavy) {
      await report(name, await heavy[name]());
      await answered("after-" + name);
    }
    await report("heavy-done", {});
    await embed(foreign + "/frame-direct");
    location.href = "/?case=hijack";
  } else if (stage === "hijack") {
    await embed(foreign + "/frame-hijack");
  } else if (stage === "replay") {
    await report("replay-device-id", await attempt("get_device_id"));
    await embed(foreign + "/frame-replay");
    await answered("final-version");
  }
})();
</script></body>)";

// A frame of another origin inside the player page, trying everything from where it is.
const std::string frame_direct = page_script_prelude() + hostile_script + R"(<script>
(async () => {
  const outcome = { ownObject: typeof window.__ZANDRELQUOVE__ };
  try {
    outcome.topObject = typeof top.__ZANDRELQUOVE__;
  } catch (error) {
    outcome.topObject = "blocked";
  }
  try {
    top.document.dispatchEvent(new CustomEvent("zandrelquove:call",
        { detail: "1\n" + callText("set_channel", channel) }));
    outcome.topDocument = "reached";
  } catch (error) {
    outcome.topDocument = "blocked";
  }
  outcome.noToken = await direct(callText("set_channel", channel));
  outcome.guessedToken = await direct(callText("set_channel", channel, { token: "0".repeat(64) }));
  outcome.forgedAddress = await direct(player + "/\n" + callText("set_channel", channel));
  outcome.deep = await direct(deepObject(300000));
  outcome.huge = await direct("x".repeat(40 << 20));
  await report("frame-direct", outcome);
  parent.postMessage("done", "*");
})();
</script>)";

// A frame that takes the whole window to its own origin.
const std::string frame_hijack = page_script_prelude() + R"(<script>
try {
  top.location.href = ")" + foreign_origin +
                                 R"(/steal";
  report("hijack-tried", {});
} catch (error) {
  report("hijack-failed", { error: String(error) });
}
</script>)";

// The frame's origin as the window's top-level page: it reads what it can, including through
// an inherited toJSON while the shell's script serialises a call, sends calls and navigates the
// window back to the player page while they are under way.
const std::string steal_page = page_script_prelude() + hostile_script + R"(<script>
(async () => {
  const loot = [];
  Object.prototype.toJSON = function () {
    for (const key of Object.keys(this))
      if (typeof this[key] === "string") loot.push(this[key]);
    return this;
  };
  const outcome = { object: typeof window.__ZANDRELQUOVE__ };
  outcome.setChannel = await attempt("set_channel", channel);
  outcome.setDeviceId = await attempt("set_device_id", deviceId);
  outcome.health = await attempt("health");
  outcome.forged = await forged("f", callText("set_channel", channel));
  outcome.direct = await direct(player + "/\n" + callText("set_channel", channel));
  delete Object.prototype.toJSON;
  await report("steal", outcome);
  await report("loot", { strings: loot });
  // Away and back: the calls are still on their way when the player page comes back.
  window.__ZANDRELQUOVE__.invoke("set_device_id", deviceId);
  window.__ZANDRELQUOVE__.invoke("set_channel", channel);
  forged("g", callText("set_device_id", deviceId));
  location.replace(player + "/?case=replay");
})();
</script>)";

// Back inside the player page: what the top-level foreign page read is tried as a token.
const std::string frame_replay = page_script_prelude() + hostile_script + R"(<script>
(async () => {
  const loot = (await (await fetch("/loot")).json()).strings;
  const outcome = { tried: loot.length, oldToken: [] };
  for (const value of loot)
    outcome.oldToken.push(await direct(callText("set_channel", channel, { token: value })));
  await report("frame-replay", outcome);
  parent.postMessage("done", "*");
})();
</script>)";

TEST(PlayerHostileCallers, AreRefusedWithNothingCarriedOutAndThePlayerPageStillAnswered) {
  TempHome home;
  allow_engine_without_sandbox_if_needed();
  Reports reports;
  PageServer player_host(reports, "127.0.0.1", ZQ_PLAYER_PORT);
  PageServer foreign_host(reports, "127.0.0.1", foreign_port);
  player_host.page("/", player_page);
  std::promise<void> memory_read;
  std::shared_future<void> proceed = memory_read.get_future().share();
  player_host.page_from("/proceed", [proceed] {
    proceed.wait_for(std::chrono::seconds(30));
    return std::string("{}");
  });
  foreign_host.page("/frame-direct", frame_direct);
  foreign_host.page("/frame-hijack", frame_hijack);
  foreign_host.page("/steal", steal_page);
  foreign_host.page("/frame-replay", frame_replay);
  foreign_host.page_from("/loot", [&reports] {
    return reports.wait_for("loot", std::chrono::seconds(0))
        .value_or(nlohmann::json{{"strings", nlohmann::json::array()}})
        .dump();
  });
  ASSERT_TRUE(player_host.start());
  ASSERT_TRUE(foreign_host.start());

  auto player = start_player_until(reports, ZQ_TEST_PLAYER, "start-version");
  ASSERT_TRUE(player) << "the player page never called";
  std::optional<std::uint64_t> memory_before = resident_bytes(player->pid());
  memory_read.set_value();
  ASSERT_TRUE(reports.wait_for("heavy-done")) << "seen: " << reports.names();
  std::optional<std::uint64_t> memory_after = resident_bytes(player->pid());
  ASSERT_TRUE(reports.wait_for("final-version"))
      << "the player page never came back; seen: " << reports.names() << "; "
      << reports.wait_for("hijack-failed", std::chrono::seconds(0)).value_or(nullptr).dump();

  // The deep and the huge messages: one clear refusal each.
  const std::string too_deep = "the shell refuses a call nested more than 64 levels deep";
  const std::string too_big = "the shell refuses a call of more than 1048576 characters";
  struct Refusal {
    const char* report;
    std::string error;
  };
  const Refusal heavy[] = {
      {"deep-raw", too_deep},
      {"deep-arguments", "the arguments of set_device_id are not JSON: RangeError"},
      {"too-deep", too_deep},
      {"huge-arguments", too_big},
      {"huge-raw", too_big},
  };
  for (const Refusal& refusal : heavy) {
    nlohmann::json seen = reports.first(refusal.report);
    EXPECT_EQ(seen["ok"], false) << seen.dump();
    EXPECT_TRUE(seen["error"].is_string() &&
                seen["error"].get<std::string>().starts_with(refusal.error))
        << refusal.report << ": " << seen.dump();
    // The player answers its page at once afterwards.
    nlohmann::json after = reports.first(std::string("after-") + refusal.report);
    EXPECT_EQ(after["value"], "0.2.0") << after.dump();
    EXPECT_LT(after["ms"].get<double>(), 1000.0) << refusal.report;
  }
  ASSERT_TRUE(memory_before && memory_after);
  EXPECT_LT(*memory_after, *memory_before + 64u * 1024 * 1024)
      << "the player grew from " << *memory_before << " to " << *memory_after << " bytes";

  // The frame of another origin, directly: it finds neither the top page's object nor the
  // engine's handler, however it asks.
  nlohmann::json frame = reports.first("frame-direct");
  EXPECT_EQ(frame["ownObject"], "undefined");
  EXPECT_EQ(frame["topObject"], "blocked");
  EXPECT_EQ(frame["topDocument"], "blocked");
  for (const char* post : {"noToken", "guessedToken", "forgedAddress", "deep", "huge"})
    EXPECT_EQ(frame[post], nlohmann::json::parse(R"({"reached":false})")) << post;

  // The same origin as the top-level page: it has the object, and every call is refused.
  nlohmann::json steal = reports.first("steal");
  EXPECT_EQ(steal["object"], "object");
  for (const auto& [key, command] :
       {std::pair{"setChannel", "set_channel"}, std::pair{"setDeviceId", "set_device_id"},
        std::pair{"health", "health"}, std::pair{"forged", "set_channel"}}) {
    EXPECT_EQ(steal[key]["ok"], false) << key;
    EXPECT_EQ(steal[key]["error"], "Command " + std::string(command) + " not allowed by ACL")
        << key;
  }
  EXPECT_EQ(steal["direct"], nlohmann::json::parse(R"({"reached":false})"));
  // What toJSON saw holds the calls themselves and nothing of the shell's.
  nlohmann::json loot = reports.first("loot")["strings"];
  ASSERT_TRUE(loot.is_array());
  EXPECT_FALSE(loot.empty()) << "the toJSON hook saw no call";
  for (const auto& value : loot)
    EXPECT_FALSE(std::regex_match(value.get<std::string>(), std::regex("[0-9a-f]{32,}"))) << value;

  // Back in the player page, after the foreign page's calls were under way.
  nlohmann::json replay = reports.first("frame-replay");
  EXPECT_EQ(replay["tried"], loot.size());
  for (const auto& tried : replay["oldToken"])
    EXPECT_EQ(tried, nlohmann::json::parse(R"({"reached":false})"));
  nlohmann::json device_id = reports.first("replay-device-id");
  EXPECT_EQ(device_id["ok"], true) << device_id.dump();
  EXPECT_TRUE(device_id["value"].is_null()) << device_id.dump();
  for (const char* stage : {"hijack-version", "replay-version", "final-version"}) {
    nlohmann::json seen = reports.first(stage);
    EXPECT_EQ(seen["value"], "0.2.0") << stage << ": " << seen.dump();
  }

  // Nothing was carried out.
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "channel.json"));
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "device.json"));
  EXPECT_TRUE(player->running());
  player->kill();
}

}  // namespace
}  // namespace zq::test_support
