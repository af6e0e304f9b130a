/*
 * Tests how heartbeats keep the page watched. check_stuck_item decides, from each report, whether
 * one item has stayed on screen too long. report_liveness stamps the heartbeat time, writes the
 * liveness record, ends an offline episode and posts a reload when an item is stuck. The pure
 * checks drive a PageWatchState directly, while the fixture tests go through PageTest with a fake
 * app, a fake web view and a clock the test advances. Reloads are only posted, and reach the web
 * view when the test runs the pending posts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "page_fixture.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "state/clock.h"
#include "state/liveness.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;
using page::LivenessReport;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds a report with the rotation flag set, which is the only kind check_stuck_item tracks.
// item_ms feeds the allowance computed below.
LivenessReport rotation(std::string item_id, std::optional<std::uint64_t> plays,
                        std::optional<double> item_ms = std::nullopt) {
  return LivenessReport{std::move(item_id), plays, true, item_ms};
}

// --- check_stuck_item: comparing a report with the item on record -----------------------------

TEST(CheckStuckItem, ComparesTheReportWithTheItemOnRecord) {
  // reset restarts the timer and zeroes the reload count, kept restarts the timer but keeps the
  // count, and same leaves both untouched.
  enum Outcome { reset, kept, same };
  struct Case {
    const char* name;
    std::optional<std::uint64_t> stored_plays;
    std::string stored_id;
    std::optional<std::uint64_t> reported_plays;
    std::string reported_id;
    Outcome outcome;
  };
  // A higher play count is a new play whatever the item. Without counts, only the item id decides.
  // A dropped, appearing or vanishing count keeps the back-off, unless a count appears together
  // with another item.
  const std::vector<Case> cases = {
      {"a new play of the same item", 7, "a", 8, "a", reset},
      {"a new play of another item", 7, "a", 8, "b", reset},
      {"same item, same play", 7, "a", 7, "a", same},
      {"another item, same count", 7, "a", 7, "b", kept},
      {"count went down after a reload", 7, "a", 1, "a", kept},
      {"count went down with another item", 7, "a", 1, "b", kept},
      {"no counts, same item", std::nullopt, "a", std::nullopt, "a", same},
      {"no counts, another item", std::nullopt, "a", std::nullopt, "b", reset},
      {"count appears", std::nullopt, "a", 3, "a", kept},
      {"count disappears", 3, "a", std::nullopt, "a", kept},
      {"count appears with another item", std::nullopt, "a", 3, "b", reset},
  };
  const platform::Instant since = platform::Instant(10h);
  const platform::Instant now = since + 100s;
  for (const Case& c : cases) {
    page::PageWatchState state;
    // Every case starts from two earlier reloads, so kept and reset can be told apart by the
    // reload count.
    state.item = page::ItemWatch{c.stored_plays, c.stored_id, since, 2};
    EXPECT_FALSE(page::check_stuck_item(state, rotation(c.reported_id, c.reported_plays), now))
        << c.name;
    ASSERT_TRUE(state.item) << c.name;
    // The stored id and count always take the report's values, even when the timer is left alone.
    EXPECT_EQ(state.item->item_id, c.reported_id) << c.name;
    EXPECT_EQ(state.item->plays, c.reported_plays) << c.name;
    EXPECT_EQ(state.item->item_since, c.outcome == same ? since : now) << c.name;
    EXPECT_EQ(state.item->reloads, c.outcome == reset ? 0u : 2u) << c.name;
  }
}

// Reports without the rotation flag or without an item id, including a default report, never start
// tracking and never fire. On an item already tracked they only restart its timer, even two hours
// on.
TEST(CheckStuckItem, UntrackedReportsOnlyRestartTheTimer) {
  const platform::Instant since = platform::Instant(10h);
  page::PageWatchState state;
  EXPECT_FALSE(page::check_stuck_item(state, LivenessReport{"a", 1, false, {}}, since));
  EXPECT_FALSE(state.item);  // a single-item page is never tracked

  state.item = page::ItemWatch{1, "a", since, 3};
  for (const LivenessReport& report :
       {LivenessReport{"a", 1, false, {}}, LivenessReport{std::nullopt, 1, true, {}},
        LivenessReport{}}) {
    EXPECT_FALSE(page::check_stuck_item(state, report, since + 2h));
    EXPECT_EQ(state.item->item_since, since + 2h);
    EXPECT_EQ(state.item->item_id, "a");
    EXPECT_EQ(state.item->reloads, 3u);
  }
}

// The first tracked report starts from zero reloads and stores the report's missing play count as
// it is.
TEST(CheckStuckItem, FirstTrackedReportStartsTheTimer) {
  const platform::Instant now = platform::Instant(10h);
  page::PageWatchState state;
  EXPECT_FALSE(page::check_stuck_item(state, rotation("a", std::nullopt), now));
  ASSERT_TRUE(state.item);
  EXPECT_EQ(state.item->item_since, now);
  EXPECT_EQ(state.item->reloads, 0u);
  EXPECT_FALSE(state.item->plays);
}

// --- check_stuck_item: the allowances
// -------------------------------------------------------------

// How long the same report may stay on screen after `reloads` stuck reloads.
std::optional<platform::Duration> allowance(std::uint32_t reloads, std::optional<double> item_ms) {
  // Each probe uses a fresh state holding the given reload count, so probes cannot affect one
  // another.
  const platform::Instant since = platform::Instant(10h);
  const LivenessReport report = rotation("a", 1, item_ms);
  auto stuck_after = [&](platform::Duration elapsed) {
    page::PageWatchState state;
    state.item = page::ItemWatch{1, "a", since, reloads};
    return page::check_stuck_item(state, report, since + elapsed);
  };
  // Far past any allowance the check must fire, unless the allowance is beyond counting.
  if (!stuck_after(std::chrono::hours(24 * 365 * 100)))
    return std::nullopt;
  platform::Duration low = 0s;
  platform::Duration high = std::chrono::hours(24 * 365 * 100);
  // The search keeps low short of stuck and high stuck, so it ends with high as the first stuck
  // duration, to within a nanosecond. This holds only if the check is monotone in elapsed time.
  while (high - low > 1ns) {
    platform::Duration middle = low + (high - low) / 2;
    (stuck_after(middle) ? high : low) = middle;
  }
  return high;
}

// The allowance is the larger of 900 s and item_ms plus 300 s, doubled for each earlier reload and
// capped at 14400 s; the cap never cuts below the undoubled value. For example, 1,200,000 ms gives
// 1500 s, then 3000, 6000, 12000 and 14400 s, while 18,000,000 ms stays at 18300 s. A missing,
// NaN, infinite, zero, negative or sub-second item_ms falls back to 900 s, and fractions of a
// millisecond are dropped.
TEST(CheckStuckItem, AllowanceDoublesWithEachReloadUpToTheCap) {
  struct Case {
    std::optional<double> item_ms;
    std::uint32_t reloads;
    platform::Duration allowed;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {std::nullopt, 0, 900s},
      {std::nullopt, 1, 1800s},
      {std::nullopt, 2, 3600s},
      {std::nullopt, 3, 7200s},
      {std::nullopt, 4, 14400s},
      {std::nullopt, 5, 14400s},
      {std::nullopt, UINT32_MAX, 14400s},
      {600'000, 0, 900s},
      {600'000, 4, 14400s},
      {600'000.9, 0, 900s},
      {600'001, 0, 900001ms},
      {1'200'000, 0, 1500s},
      {1'200'000, 1, 3000s},
      {1'200'000, 2, 6000s},
      {1'200'000, 3, 12000s},
      {1'200'000, 4, 14400s},
      {1'200'000, 9, 14400s},
      {18'000'000, 0, 18300s},
      {18'000'000, 1, 18300s},
      {18'000'000, 4, 18300s},
      {0, 0, 900s},
      {-5, 1, 1800s},
      {nan, 0, 900s},
      {inf, 4, 14400s},
      {-inf, 0, 900s},
      {0.5, 0, 900s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(allowance(c.reloads, c.item_ms), c.allowed)
        << "itemMs " << c.item_ms.value_or(-1) << ", reloads " << c.reloads;
  }
}

TEST(CheckStuckItem, AllowanceBeyondTheClockIsNeverReached) {
  // An item time too large for the clock gives an allowance that never fires, rather than one that
  // wraps around to something small.
  EXPECT_EQ(allowance(0, 1e30), std::nullopt);
  EXPECT_EQ(allowance(0, 1.8446744073709552e19), std::nullopt);
}

// Firing restarts the timer at the current time and adds one reload, saturating at UINT32_MAX
// instead of wrapping. 14400 s is the capped allowance for that many reloads.
TEST(CheckStuckItem, StuckRestartsTheTimerAndCountsTheReload) {
  const platform::Instant since = platform::Instant(10h);
  page::PageWatchState state;
  state.item = page::ItemWatch{1, "a", since, UINT32_MAX - 1};
  EXPECT_TRUE(page::check_stuck_item(state, rotation("a", 1), since + 14400s));
  EXPECT_EQ(state.item->item_since, since + 14400s);
  EXPECT_EQ(state.item->reloads, UINT32_MAX);
  EXPECT_TRUE(page::check_stuck_item(state, rotation("a", 1), since + 28800s));
  EXPECT_EQ(state.item->reloads, UINT32_MAX);
}

// A start time later than now counts as zero time on screen, not as a huge span, so the check does
// not fire.
TEST(CheckStuckItem, ATimerFromTheFutureCountsAsNoTimeOnScreen) {
  const platform::Instant now = platform::Instant(10h);
  page::PageWatchState state;
  state.item = page::ItemWatch{1, "a", now + 1h, 0};
  EXPECT_FALSE(page::check_stuck_item(state, rotation("a", 1), now));
}

// --- report_liveness
// --------------------------------------------------------------------------------

class Heartbeat : public PageTest {
 protected:
  // Reads the record that report_liveness writes into the fixture's watchdog folder.
  std::optional<state::LivenessRecord> liveness() {
    return state::read_liveness_record(home.watchdog_dir() / "liveness.json");
  }
};

// The heartbeat time is zero in a fresh fixture. One heartbeat sets it, and writes the record with
// the current process id and the clock's milliseconds, without logging or posting anything.
TEST_F(Heartbeat, FirstHeartbeatStampsTheTimeAndWritesLiveness) {
  EXPECT_EQ(page::page_heartbeat_ms.load(), 0u);
  page::report_liveness(app, LivenessReport{});
  EXPECT_EQ(page::page_heartbeat_ms.load(), state::now_ms());
  ASSERT_TRUE(liveness());
  EXPECT_EQ(*liveness(), (state::LivenessRecord{platform::current_process_id(), state::now_ms()}));
  EXPECT_THAT(log_messages(), IsEmpty());
  EXPECT_EQ(app.total_posts(), 0u);
}

// A missing watchdog folder is created before the record is written.
TEST_F(Heartbeat, CreatesTheWatchdogFolderForTheRecord) {
  std::filesystem::remove_all(home.watchdog_dir());
  page::report_liveness(app, LivenessReport{});
  EXPECT_TRUE(liveness());
}

// A file standing where the folder should be does not stop the heartbeat time from being stamped.
// The call with neither config nor home variable set must simply return.
TEST_F(Heartbeat, NoUsableFolderIsSilent) {
  std::filesystem::remove_all(home.watchdog_dir());
  ASSERT_TRUE(state::write_atomic(home.watchdog_dir(), "a file where the folder should be").ok());
  page::report_liveness(app, LivenessReport{});
  EXPECT_NE(page::page_heartbeat_ms.load(), 0u);

  platform::unset_environment("XDG_CONFIG_HOME");
  platform::unset_environment("HOME");
  page::report_liveness(app, LivenessReport{});
}

TEST_F(Heartbeat, EndsTheOfflineEpisodeOnce) {
  // The quick retry's sleep waits for the test, so the heartbeats surely come before it looks.
  use_blocking_clock();
  // A load failing with status 12 starts an offline episode, and its quick retry blocks in its
  // sleep.
  webview.complete_load(test_player_url, false, 12);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  page::report_liveness(app, LivenessReport{});
  page::report_liveness(app, LivenessReport{});
  // The first heartbeat clears the offline mark and logs once; the second finds no episode to end.
  EXPECT_FALSE(page::lock_page_watch()->offline_since);
  clock->advance(1500ms);
  webview.complete_load(test_player_url, true, 0, 200);  // no "loaded again" after a heartbeat
  EXPECT_THAT(
      log_messages(),
      ElementsAre("the player page did not load (cannot connect) - showing the offline page",
                  "the player page is beating again"));
  // The quick retry finds the page back and does not navigate.
  EXPECT_EQ(finish_helper_threads(), 0u);
}

// multi_item follows the latest report's flag rather than latching once set.
TEST_F(Heartbeat, RemembersTheRotationFlag) {
  page::report_liveness(app, LivenessReport{"a", 1, true, {}});
  EXPECT_TRUE(page::lock_page_watch()->multi_item);
  page::report_liveness(app, LivenessReport{"a", 1, false, {}});
  EXPECT_FALSE(page::lock_page_watch()->multi_item);
}

// Heartbeats come every 5 s. At 900 s on screen the first reload fires. After it the play count
// restarts at 1, a drop that keeps the back-off, so the next reload waits 1800 s. A later, higher
// count resets the reloads to zero.
TEST_F(Heartbeat, StuckItemReloadsWithTheDoubledAllowance) {
  // Advances the clock in 5 s steps and reports after each, stopping at the first step at or past
  // span.
  auto beat_for = [&](platform::Duration span, std::uint64_t plays) {
    const platform::Instant start = platform::monotonic_now();
    while (platform::monotonic_now() - start < span) {
      clock->advance(5s);
      page::report_liveness(app, rotation("clip", plays));
    }
  };
  page::report_liveness(app, rotation("clip", 4));
  beat_for(895s, 4);
  EXPECT_EQ(app.total_posts(), 0u);
  clock->advance(5s);
  page::report_liveness(app, rotation("clip", 4));  // 900 s on screen
  // The reload was only posted; running that single pending post is what calls reload on the web
  // view.
  EXPECT_EQ(app.run_pending(), 1u);
  EXPECT_THAT(webview.calls, ElementsAre("reload"));
  EXPECT_EQ(recoveries(), 1u);
  EXPECT_THAT(log_messages(),
              ElementsAre("one item has stayed on screen far past its time - reloading the page"));

  // After the reload the page counts from 1 again: the back-off is kept.
  page::report_liveness(app, rotation("clip", 1));
  beat_for(1795s, 1);
  // Still only the first reload has been posted, so 1795 s was not enough for a second.
  EXPECT_EQ(app.total_posts(), 1u);
  clock->advance(5s);
  page::report_liveness(app, rotation("clip", 1));
  EXPECT_EQ(app.run_pending(), 1u);
  EXPECT_EQ(webview.reloads, 2);
  EXPECT_EQ(recoveries(), 2u);

  // A new play resets it.
  page::report_liveness(app, rotation("clip", 2));
  EXPECT_EQ(page::lock_page_watch()->item->reloads, 0u);
}

// With no main window, the stuck check still counts the reload and logs its line, but posts
// nothing.
TEST_F(Heartbeat, StuckItemWithoutTheWindowIsCountedButNotReloaded) {
  app.close_main_window();
  page::report_liveness(app, rotation("a", 1));
  clock->advance(900s);
  page::report_liveness(app, rotation("a", 1));
  EXPECT_EQ(recoveries(), 1u);
  EXPECT_EQ(log_messages().size(), 1u);
  EXPECT_EQ(app.total_posts(), 0u);
  ASSERT_TRUE(liveness());  // answered as usual
  EXPECT_EQ(page::lock_page_watch()->item->reloads, 1u);
}

TEST_F(Heartbeat, StuckItemWhileOfflineGoesBackToThePlayerPage) {
  page::report_liveness(app, rotation("a", 1));
  // Marks the page offline by hand, as a failed load would.
  page::lock_page_watch()->offline_since = platform::monotonic_now();
  clock->advance(900s);
  page::report_liveness(app, rotation("a", 1));
  app.run_pending();
  // The heartbeat cleared the offline mark before the reload, so it reloads.
  EXPECT_THAT(webview.calls, ElementsAre("reload"));
}

}  // namespace
}  // namespace zq::test_support
