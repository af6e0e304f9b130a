// The service takes the player's very first load and never answers it, as a hung service does,
// while the real supervisor watches the player it started: the load is given up at its limit and
// the offline page (network variant) takes the screen, with the outage's log line, its recovery
// and a fresh liveness record, so that the supervisor never judges the player hung.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "outage_service.h"
#include "state/liveness.h"
#include "supervised.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;

TEST(PageStalledLoad, AFirstLoadThatGetsNoAnswerEndsOnTheOfflinePage) {
  TempHome home;
  OutageService service(std::stoi(std::getenv("ZQ_E2E_PORT")), test_player_page({}));
  service.set_answers(Answer::stall, Answer::stall);
  service.start();
  // The supervisor's own timings, a tick every second.
  SupervisedPlayer supervised(home, {{"CHECK_INTERVAL", 1}});
  ASSERT_TRUE(eventually([&] { return supervised.spawned().size() == 1; }, 20s))
      << supervised.log();
  const auto spawned = SteadyClock::now();
  const pid_t player = supervised.spawned().front();

  const std::string failed =
      "the player page did not load (the player page did not answer) - showing the offline page";
  const std::filesystem::path kiosk_log = home.watchdog_dir() / "kiosk.log";
  auto logged = [&] { return read_text(kiosk_log).value_or("").find(failed) != std::string::npos; };
  ASSERT_TRUE(eventually(logged, 45s)) << read_text(kiosk_log).value_or("");
  EXPECT_LE(SteadyClock::now() - spawned, 40s);
  EXPECT_GE(SteadyClock::now() - spawned, 29s) << "the load was given up before its limit";
  EXPECT_GE(service.count("/"), 1u);
  // The count and the record follow the log line.
  EXPECT_TRUE(eventually(
      [&] { return read_text(home.watchdog_dir() / "recoveries.txt").value_or("") == "1"; }));
  std::optional<state::LivenessRecord> liveness;
  ASSERT_TRUE(eventually([&] {
    liveness = state::read_liveness_record(home.watchdog_dir() / "liveness.json");
    return liveness.has_value();
  }));
  EXPECT_EQ(liveness->pid, static_cast<std::uint32_t>(player));
  EXPECT_TRUE(eventually([&] {
    std::optional<Screen> screen = read_screen();
    return screen && what_is_shown(*screen) == Shown::offline_network;
  })) << "the offline page (network) is not on screen";

  // Past the supervisor's start-up grace the offline ticker's records show a player alive: it is
  // left alone, while every retry meets the same silence.
  std::this_thread::sleep_until(spawned + 75s);
  EXPECT_FALSE(supervised.logged("player hung")) << supervised.log();
  EXPECT_EQ(supervised.spawned().size(), 1u) << supervised.log();
  EXPECT_TRUE(supervised.runs_the_player(player));
  EXPECT_EQ(read_text(home.watchdog_dir() / "recoveries.txt").value_or(""), "1");
  const std::string log = read_text(kiosk_log).value_or("");
  EXPECT_EQ(log.find(failed), log.rfind(failed)) << "one line for the outage\n" << log;
}

}  // namespace
}  // namespace zq::test_support
