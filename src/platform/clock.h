// The two clocks of the system: the precise wall clock (100 ns units since 1601, as Windows
// reports it) and a monotonic clock with sleeps. Any thread may call them; tests replace both
// through a process-wide override so that time-driven rules run without waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace zq::platform {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// The precise system time in 100-nanosecond units since 1601-01-01 00:00:00 UTC.
std::int64_t system_time_100ns();

Instant monotonic_now();
void sleep_for(Duration duration);

// A moment as a calendar shows it.
struct CalendarTime {
  int year = 0;
  int month = 0;  // 1-12
  int day = 0;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The local calendar time (the system's current time zone) of a time in 100 ns units since
// 1601; nothing when it cannot be converted, as for negative times or years beyond 30827.
std::optional<CalendarTime> local_calendar_time(std::int64_t system_time_100ns);

// A replacement for both clocks, installed by tests. Implementations must be thread-safe.
struct ClockOverride {
  virtual ~ClockOverride() = default;
  virtual std::int64_t system_time_100ns() = 0;
  virtual Instant monotonic_now() = 0;
  virtual void sleep_for(Duration duration) = 0;
};

// Installs (or, with nullptr, removes) the override; the caller keeps it alive meanwhile.
void set_clock_override(ClockOverride* clock);

}  // namespace zq::platform
