// The service takes the offline page's probes and never answers them, as a hung service does:
// each probe gives up within its wait and the next one follows, so that when the service answers
// again the player page is back within one wait.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "outage_service.h"
#include "state/clock.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;

// The offline page's wait between probes up to its third failure, which is also the most a probe
// may take before it counts as failed.
constexpr auto wait = 10s;
// How much later than its timer a step may come on a loaded machine (the engine is slow to show
// a page there).
constexpr auto slack = 5s;

std::size_t probes(OutageService& service) {
  std::size_t count = 0;
  for (const SeenRequest& request : service.seen())
    if (request.path == "/" && request.fetch_mode == "no-cors")
      ++count;
  return count;
}

TEST(PageStalledProbe, AProbeThatGetsNoAnswerGivesWayToTheNext) {
  PlayerAgainstService run(false);
  OutageService service(std::stoi(std::getenv("ZQ_E2E_PORT")), test_player_page({}));
  service.set_answers(Answer::reset, Answer::reset);
  service.start();
  run.start_player();

  // The outage: the first load and both quick retries fail; from the third failure on, the page
  // probes every 10 s.
  const std::string offline = "- showing the offline page";
  ASSERT_TRUE(eventually([&] { return run.kiosk_log().find(offline) != std::string::npos; }, 60s))
      << run.kiosk_log();
  const std::string log = run.kiosk_log();
  const std::size_t end = log.find(offline) + offline.size();
  const std::size_t begin = log.rfind("the player page did not load", end);
  const std::string failed = log.substr(begin, end - begin);
  ASSERT_TRUE(eventually([&] { return service.count("/") >= 3; }, 30s));

  // The service hangs: it takes every probe and answers none.
  service.set_answers(Answer::reset, Answer::stall);
  const std::size_t before = probes(service);
  ASSERT_TRUE(eventually([&] { return probes(service) >= before + 1 && service.held() == 1; },
                         wait + slack + 5s))
      << "no probe reached the hung service\n"
      << run.kiosk_log();
  // The probe gives up within its wait, and the next one follows after the wait.
  const auto first_held = SteadyClock::now();
  EXPECT_TRUE(eventually([&] { return service.given_up() >= 1; }, wait + slack))
      << "the probe waited on the hung service for good";
  EXPECT_TRUE(eventually([&] { return probes(service) >= before + 2; }, 2 * wait + slack))
      << "no probe followed the one the hung service held\n"
      << run.kiosk_log();
  EXPECT_GE(SteadyClock::now() - first_held, wait);
  EXPECT_TRUE(run.shows(Shown::offline_network)) << run.screen_evidence("offline-while-hung");
  EXPECT_EQ(run.recoveries(), "1");
  EXPECT_EQ(run.logged_count(failed), 1u);

  // The service answers again, the request it holds as well: the player page is back within one
  // wait.
  service.set_answers(Answer::player_page, Answer::player_page);
  const auto answering = SteadyClock::now();
  ASSERT_TRUE(eventually([&] { return service.count("/loaded") >= 1; }, wait + slack))
      << "the player page was not back within one wait of the service answering\n"
      << run.kiosk_log();
  EXPECT_LE(SteadyClock::now() - answering, wait + slack);
  EXPECT_TRUE(eventually([&] { return run.shows(Shown::player_page); }))
      << run.screen_evidence("back");
  EXPECT_EQ(run.recoveries(), "1");
}

}  // namespace
}  // namespace zq::test_support
