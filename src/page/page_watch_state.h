// The page watch's one process-wide record and its lock, shared by the web-view handlers, the
// offline retry and ticker threads, the reloads and the heartbeat. Any thread; whoever holds the
// lock only reads or changes fields, never logs, writes, sleeps, restarts or posts meanwhile.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace zq::page {

// The item the page reports on screen, with its stuck-item timer.
struct ItemWatch {
  std::optional<std::uint64_t> plays;
  std::string item_id;
  platform::Instant item_since{};
  std::uint32_t reloads = 0;
};

struct PageWatchState {
  std::optional<ItemWatch> item;
  std::vector<platform::Instant> renderer_crashes;  // page renderer failures of the last 600 s
  std::vector<platform::Instant> frame_crashes;     // embedded-frame renderer failures, same window
  std::optional<platform::Instant> offline_since;   // first failed load of the current episode
  std::uint32_t load_failures = 0;                  // failed loads in the episode, saturating
  bool multi_item = false;                          // last heartbeat reported a rotation
};

// Access to the record for as long as it lives; the lock is released when it goes.
class PageWatchAccess {
 public:
  PageWatchAccess(std::mutex& mutex, PageWatchState& state) : lock_(mutex), state_(state) {}
  PageWatchState* operator->() { return &state_; }
  PageWatchState& operator*() { return state_; }

 private:
  std::unique_lock<std::mutex> lock_;
  PageWatchState& state_;
};

PageWatchAccess lock_page_watch();

inline std::uint32_t saturating_increment(std::uint32_t value) {
  return value == UINT32_MAX ? value : value + 1;
}

}  // namespace zq::page
