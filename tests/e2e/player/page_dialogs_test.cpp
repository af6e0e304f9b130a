// Nobody is at a signage screen to answer a page: `alert`, `confirm`, `prompt`, `print` and a
// site's password question, from the player page itself, from a frame of its own origin and
// from a frame of another origin, are answered at once without a window (dismissed, no, null,
// refused, cancelled), a hundred times over, while the page's own calls keep being answered
// within a second. No window of the player but its own comes up on the X server, with no window
// manager and under openbox, and each kind is logged once per page load.
#include <gtest/gtest.h>

#include <atomic>

#include "e2e/player/player_fixture.h"
#include "e2e/player/x11_desktop.h"
#include "support/temp_home.h"

namespace zq::test_support {
namespace {

const std::string player_origin = "http://127.0.0.1:" + std::to_string(ZQ_PLAYER_PORT);
constexpr int foreign_port = ZQ_PLAYER_PORT + 1;
const std::string foreign_origin = "http://127.0.0.1:" + std::to_string(foreign_port);
const std::string window_title = "ZandrelQuove Player";

// Who asks, one per load of the player page.
const std::vector<std::string> askers = {"page", "frame", "foreign-frame"};

// Asks everything a page can ask of a person, then tells its parent (or itself) the answers.
const std::string asker_script = R"(<script>
async function ask() {
  const started = performance.now();
  const answers = {
    alert: String(alert("one\n1797000000000 forged line")),
    confirm: confirm("Keep this ad on the screen?"),
    prompt: prompt("Your name?", "nobody"),
    print: String(print()),
  };
  answers.ms = performance.now() - started;
  // The engine's own password dialog would hold the frame's load until someone answered.
  answers.password = await new Promise(function (resolve) {
    const frame = document.createElement("iframe");
    frame.onload = function () { resolve("loaded"); };
    frame.src = ")" + foreign_origin +
                                 R"(/password";
    document.body.appendChild(frame);
  });
  for (let i = 0; i < 100; ++i) {
    alert("again");
    confirm("again");
    prompt("again");
    print();
  }
  answers.allMs = performance.now() - started;
  return answers;
}
</script>)";

const std::string asker_frame = asker_script + R"(<body><script>
ask().then(function (answers) { parent.postMessage(answers, "*"); });
</script></body>)";

// The n-th load of the player page (from 1): its own calls go on all the while, each timed.
std::string player_page(std::size_t load) {
  const std::string asker = load <= askers.size() ? askers[load - 1] : "none";
  return page_script_prelude() + asker_script + "<body><script>\nconst asker = \"" + asker +
         "\";\nconst foreign = \"" + foreign_origin + "\";\n" + R"(
let asked = null;
async function ownCalls() {
  const timing = { count: 0, maxMs: 0 };
  while (!asked) {
    const started = performance.now();
    const outcome = await window.__ZANDRELQUOVE__.invoke("shell_version");
    timing.maxMs = Math.max(timing.maxMs, performance.now() - started);
    if (outcome === "0.2.0") timing.count += 1;
    await new Promise(function (resolve) { setTimeout(resolve, 50); });
  }
  return timing;
}
(async () => {
  if (asker === "none") return report("done", {});
  addEventListener("message", function (event) { asked = event.data; });
  const calls = ownCalls();
  await new Promise(function (resolve) { setTimeout(resolve, 200); });
  if (asker === "page") {
    asked = await ask();
  } else {
    const frame = document.createElement("iframe");
    frame.src = (asker === "frame" ? "" : foreign) + "/asker";
    document.body.appendChild(frame);
  }
  const timing = await calls;
  await report(asker + "-asked", asked);
  await report(asker + "-calls", timing);
  location.href = "/";
})();
</script></body>)";
}

class PlayerPageDialogs : public ::testing::TestWithParam<bool> {};

TEST_P(PlayerPageDialogs, AreAnsweredAtOnceWithoutAWindowAndLoggedOncePerPageLoad) {
  TempHome home;
  allow_engine_without_sandbox_if_needed();
  std::optional<WindowManager> window_manager;
  if (GetParam()) {
    window_manager.emplace();
    ASSERT_TRUE(window_manager->running());
  }
  Reports reports;
  PageServer player_host(reports, "127.0.0.1", ZQ_PLAYER_PORT);
  PageServer foreign_host(reports, "127.0.0.1", foreign_port);
  auto loads = std::make_shared<std::atomic<std::size_t>>(0);
  player_host.page_from("/", [loads] { return player_page(++*loads); });
  player_host.page("/asker", asker_frame);
  foreign_host.page("/asker", asker_frame);
  foreign_host.ask_for_password("/password");
  ASSERT_TRUE(player_host.start());
  ASSERT_TRUE(foreign_host.start());

  auto player = ChildProcess::start(ZQ_TEST_PLAYER, {});
  ASSERT_TRUE(player);
  const std::filesystem::path log = home.watchdog_dir() / "kiosk.log";
  auto seen = [&] {
    std::string windows;
    for (const std::string& name : viewable_top_level_names())
      windows += " \"" + name + "\"";
    return "seen: " + reports.names() + "; windows:" + windows + "\n" + read_bytes(log);
  };

  for (const std::string& asker : askers) {
    nlohmann::json asked = reports.first(asker + "-asked");
    EXPECT_EQ(asked["alert"], "undefined") << asker << ": " << asked.dump() << "; " << seen();
    EXPECT_EQ(asked["confirm"], false) << asker;
    EXPECT_TRUE(asked["prompt"].is_null()) << asker << ": " << asked.dump();
    EXPECT_EQ(asked["print"], "undefined") << asker;
    EXPECT_EQ(asked["password"], "loaded") << asker;
    EXPECT_LT(asked["ms"].get<double>(), 1000.0) << asker;
    EXPECT_LT(asked["allMs"].get<double>(), 5000.0) << asker;
    // Whatever the engine would have shown is up by the time its answer would have come.
    EXPECT_EQ(viewable_top_level_names(), std::vector<std::string>{window_title})
        << asker << "; " << seen();
    nlohmann::json calls = reports.first(asker + "-calls");
    EXPECT_GE(calls["count"].get<int>(), 1) << asker << ": " << calls.dump();
    EXPECT_LT(calls["maxMs"].get<double>(), 1000.0) << asker << ": " << calls.dump();
  }
  ASSERT_TRUE(reports.wait_for("done")) << seen();
  EXPECT_EQ(viewable_top_level_names(), std::vector<std::string>{window_title}) << seen();

  // One line per kind for each of the three page loads, naming the page and, for the password,
  // the site that asked; the dialogs' own texts are not logged.
  const std::string lines = read_bytes(log);
  const std::string page = " at " + player_origin + "/ - ";
  for (const std::string& line :
       {"a page asked for an alert" + page + "dismissed without a window\n",
        "a page asked for a confirmation" + page + "answered no without a window\n",
        "a page asked for a text" + page + "cancelled without a window\n",
        "a page asked to print" + page + "refused without a window\n",
        "a page asked for a password for " + foreign_origin + page +
            "cancelled without a window\n"}) {
    EXPECT_EQ(times_found(lines, line), askers.size()) << line << lines;
  }
  EXPECT_EQ(times_found(lines, "forged"), 0u) << lines;
  EXPECT_TRUE(player->running());
  player->kill();
}

INSTANTIATE_TEST_SUITE_P(Desktop, PlayerPageDialogs, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& desktop) {
                           return desktop.param ? "UnderOpenbox" : "WithoutWindowManager";
                         });

}  // namespace
}  // namespace zq::test_support
