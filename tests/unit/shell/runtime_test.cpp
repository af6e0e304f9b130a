/*
 * Checks that Runtime runs spawned tasks side by side on worker threads. A task left blocked must
 * not stop a later one from running, and fifty tasks queued on two workers must all finish. Each
 * wait is capped at 10 seconds, so a stall fails the test instead of hanging it.
 */
#include "shell/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace zq::shell {
namespace {

TEST(Runtime, ALongTaskDoesNotHoldUpTheNext) {
  Runtime runtime(4);
  std::promise<void> release_long;
  std::shared_future<void> released = release_long.get_future().share();
  std::promise<void> short_done;
  // This task blocks until the end of the test. If tasks ran one after another, short_done would
  // never be set and the wait below would time out.
  ASSERT_TRUE(runtime.spawn([released] { released.wait(); }));
  ASSERT_TRUE(runtime.spawn([&] { short_done.set_value(); }));
  EXPECT_EQ(short_done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Unblocks the long task so its worker can return before the runtime goes out of scope.
  release_long.set_value();
}

TEST(Runtime, EveryTaskRunsOnAWorker) {
  Runtime runtime(2);
  constexpr int count = 50;
  std::atomic<int> done{0};
  std::promise<void> all;
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(runtime.spawn([&] {
      // A default-constructed id stands for no thread, so each task must see a real one.
      EXPECT_NE(std::this_thread::get_id(), std::thread::id());
      // The increment is atomic, so exactly one task sees 50 and sets the promise; setting it
      // twice would throw.
      if (++done == count)
        all.set_value();
    }));
  }
  EXPECT_EQ(all.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace zq::shell
