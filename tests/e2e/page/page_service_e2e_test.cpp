// The service answers 503: the load counts as failed and the offline page shows its service
// variant until the service answers properly again.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;

TEST(PageService, ServiceVariantWhileTheServiceAnswers503) {
  PlayerAgainstService run(false);
  run.service.set_page_status(503);
  run.service.start();
  run.start_player();

  ASSERT_TRUE(eventually(
      [&] {
        return run.logged("the player page did not load (HTTP 503) - showing the offline page");
      },
      60s))
      << run.kiosk_log();
  EXPECT_TRUE(eventually([&] { return run.shows(Shown::offline_service); }))
      << run.screen_evidence("offline");
  EXPECT_TRUE(eventually([&] { return run.recoveries() == "1"; })) << run.recoveries();

  run.service.set_page_status(200);
  ASSERT_TRUE(eventually([&] { return run.service.count("/loaded") >= 1; }, 60s))
      << "the player page did not come back\n"
      << run.kiosk_log();
  EXPECT_TRUE(eventually([&] { return run.shows(Shown::player_page); }))
      << run.screen_evidence("back");
  // The page's first heartbeat comes before its load has finished, so it ends the outage.
  EXPECT_TRUE(eventually([&] { return run.logged("the player page is beating again"); }))
      << run.kiosk_log();
  EXPECT_EQ(run.recoveries(), "1");
}

}  // namespace
}  // namespace zq::test_support
