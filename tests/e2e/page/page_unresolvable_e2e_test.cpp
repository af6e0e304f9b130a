// A shipped build at boot: the name in its built-in address does not resolve. The first load
// fails with the name-resolution label and the offline page takes the screen; the quick retries
// fail the same way within the one episode.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "state/clock.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;

TEST(PageUnresolvable, AnAddressThatDoesNotResolveGetsTheOfflinePage) {
  PlayerAgainstService run(false);  // its service is never asked: nothing resolves to it
  run.start_player();

  const std::string failed =
      "the player page did not load (host name not resolved) - showing the offline page";
  ASSERT_TRUE(eventually([&] { return run.logged(failed); }, 60s)) << run.kiosk_log();
  const std::uint64_t failed_at = run.stamps_of(failed).front();
  EXPECT_TRUE(eventually([&] { return run.recoveries() == "1"; })) << run.recoveries();
  std::optional<state::LivenessRecord> liveness = run.liveness_record();
  ASSERT_TRUE(liveness);
  EXPECT_EQ(liveness->pid, static_cast<std::uint32_t>(run.player->pid()));
  EXPECT_TRUE(eventually([&] { return run.shows(Shown::offline_network); }))
      << run.screen_evidence("offline");

  // Past both quick retries: still the one episode, on the same page.
  const std::uint64_t retries_done = failed_at + 1'500 + 4'000 + 1'000;
  if (const std::uint64_t now = state::now_ms(); now < retries_done)
    std::this_thread::sleep_for(std::chrono::milliseconds(retries_done - now));
  EXPECT_EQ(run.logged_count(failed), 1u) << run.kiosk_log();
  EXPECT_EQ(run.recoveries(), "1");
  // (While a retry is under way the engine may show no page at all for a moment.)
  EXPECT_TRUE(eventually([&] { return run.shows(Shown::offline_network); }))
      << run.screen_evidence("after-retries");
  EXPECT_TRUE(run.player->running());
}

}  // namespace
}  // namespace zq::test_support
