/*
 * Tests the window event guard and the focus-lost channel it feeds. The guard refuses each close
 * request and asks the app to focus that window. It sends one notice for each loss of focus and
 * none for gaining it, and still refuses closes when the receiver is gone. A receiver whose sender
 * is dropped reports the channel closed.
 */
#include "kiosk/window_guard.h"

#include "kiosk_fixture.h"
#include "support/fake_app.h"
#include "support/fake_webview.h"

namespace zq::kiosk {
namespace {

using Kind = shell::WindowEvent::Kind;

TEST(WindowGuard, RefusesEveryCloseRequestAndFocusesTheWindow) {
  test_support::FakeApp app;
  auto [sender, receiver] = make_focus_lost_channel();
  // The sender is shared, so the guard can keep it beyond this scope.
  auto guard =
      guard_window_event(app, "main", std::make_shared<FocusLostSender>(std::move(sender)));
  for (int attempt = 0; attempt < 2; ++attempt) {
    shell::WindowEvent event{Kind::close_requested};
    guard(event);
    EXPECT_TRUE(event.prevent_close);
  }
  EXPECT_EQ(app.focus_requests(), (std::vector<std::string>{"main", "main"}));
  // A zero wait returns at once; timed_out shows that close requests sent no focus-lost notice.
  EXPECT_EQ(receiver.wait_for(std::chrono::milliseconds(0)), FocusLostReceiver::Wait::timed_out);
}

TEST(WindowGuard, OneNoticePerFocusLossAndNoneForGainingIt) {
  test_support::FakeApp app;
  auto [sender, receiver] = make_focus_lost_channel();
  auto guard =
      guard_window_event(app, "main", std::make_shared<FocusLostSender>(std::move(sender)));
  for (Kind kind : {Kind::unfocused, Kind::focused, Kind::unfocused, Kind::focused}) {
    shell::WindowEvent event{kind};
    guard(event);
    EXPECT_FALSE(event.prevent_close);
  }
  // Two losses give two notices, then the channel has nothing more.
  EXPECT_EQ(receiver.wait_for(std::chrono::milliseconds(0)), FocusLostReceiver::Wait::notice);
  EXPECT_EQ(receiver.wait_for(std::chrono::milliseconds(0)), FocusLostReceiver::Wait::notice);
  EXPECT_EQ(receiver.wait_for(std::chrono::milliseconds(0)), FocusLostReceiver::Wait::timed_out);
  EXPECT_TRUE(app.focus_requests().empty());
}

TEST(WindowGuard, WithoutReceiverNoticesAreDroppedAndClosesStillRefused) {
  test_support::FakeApp app;
  // Only the sender is kept; the receiver in the temporary pair is destroyed at the end of this
  // statement.
  auto sender = std::make_shared<FocusLostSender>(make_focus_lost_channel().first);
  auto guard = guard_window_event(app, "main", sender);
  shell::WindowEvent lost{Kind::unfocused};
  guard(lost);
  shell::WindowEvent close{Kind::close_requested};
  guard(close);
  EXPECT_TRUE(close.prevent_close);
}

TEST(FocusLostChannel, TheReceiverSeesTheSenderGo) {
  auto [sender, receiver] = make_focus_lost_channel();
  { FocusLostSender gone = std::move(sender); }
  // Dropping the only sender closes the channel, and the wait reports that instead of a timeout.
  EXPECT_EQ(receiver.wait_for(std::chrono::seconds(5)), FocusLostReceiver::Wait::closed);
}

}  // namespace
}  // namespace zq::kiosk
