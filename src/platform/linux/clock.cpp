#include "platform/clock.h"

#include <atomic>
#include <ctime>
#include <thread>

namespace zq::platform {
namespace {

std::atomic<ClockOverride*> clock_override{nullptr};

// Seconds between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDifferenceSeconds = 11'644'473'600;

}  // namespace

std::int64_t system_time_100ns() {
  if (ClockOverride* clock = clock_override.load())
    return clock->system_time_100ns();
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<std::int64_t>(now.tv_sec) + kEpochDifferenceSeconds) * 10'000'000 +
         now.tv_nsec / 100;
}

Instant monotonic_now() {
  if (ClockOverride* clock = clock_override.load())
    return clock->monotonic_now();
  return std::chrono::steady_clock::now();
}

void sleep_for(Duration duration) {
  if (ClockOverride* clock = clock_override.load())
    return clock->sleep_for(duration);
  std::this_thread::sleep_for(duration);
}

std::optional<CalendarTime> local_calendar_time(std::int64_t system_time_100ns) {
  if (system_time_100ns < 0)
    return std::nullopt;
  const std::time_t seconds =
      static_cast<std::time_t>(system_time_100ns / 10'000'000 - kEpochDifferenceSeconds);
  std::tm local{};
  // Picks up a change of the time zone, as the Windows conversion does.
  ::tzset();
  if (::localtime_r(&seconds, &local) == nullptr)
    return std::nullopt;
  // Windows' calendar conversions end with the year 30827; keep the same limit so that both
  // layers fall back alike.
  const int year = local.tm_year + 1900;
  if (year < 1601 || year > 30827)
    return std::nullopt;
  return CalendarTime{year,          local.tm_mon + 1, local.tm_mday,
                      local.tm_hour, local.tm_min,     local.tm_sec};
}

void set_clock_override(ClockOverride* clock) {
  clock_override.store(clock);
}

}  // namespace zq::platform
