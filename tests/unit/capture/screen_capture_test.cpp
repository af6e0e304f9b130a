// The capture task against the scripted web view: what the protocol is asked, and each way the
// answer can end (picture, protocol error, closed channel, deadline, no window).
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "capture/screen_capture.h"
#include "support/fake_app.h"
#include "support/fake_webview.h"

namespace zq::capture {
namespace {

using test_support::FakeApp;
using test_support::FakeWebView;

// The cases trace the clamp. 255 and 101 both become 100, while 70, 100 and 0 pass unchanged. The
// parameters are compact JSON with the keys format, fromSurface and quality in that order, so a
// given quality of 70 is sent as {"format":"jpeg","fromSurface":true,"quality":70}.
TEST(CaptureParams, QualityIsClampedTo100AndSentCompact) {
  const std::pair<int, int> cases[] = {{70, 70}, {255, 100}, {101, 100}, {100, 100}, {0, 0}};
  for (auto [given, sent] : cases) {
    EXPECT_EQ(capture_quality(static_cast<std::uint8_t>(given)), sent) << given;
    EXPECT_EQ(capture_params(capture_quality(static_cast<std::uint8_t>(given))),
              R"({"format":"jpeg","fromSurface":true,"quality":)" + std::to_string(sent) + "}");
  }
}

// Two shapes are read: an object whose data member is a string, or an array holding exactly one
// string. Extra members are skipped. A missing or non-string data, empty or two-element arrays, a
// bare string, non-JSON text and a repeated data key are all refused.
TEST(ReadScreenshot, DataIsRequiredOtherMembersIgnored) {
  EXPECT_EQ(read_screenshot(R"({"data":"abc","extra":1})").value(), "abc");
  EXPECT_EQ(read_screenshot(R"(["abc"])").value(), "abc");
  const char* unreadable[] = {R"({})",
                              R"({"data":5})",
                              R"([])",
                              R"(["a","b"])",
                              R"("x")",
                              "not json",
                              R"({"data":"a","data":"b"})"};
  for (const char* answer : unreadable)
    EXPECT_FALSE(read_screenshot(answer).ok()) << answer;
  // The refusal texts come from the reader itself: an empty object names the missing field, and a
  // bare string's error mentions struct Screenshot.
  EXPECT_EQ(read_screenshot(R"({})").error(), "missing field `data`");
  EXPECT_NE(read_screenshot(R"("x")").error().find("struct Screenshot"), std::string::npos);
}

TEST(CaptureReplyJson, KeysInOrder) {
  EXPECT_EQ(capture_reply_json({"QUJD", 3840, 2160}).dump(),
            R"({"data":"QUJD","width":3840,"height":2160})");
}

// Runs the task on its own thread, as the runtime would, and plays the event loop meanwhile.
class CaptureTest : public ::testing::Test {
 protected:
  // The task runs on an std::async thread so this thread is free to play the event loop. The limit
  // defaults to capture_time_limit; the timeout tests shorten it to 200 ms.
  std::future<Result<CaptureReply>> start(std::uint8_t quality,
                                          std::chrono::milliseconds limit = capture_time_limit) {
    return std::async(std::launch::async,
                      [this, quality, limit] { return capture_screen_task(app, quality, limit); });
  }
  // Waits for the task's post and runs it, so the web view is asked.
  void run_the_post() {
    // Blocks until the task has posted one job. run_pending then runs that job on this thread,
    // which is where the web view receives the protocol call.
    ASSERT_TRUE(app.wait_for_posts(1));
    app.run_pending();
  }

