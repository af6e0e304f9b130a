// The shell's embedded pages never run in the player window unless the shell itself opened them.
// A frame of another origin takes the top to its own page, which sends the window to the
// embedded player page, by assigning the address, by replacing the page and through a server's
// redirect; then the player page itself and a frame of another origin inside it try to show it
// in a frame. Each navigation is refused with one log line, none of the embedded page's commands
// is carried out (no device record, no heartbeat, no health report), and after each foreign top
// page the player page comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "e2e/player/player_fixture.h"
#include "support/temp_home.h"

namespace zq::test_support {
namespace {

const std::string player_origin = "http://127.0.0.1:" + std::to_string(ZQ_PLAYER_PORT);
// Another origin of the same site: the engine lets its frame navigate the top without a gesture.
constexpr int foreign_port = ZQ_PLAYER_PORT + 1;
const std::string foreign_origin = "http://127.0.0.1:" + std::to_string(foreign_port);
const std::string embedded_page = "zandrelquove://localhost/index.html";

// How each foreign top page sends the window to the embedded page, one per load of the player
// page.
const std::vector<std::string> routes = {"assign", "replace", "redirect"};

// The n-th load of the player page (from 1): it reports, then holds the frame that takes the top
// for the n-th route; after the last route it tries the embedded page in frames of its own.
std::string player_page(std::size_t load) {
  std::string page = page_script_prelude() +
                     "<body><script>\nconst load = " + std::to_string(load) +
                     ";\nconst routes = " + nlohmann::json(routes).dump() + ";\n";
  return page + R"((async () => {
  await run("player-" + load, "shell_version");
  const frame = document.createElement("iframe");
  if (load <= routes.length) {
    frame.src = ")" +
         foreign_origin +
         R"(/frame?route=" + routes[load - 1];
    document.body.appendChild(frame);
    return;
  }
  // A frame of the player's own origin and one of another origin, each sent to the embedded page.
  frame.src = ")" +
         embedded_page +
         R"(";
  document.body.appendChild(frame);
  const foreign = document.createElement("iframe");
  foreign.src = ")" +
         foreign_origin +
         R"(/frame-to-embedded";
  document.body.appendChild(foreign);
  // Asked by the test once the refusal is in the log: this document is still the one shown.
  await fetch("/proceed");
  await run("player-" + load + "-after", "shell_version");
})();
</script></body>)";
}

const std::string frame_page = R"(<script>
top.location.href = ")" + foreign_origin +
                               R"(/takeover" + location.search;
</script>)";

const std::string frame_to_embedded_page =
    R"(<script>location.href = ")" + embedded_page + R"(";</script>)";

// The window's top-level page now: it tells that it is there, then sends the window on.
const std::string takeover_page = page_script_prelude() + R"(<script>
(async () => {
  const route = new URLSearchParams(location.search).get("route");
  await report("takeover-" + route, { href: location.href });
  if (route === "assign") location.href = ")" +
                                  embedded_page +
                                  R"(";
  if (route === "replace") location.replace(")" +
                                  embedded_page + R"(");
  if (route === "redirect") location.href = "/to-embedded";
})();
</script>)";

TEST(PlayerBuiltInPages, NoOtherPageCanOpenTheEmbeddedPlayerPage) {
  TempHome home;
  allow_engine_without_sandbox_if_needed();
  Reports reports;
  PageServer player_host(reports, "127.0.0.1", ZQ_PLAYER_PORT);
  PageServer foreign_host(reports, "127.0.0.1", foreign_port);
  auto loads = std::make_shared<std::atomic<std::size_t>>(0);
  player_host.page_from("/", [loads] { return player_page(++*loads); });
  std::promise<void> refusal_logged;
  std::shared_future<void> proceed = refusal_logged.get_future().share();
  player_host.page_from("/proceed", [proceed] {
    proceed.wait_for(std::chrono::seconds(30));
    return std::string("{}");
  });
  foreign_host.page("/frame", frame_page);
  foreign_host.page("/frame-to-embedded", frame_to_embedded_page);
  foreign_host.page("/takeover", takeover_page);
  foreign_host.redirect("/to-embedded", embedded_page);
  ASSERT_TRUE(player_host.start());
  ASSERT_TRUE(foreign_host.start());
  // An update's sentinel from long ago: a health report from any page would delete it.
  const std::filesystem::path sentinel = home.updates_dir() / "updating.json";
  write_bytes(sentinel, "{\n  \"startedAtMs\": 1000,\n  \"version\": \"0.2.0\"\n}");

  auto player = start_player_until(reports, ZQ_TEST_PLAYER, "player-1");
  ASSERT_TRUE(player) << "the player page never called";
  const std::filesystem::path log = home.watchdog_dir() / "kiosk.log";
  auto player_state = [&] {
    return (player->running() ? std::string("the player runs")
                              : "the player ended with " + std::to_string(*player->wait_exit({}))) +
           "; seen: " + reports.names() + "\n" + read_bytes(log);
  };

  // Each foreign top page, then the player page back: its next load.
  for (std::size_t i = 0; i < routes.size(); ++i) {
    nlohmann::json takeover = reports.first("takeover-" + routes[i]);
    EXPECT_EQ(takeover["href"], foreign_origin + "/takeover?route=" + routes[i]) << player_state();
    std::optional<nlohmann::json> back = reports.wait_for("player-" + std::to_string(i + 2));
    ASSERT_TRUE(back) << "the player page did not come back after " << routes[i] << "; "
                      << player_state();
    EXPECT_EQ((*back)["value"], "0.2.0") << back->dump();
  }

  // The frames: refused as well, and the player page, still on the screen, is left as it is.
  const std::string last_load = std::to_string(routes.size() + 1);
  const std::string frames_refused = "a page tried to open the shell's own page " + embedded_page +
                                     " at " + player_origin + "/ - refused\n";
  EXPECT_TRUE(eventually([&] { return read_bytes(log).find(frames_refused) != std::string::npos; }))
      << player_state();
  refusal_logged.set_value();
  nlohmann::json after = reports.first("player-" + last_load + "-after");
  EXPECT_EQ(after["value"], "0.2.0") << after.dump() << "; " << player_state();

  // The embedded page would have done this at once; the player page does none of it.
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "device.json"));
  EXPECT_FALSE(std::filesystem::exists(home.watchdog_dir() / "liveness.json"));
  EXPECT_TRUE(std::filesystem::exists(sentinel));
  // One line for each page that tried, the player page's own with both of its frames.
  const std::string lines = read_bytes(log);
  EXPECT_EQ(times_found(lines, "a page tried to open the shell's own page " + embedded_page),
            routes.size() + 1)
      << lines;
  for (const std::string& route : routes) {
    EXPECT_EQ(times_found(lines, " at " + foreign_origin + "/takeover?route=" + route +
                                     " - refused, back to the player page\n"),
              1u)
        << route << ":\n"
        << lines;
  }
  EXPECT_EQ(reports.count("player-" + std::to_string(routes.size() + 2)), 0u) << player_state();
  EXPECT_TRUE(player->running());
  player->kill();
}

}  // namespace
}  // namespace zq::test_support
