/*
 * Handles each liveness report from the player page. It stamps the heartbeat time and clears the
 * page's offline mark. It decides, through the item watch kept in the shared page-watch state,
 * whether one item of a multi-item page has stayed on screen too long. If so it logs, counts a
 * recovery and reloads the page, then writes a liveness record for the supervisor. The allowance
 * for an item doubles with each reload it has caused, up to a cap.
 */
#include "page/heartbeat.h"

#include <algorithm>
#include <cmath>

#include "page/main_window.h"
#include "platform/process.h"
#include "state/clock.h"
#include "state/liveness.h"
#include "state/log_file.h"
#include "state/paths.h"
#include "state/recovery.h"

namespace zq::page {

// Wall-clock milliseconds of the latest report, stored with relaxed ordering as a lone value that
// publishes no other data.
std::atomic<std::uint64_t> page_heartbeat_ms{0};

namespace {

// 900,000 ms is 15 minutes, the margin 5 minutes and the cap 4 hours; four doublings of the base,
// 15 × 16 = 240 minutes, reach the cap exactly.
constexpr std::uint64_t base_allowance_ms = 900'000;
constexpr std::uint64_t margin_ms = 300'000;
constexpr std::uint64_t cap_ms = 14'400'000;
constexpr std::uint32_t most_doublings = 4;

// Clamps at UINT64_MAX instead of wrapping.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The time an item may stay on screen before it counts as stuck, in whole milliseconds (the
// item's own duration loses its fraction of a millisecond).
std::uint64_t allowed_ms(std::uint32_t reloads, std::optional<double> item_ms) {
  // Example: a 30-minute item gives base max(900,000, 2,100,000) = 2,100,000 and leaves the cap at
  // 14,400,000. After two reloads the allowance is 8,400,000. With no item duration and five
  // reloads, four doublings give 14,400,000.
  std::uint64_t base = base_allowance_ms;
  std::uint64_t cap = cap_ms;
  if (item_ms && std::isfinite(*item_ms) && *item_ms > 0) {
    const std::uint64_t duration =
        *item_ms >= 18446744073709551616.0 ? UINT64_MAX : static_cast<std::uint64_t>(*item_ms);
    base = std::max(base, saturating_add(duration, margin_ms));
    cap = std::max(cap, saturating_add(duration, margin_ms));
  }
  const std::uint32_t doublings = std::min(reloads, most_doublings);
  const std::uint64_t grown = base > (UINT64_MAX >> doublings) ? UINT64_MAX : base << doublings;
  return std::min(cap, grown);
}

bool has_waited(platform::Duration elapsed, std::uint64_t allowed) {
  using std::chrono::nanoseconds;
  const auto elapsed_ns =
      static_cast<std::uint64_t>(std::chrono::duration_cast<nanoseconds>(elapsed).count());
  // An allowance beyond what the clock can count is never reached.
  if (allowed > UINT64_MAX / 1'000'000)
    return false;
  return elapsed_ns >= allowed * 1'000'000;
}

enum class Comparison { progress, same, changed };

// With play counts on both sides, a higher count is progress, an equal id and count is unchanged,
// and anything else, such as a count reset by a reload, is a change. Without both counts, a new id
// is progress, a missing count on both sides is unchanged, and a count on only one side is a
// change.
Comparison compare(const ItemWatch& stored, const LivenessReport& report) {
  if (report.plays && stored.plays) {
    if (*report.plays > *stored.plays)
      return Comparison::progress;
    if (*report.item_id == stored.item_id && *report.plays == *stored.plays)
      return Comparison::same;
    return Comparison::changed;
  }
  if (*report.item_id != stored.item_id)
    return Comparison::progress;
  if (!report.plays && !stored.plays)
    return Comparison::same;
  return Comparison::changed;
}

}  // namespace

bool check_stuck_item(PageWatchState& page_watch, const LivenessReport& report,
                      platform::Instant now) {
  const bool tracked = report.multi_item && report.item_id.has_value();
  // An untracked report keeps restarting the clock, so time spent untracked never counts towards a
  // stuck item.
  if (!tracked) {
    if (page_watch.item)
      page_watch.item->item_since = now;
    return false;
  }
  if (!page_watch.item) {
    // The first tracked report only starts the watch, with no reloads yet.
    page_watch.item = ItemWatch{report.plays, *report.item_id, now, 0};
    return false;
  }
  ItemWatch& item = *page_watch.item;
  switch (compare(item, report)) {
    case Comparison::progress:
      item = ItemWatch{report.plays, *report.item_id, now, 0};
      return false;
    case Comparison::changed:
      // The back-off survives the reload that a stuck item causes, after which the page
      // starts counting its plays from the beginning again.
      item = ItemWatch{report.plays, *report.item_id, now, item.reloads};
      return false;
    case Comparison::same:
      break;
  }
  const platform::Duration elapsed =
      now > item.item_since ? now - item.item_since : platform::Duration::zero();
  if (!has_waited(elapsed, allowed_ms(item.reloads, report.item_ms)))
    return false;
  // Triggering restarts the clock and raises the reload count, so the next allowance doubles.
  item.item_since = now;
  item.reloads = saturating_increment(item.reloads);
  return true;
}

void report_liveness(shell::App& app, const LivenessReport& report) {
  page_heartbeat_ms.store(state::now_ms(), std::memory_order_relaxed);

  bool was_offline = false;
  bool stuck = false;
  {
    // The lock covers only the state updates; logging, the reload and the file write run after it
    // is released.
    auto page_watch = lock_page_watch();
    page_watch->multi_item = report.multi_item;
    // Clears the offline mark and tells whether one was set.
    was_offline = std::exchange(page_watch->offline_since, std::nullopt).has_value();
    stuck = check_stuck_item(*page_watch, report, platform::monotonic_now());
  }

  if (was_offline)
    state::kiosk_log("the player page is beating again");
  if (stuck) {
    state::kiosk_log("one item has stayed on screen far past its time - reloading the page");
    state::count_recovery();
    if (std::optional<MainWindow> window = main_window(app))
      reload_player_page(*window);
  }

  // A failed folder or record write is ignored; the next report writes again.
  if (Result<state::Path> watchdog = state::ensure_watchdog_dir()) {
    (void)state::write_liveness_record(watchdog.value() / "liveness.json", state::now_ms(),
                                       platform::current_process_id());
  }
}

}  // namespace zq::page
