// The page's heartbeat, the body of the `report_liveness` command: the heartbeat time for the
// dashboard channel, the end of an offline episode, the stuck-item check and the liveness
// record. Runs on the event-loop thread; `page_heartbeat_ms` may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "page/page_watch_state.h"
#include "platform/clock.h"
#include "shell/app.h"

namespace zq::page {

// Millisecond time of the last heartbeat; 0 before the first.
extern std::atomic<std::uint64_t> page_heartbeat_ms;

// The arguments of one `report_liveness` call, as the page sent them.
struct LivenessReport {
  std::optional<std::string> item_id;
  std::optional<std::uint64_t> plays;  // item starts since the page loaded
  bool multi_item = false;             // the rotation holds more than one playable item
  std::optional<double> item_ms;       // the item's own duration
};

// Whether the reported item has stayed on screen far past its time; updates the item's timer.
// The caller holds the page-watch lock and hands in the record it guards.
bool check_stuck_item(PageWatchState& page_watch, const LivenessReport& report,
                      platform::Instant now);

// The heartbeat; the command answers null afterwards, whatever happened here.
void report_liveness(shell::App& app, const LivenessReport& report);

}  // namespace zq::page
