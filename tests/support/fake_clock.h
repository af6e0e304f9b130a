// A settable stand-in for both clocks, installed for the life of the object. Tests drive wall and
// monotonic time by hand; code under test that sleeps either moves time on at once or blocks
// until the test advances the clock. Every member is safe to call from any thread; join the threads
// that read the clock before it ends (its end releases sleepers, not callers in flight).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace zq::test_support {

class FakeClock : public platform::ClockOverride {
 public:
  struct Options {
    // Wall time at start, in 100 ns units since 1601 (default: 2024-01-01 00:00:00 UTC).
    std::int64_t system_time_100ns = 133'485'408'000'000'000;
    // When true, `sleep_for` waits until the test has advanced the monotonic time far enough;
    // when false it advances the monotonic time itself and returns at once.
    bool blocking_sleeps = false;
    // Whether a non-blocking sleep also moves the wall clock on (as real time would).
    bool sleeps_advance_wall = true;
  };

  // The 100 ns units of one millisecond and the value of 1970-01-01 00:00:00 UTC.
  static constexpr std::int64_t units_per_ms = 10'000;
  static constexpr std::int64_t unix_epoch_100ns = 116'444'736'000'000'000;

  FakeClock() : FakeClock(Options{}) {}
  explicit FakeClock(Options options)
      : options_(options),
        system_time_(options.system_time_100ns),
        monotonic_(platform::Instant(std::chrono::hours(1))) {
    platform::set_clock_override(this);
  }
  ~FakeClock() override {
    platform::set_clock_override(nullptr);
    release_sleepers();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return sleepers_ == 0; });
  }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  // --- what the code under test sees -------------------------------------------------------
  std::int64_t system_time_100ns() override {
    std::lock_guard lock(mutex_);
    return system_time_;
  }
  platform::Instant monotonic_now() override {
    std::lock_guard lock(mutex_);
    return monotonic_;
  }
  void sleep_for(platform::Duration duration) override {
    std::unique_lock lock(mutex_);
    sleeps_.push_back(duration);
    if (duration < platform::Duration::zero())
      duration = platform::Duration::zero();
    if (!options_.blocking_sleeps) {
      monotonic_ += duration;
      if (options_.sleeps_advance_wall)
        system_time_ += to_units(duration);
      changed_.notify_all();
      return;
    }
    const platform::Instant wake = monotonic_ + duration;
    ++sleepers_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ || monotonic_ >= wake; });
    --sleepers_;
    changed_.notify_all();
  }

  // --- what the test drives -----------------------------------------------------------------
  void set_system_time_100ns(std::int64_t value) {
    std::lock_guard lock(mutex_);
    system_time_ = value;
  }
  // Wall time as milliseconds since 1970.
  void set_now_ms(std::uint64_t ms) {
    set_system_time_100ns(unix_epoch_100ns + static_cast<std::int64_t>(ms) * units_per_ms);
  }
  std::uint64_t now_ms() {
    std::lock_guard lock(mutex_);
    return system_time_ < unix_epoch_100ns
               ? 0
               : static_cast<std::uint64_t>((system_time_ - unix_epoch_100ns) / units_per_ms);
  }
  // Moves both clocks on and wakes the sleepers whose time has come.
  void advance(platform::Duration duration) {
    std::lock_guard lock(mutex_);
    monotonic_ += duration;
    system_time_ += to_units(duration);
    changed_.notify_all();
  }
  void advance_monotonic(platform::Duration duration) {
    std::lock_guard lock(mutex_);
    monotonic_ += duration;
    changed_.notify_all();
  }
  void advance_wall(platform::Duration duration) {
    std::lock_guard lock(mutex_);
    system_time_ += to_units(duration);
  }
  // Waits (in real time, at most `timeout`) until at least `count` threads block in `sleep_for`.
  bool wait_for_sleepers(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return sleepers_ >= count; });
  }
  std::size_t sleepers() {
    std::lock_guard lock(mutex_);
    return sleepers_;
  }
  // Every duration passed to `sleep_for`, in call order.
  std::vector<platform::Duration> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  // Lets every blocked sleeper return now and every later sleep return at once.
  void release_sleepers() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  static std::int64_t to_units(platform::Duration duration) {
    return std::chrono::duration_cast<
               std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(duration)
        .count();
  }

  const Options options_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t system_time_;
  platform::Instant monotonic_;
  std::vector<platform::Duration> sleeps_;
  std::size_t sleepers_ = 0;
  bool released_ = false;
};

}  // namespace zq::test_support
