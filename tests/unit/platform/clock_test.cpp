/*
 * Checks the platform clock functions against std::chrono and against a substituted clock. The
 * wall time in 100 ns units since 1601 must lie between two standard readings taken around it. The
 * monotonic clock must advance at least as far as a real sleep. A ClockOverride must receive all
 * three calls until it is cleared with nullptr. local_calendar_time must turn a table of wall
 * times into calendar fields, or refuse them.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace zq::platform {
namespace {

// Distance from 1601 to 1970 in 100 ns units, so epoch plus a count since 1970 gives a count since
// 1601.
constexpr std::int64_t epoch = 116'444'736'000'000'000;

TEST(SystemTime, IsTheRealClockIn100nsSince1601) {
  // The same clock read through the standard library, whose ticks are 100 ns or finer; std::time
  // would read the coarse clock, which lags a few milliseconds behind.
  auto units_since_1970 = [] {
    return std::chrono::duration_cast<
               std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // Both standard reads bracket the call, so a correct value lies between them even if the clock
  // ticks in between.
  const std::int64_t before = units_since_1970();
  const std::int64_t now = system_time_100ns();
  const std::int64_t after = units_since_1970();
  EXPECT_GE(now, epoch + before);
  EXPECT_LE(now, epoch + after);
}

TEST(MonotonicClock, NeverGoesBackAndSleepsForReal) {
  const Instant start = monotonic_now();
  sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(monotonic_now() - start, std::chrono::milliseconds(5));
}

TEST(ClockOverride, ReplacesAllThreeCallsUntilRemoved) {
  struct Fixed : ClockOverride {
    std::int64_t system_time_100ns() override { return 12345; }
    Instant monotonic_now() override { return Instant(std::chrono::seconds(7)); }
    void sleep_for(Duration duration) override { slept += duration; }
    Duration slept{};
  } fixed;
  set_clock_override(&fixed);
  EXPECT_EQ(system_time_100ns(), 12345);
  EXPECT_EQ(monotonic_now(), Instant(std::chrono::seconds(7)));
  sleep_for(std::chrono::hours(1));
  EXPECT_EQ(fixed.slept, std::chrono::hours(1));
  // With the override cleared the real clock answers again, and any real time is later than 1970,
  // so above epoch.
  set_clock_override(nullptr);
  EXPECT_GT(system_time_100ns(), epoch);
}

TEST(LocalCalendarTime, ConvertsInTheCurrentZoneAndRefusesWhatWindowsRefuses) {
  struct Case {
    std::int64_t system_time;
    std::optional<CalendarTime> local;
  };
  const auto at = [](int y, int mo, int d, int h, int mi, int s) {
    return std::optional<CalendarTime>(CalendarTime{y, mo, d, h, mi, s});
  };
  // 864'000'000'000 units of 100 ns are 86'400 s, one day; the added 9'999'999 is just under one
  // second, so the second field must stay 0 (truncated, not rounded). The expected fields are the
  // UTC times, so these rows hold where the current zone has offset zero.
  const Case cases[] = {
      {epoch, at(1970, 1, 1, 0, 0, 0)},
      {epoch + 864'000'000'000 + 9'999'999, at(1970, 1, 2, 0, 0, 0)},
      {0, at(1601, 1, 1, 0, 0, 0)},
      {133'485'408'000'000'000, at(2024, 1, 1, 0, 0, 0)},
      {-1, std::nullopt},
      {INT64_MAX, std::nullopt},  // year 30828
  };
  for (const Case& c : cases) {
    std::optional<CalendarTime> local = local_calendar_time(c.system_time);
    ASSERT_EQ(local.has_value(), c.local.has_value()) << c.system_time;
    if (!local)
      continue;
    EXPECT_EQ(local->year, c.local->year);
    EXPECT_EQ(local->month, c.local->month);
    EXPECT_EQ(local->day, c.local->day);
    EXPECT_EQ(local->hour, c.local->hour);
    EXPECT_EQ(local->minute, c.local->minute);
    EXPECT_EQ(local->second, c.local->second);
  }
}

}  // namespace
}  // namespace zq::platform
