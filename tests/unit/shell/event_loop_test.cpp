/*
 * Checks that closures posted to the event loop run later on the thread calling run, in the order
 * they were posted. quit ends run with its code and drops any queued work, and a post after the
 * end fails with a status.
 */
#include "shell/event_loop.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zq::shell {
namespace {

TEST(EventLoop, PostedWorkRunsLaterInPostOrderAlsoFromTheLoopItself) {
  EventLoop loop;
  std::vector<std::string> order;
  ASSERT_TRUE(loop.post([&] {
    order.push_back("first");
    // Posted from the loop: must not run inside this closure.
    (void)loop.post([&] { order.push_back("posted-from-loop"); });
    order.push_back("first-done");
  }));
  ASSERT_TRUE(loop.post([&] { order.push_back("second"); }));
  std::thread other([&] {
    (void)loop.post([&] {
      order.push_back("from-other-thread");
      (void)loop.post([&] { loop.quit(5); });
    });
  });
  other.join();
  EXPECT_EQ(loop.run(), 5);
  // Trace: before run the queue holds first, second and from-other-thread. Running first appends
  // posted-from-loop behind them, and from-other-thread then queues quit(5) behind that, so
  // posted-from-loop runs last.
  EXPECT_EQ(order, (std::vector<std::string>{"first", "first-done", "second", "from-other-thread",
                                             "posted-from-loop"}));
}

TEST(EventLoop, RunsOnTheLoopThreadAndRefusesWorkAfterTheEnd) {
  EventLoop loop;
  std::thread::id ran_on;
  std::thread poster([&] {
    (void)loop.post([&] {
      ran_on = std::this_thread::get_id();
      loop.quit(0);
    });
  });
  poster.join();
  loop.run();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  // The thread that ran the loop still counts as its thread after run returns.
  EXPECT_TRUE(loop.is_loop_thread());
  Status late = loop.post([] {});
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), "the event loop has ended");
}

TEST(EventLoop, QuitDropsQueuedWork) {
  EventLoop loop;
  bool ran_after_quit = false;
  (void)loop.post([&] { loop.quit(2); });
  (void)loop.post([&] { ran_after_quit = true; });
  EXPECT_EQ(loop.run(), 2);
  EXPECT_FALSE(ran_after_quit);
}

}  // namespace
}  // namespace zq::shell
