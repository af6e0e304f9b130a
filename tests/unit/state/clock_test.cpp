/*
 * Tests ms_from_system_time, which turns a signed count of 100 ns ticks measured from `epoch` into
 * whole milliseconds. It rounds down and maps anything before `epoch` to 0. It also tests that
 * now_ms reads the fake clock, whichever of its two setters was used.
 */
#include "state/clock.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

namespace zq::state {
namespace {

constexpr std::int64_t epoch = 116'444'736'000'000'000;

TEST(MsFromSystemTime, BoundaryValues) {
  struct Case {
    std::int64_t system_time;
    std::uint64_t ms;
  };
  // The cases show 10'000 ticks per millisecond, with 9'999 still giving 0. Every value below
  // epoch, including INT64_MIN, clamps to 0. INT64_MAX converts without overflowing.
  const Case cases[] = {
      {epoch, 0},
      {epoch + 9'999, 0},
      {epoch + 10'000, 1},
      {epoch + 19'999, 1},
      {epoch - 1, 0},
      {0, 0},
      {INT64_MIN, 0},
      {epoch + 864'000'000'000, 86'400'000},
      {INT64_MAX, static_cast<std::uint64_t>((INT64_MAX - epoch) / 10'000)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ms_from_system_time(c.system_time), c.ms) << c.system_time;
}

TEST(NowMs, ReadsThePreciseWallClock) {
  test_support::FakeClock clock;
  for (std::int64_t value : {epoch, epoch + 9'999, epoch + 10'000, epoch - 1}) {
    clock.set_system_time_100ns(value);
    EXPECT_EQ(now_ms(), ms_from_system_time(value));
  }
  // Setting milliseconds directly is returned unchanged, with no tick conversion.
  clock.set_now_ms(1'700'000'000'123);
  EXPECT_EQ(now_ms(), 1'700'000'000'123u);
}

TEST(NowMs, RealClockIsAfter2020) {
  EXPECT_GT(now_ms(), 1'577'836'800'000u);
}

}  // namespace
}  // namespace zq::state
