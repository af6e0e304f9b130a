// A time limit around a blocking operation: the operation runs on a thread of its own and the
// caller stops waiting once the monotonic clock reaches the deadline; an abandoned operation
// runs to its end unseen. Used by the update run and the update check on the asynchronous
// runtime; any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/clock.h"

namespace zq::updater {

inline constexpr std::chrono::seconds update_time_limit{900};

// The operation's result, or nothing when the deadline passed first. The operation must own
// everything it touches, since it may outlive the call.
template <class T>
std::optional<T> run_with_deadline(platform::Instant deadline, std::function<T()> operation) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<T> result;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, operation = std::move(operation)] {
      T result = operation();
      std::lock_guard lock(shared->mutex);
      shared->result.emplace(std::move(result));
      shared->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    std::abort();  // no thread for a network wait: the process is out of resources
  }
  std::unique_lock lock(shared->mutex);
  // The deadline is read on the system's monotonic clock (which tests replace), so the wait
  // wakes now and then to look at it.
  while (!shared->result) {
    if (platform::monotonic_now() >= deadline)
      return std::nullopt;
    shared->done.wait_for(lock, std::chrono::milliseconds(50));
  }
  return std::move(shared->result);
}

}  // namespace zq::updater
