/*
 * Exercises FakeClock, which installs itself as the platform clock for its lifetime. Reads of
 * system_time_100ns and monotonic_now see its values. Sleeps either move time on at once and are
 * recorded, or, with blocking_sleeps, park the calling thread until the test advances the clock
 * far enough. Destroying it restores the real clock and releases parked sleepers.
 */
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;

TEST(FakeClock, InstallsItselfAndIsRemovedAtTheEnd) {
  {
    FakeClock clock;
    EXPECT_EQ(platform::system_time_100ns(), FakeClock::Options{}.system_time_100ns);
    clock.set_now_ms(86'400'000);
    // 86'400'000 ms is one day, which is 864'000'000'000 units of 100 ns past the Unix epoch.
    EXPECT_EQ(platform::system_time_100ns(), FakeClock::unix_epoch_100ns + 864'000'000'000);
    EXPECT_EQ(clock.now_ms(), 86'400'000u);
  }
  // The real clock again: somewhere after 2020.
  EXPECT_GT(platform::system_time_100ns(), 132'223'104'000'000'000);
}

TEST(FakeClock, NonBlockingSleepsMoveTimeOnAtOnce) {
  FakeClock clock;
  const platform::Instant start = platform::monotonic_now();
  const std::int64_t wall = platform::system_time_100ns();
  platform::sleep_for(3s);
  platform::sleep_for(250ms);
  EXPECT_EQ(platform::monotonic_now() - start, 3250ms);
  EXPECT_EQ(platform::system_time_100ns() - wall, 32'500'000);
  EXPECT_EQ(clock.sleeps(), (std::vector<platform::Duration>{3s, 250ms}));

  FakeClock::Options options;
  options.sleeps_advance_wall = false;
  FakeClock monotonic_only(options);
  const std::int64_t fixed_wall = platform::system_time_100ns();
  platform::sleep_for(1s);
  EXPECT_EQ(platform::system_time_100ns(), fixed_wall);
}

TEST(FakeClock, AdvancingMovesTheChosenClocks) {
  FakeClock clock;
  const platform::Instant start = platform::monotonic_now();
  const std::uint64_t ms = clock.now_ms();
  clock.advance(2s);
  clock.advance_monotonic(1s);
  clock.advance_wall(-500ms);
  EXPECT_EQ(platform::monotonic_now() - start, 3s);
  // advance moves both clocks by 2 s, advance_monotonic adds 1 s to the monotonic one only, and
  // advance_wall takes 500 ms off the wall alone: 3 s monotonic, 1'500 ms wall.
  EXPECT_EQ(clock.now_ms(), ms + 1'500);
  clock.set_system_time_100ns(0);
  // A wall time of 0 lies before 1970, and now_ms reads it as 0 rather than a negative or wrapped
  // count.
  EXPECT_EQ(clock.now_ms(), 0u);  // before 1970
}

TEST(FakeClock, BlockingSleepsWaitForTheTestToAdvance) {
  FakeClock::Options options;
  options.blocking_sleeps = true;
  FakeClock clock(options);
  std::atomic<int> woken{0};
  std::thread short_sleeper([&] {
    platform::sleep_for(1s);
    ++woken;
  });
  std::thread long_sleeper([&] {
    platform::sleep_for(5s);
    ++woken;
  });
  // Waiting until both threads are parked keeps the checks below independent of thread start-up
  // timing. Advancing 1 s then wakes only the shorter sleeper, and 4 s more reaches the 5 s one.
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  EXPECT_EQ(woken.load(), 0);
  clock.advance(1s);
  short_sleeper.join();
  EXPECT_EQ(woken.load(), 1);
  EXPECT_EQ(clock.sleepers(), 1u);
  clock.advance(4s);
  long_sleeper.join();
  EXPECT_EQ(woken.load(), 2);
  platform::sleep_for(0s);  // nothing to wait for
}

TEST(FakeClock, EndingTheClockReleasesBlockedSleepers) {
  std::thread sleeper;
  {
    FakeClock::Options options;
    options.blocking_sleeps = true;
    FakeClock clock(options);
    sleeper = std::thread([] { platform::sleep_for(1h); });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
  }
  sleeper.join();
}

TEST(FakeClock, ManyThreadsReadAndAdvanceSafely) {
  FakeClock clock;
  std::vector<std::thread> threads;
  for (int n = 0; n < 8; ++n) {
    threads.emplace_back([&] {
      for (int k = 0; k < 1000; ++k) {
        clock.advance(1ms);
        (void)platform::monotonic_now();
        (void)platform::system_time_100ns();
      }
    });
  }
  const platform::Instant start = platform::monotonic_now();
  for (std::thread& thread : threads)
    thread.join();
  // 8 threads each advance 1'000 times by 1 ms, 8'000 ms in all, the most the monotonic clock can
  // have moved since start.
  EXPECT_LE(platform::monotonic_now() - start, 8000ms);
  EXPECT_EQ(clock.sleepers(), 0u);
}

}  // namespace
}  // namespace zq::test_support