  // Declared before app, so it is constructed first and app can take its address at construction.
  FakeWebView webview;
  FakeApp app{&webview};
};

// Quality 255 is clamped to 100 in the single call. The data in the answer comes back unchanged,
// and the 3840 by 2160 size is not in the answer, so it comes from the window size read before the
// call.
TEST_F(CaptureTest, AnswersTheDataUnchangedWithTheSizeReadBefore) {
  auto task = start(255);
  run_the_post();
  ASSERT_EQ(webview.protocol_calls.size(), 1u);
  EXPECT_EQ(webview.protocol_calls[0].method, "Page.captureScreenshot");
  EXPECT_EQ(webview.protocol_calls[0].parameters_json,
            R"({"format":"jpeg","fromSurface":true,"quality":100})");
  webview.protocol_calls[0].callback(std::string(R"({"data":"/9j/4AAQ+=="})"));
  Result<CaptureReply> reply = task.get();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value().data, "/9j/4AAQ+==");
  EXPECT_EQ(reply.value().width, 3840u);
  EXPECT_EQ(reply.value().height, 2160u);
}

// A Failure given to the callback becomes the task's error text word for word.
TEST_F(CaptureTest, ProtocolErrorTextReachesThePage) {
  auto task = start(70);
  run_the_post();
  ASSERT_EQ(webview.protocol_calls.size(), 1u);
  webview.protocol_calls[0].callback(Failure{"the snapshot failed"});
  EXPECT_EQ(task.get().error(), "the snapshot failed");
}

TEST_F(CaptureTest, AnswerWithoutDataGivesTheReadersText) {
  auto task = start(70);
  run_the_post();
  webview.protocol_calls[0].callback(std::string(R"({"image":"x"})"));
  EXPECT_EQ(task.get().error(), "missing field `data`");
}

// Clearing the vector destroys the stored callback without calling it. The task must still end,
// with "capture failed".
TEST_F(CaptureTest, CallbackDroppedUnansweredIsCaptureFailed) {
  auto task = start(70);
  run_the_post();
  webview.protocol_calls.clear();  // the web view lets go of the call without answering
  EXPECT_EQ(task.get().error(), "capture failed");
}

// The window is closed between the post and its run, so the post finds nothing to call and no
// protocol call is recorded.
TEST_F(CaptureTest, WindowGoneBeforeThePostRunsIsCaptureFailed) {
  auto task = start(70);
  ASSERT_TRUE(app.wait_for_posts(1));
  app.close_main_window();
  app.run_pending();
  EXPECT_EQ(task.get().error(), "capture failed");
  EXPECT_TRUE(webview.protocol_calls.empty());
}

// The callback is not called within the 200 ms limit. Calling it after the task has already
// returned must do no harm.
TEST_F(CaptureTest, NoAnswerInTimeIsTimedOutAndALateAnswerIsDropped) {
  auto task = start(70, std::chrono::milliseconds(200));
  run_the_post();
  EXPECT_EQ(task.get().error(), "capture timed out");
  webview.protocol_calls[0].callback(std::string(R"({"data":"late"})"));  // must not crash
}

// run_pending is never called before the deadline, which is how a blocked loop is played here. The
// post still runs afterwards, and its answer has no task left to reach.
TEST_F(CaptureTest, BlockedEventLoopIsTimedOut) {
  auto task = start(70, std::chrono::milliseconds(200));
  EXPECT_EQ(task.get().error(), "capture timed out");
  app.run_pending();  // the loop frees up later: the call is made, its answer goes nowhere
  ASSERT_EQ(webview.protocol_calls.size(), 1u);
  webview.protocol_calls[0].callback(std::string(R"({"data":"late"})"));
}

// Each of these fails before any post is made, so the task can be called directly on this thread.
// A failed window size passes its text through, stop_accepting gives "the event loop has ended",
// and an app without a web view gives "no player window".
TEST_F(CaptureTest, NoWindowSizeOrPostFailureAnswerAtOnceWithoutProtocolCall) {
  app.inner_size_failure = "the window main is not laid out yet";
  EXPECT_EQ(capture_screen_task(app, 50).error(), "the window main is not laid out yet");
  app.inner_size_failure.reset();
  app.stop_accepting();
  EXPECT_EQ(capture_screen_task(app, 50).error(), "the event loop has ended");
  FakeApp no_window;
  EXPECT_EQ(capture_screen_task(no_window, 50).error(), "no player window");
  EXPECT_EQ(app.total_posts(), 0u);
  EXPECT_TRUE(webview.protocol_calls.empty());
}

TEST_F(CaptureTest, OverlappingCapturesGetTheirOwnAnswers) {
  auto first = start(10);
  auto second = start(20);
  ASSERT_TRUE(app.wait_for_posts(2));
  app.run_pending();
  ASSERT_EQ(webview.protocol_calls.size(), 2u);
  // Answer in the order opposite to the calls; each goes to its own task.
  for (int i = 1; i >= 0; --i) {
    // The two posts come from two threads, so their order is not fixed; each call is matched to
    // its task by the quality in its parameters.
    std::string quality =
        webview.protocol_calls[i].parameters_json.find(":10}") != std::string::npos ? "10" : "20";
    webview.protocol_calls[i].callback(R"({"data":")" + quality + R"("})");
  }
  EXPECT_EQ(first.get().value().data, "10");
  EXPECT_EQ(second.get().value().data, "20");
}

}  // namespace
}  // namespace zq::capture
