/*
 * Tests the main-window helpers of the page watch: finding the window, the player address that can
 * be set only once, and reload and navigate requests. Those requests are posted to the fake app's
 * event loop and touch the web view only when the test runs the pending posts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "page_fixture.h"

namespace zq::test_support {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class MainWindowTest : public PageTest {};

// The lookup fails both for an app without a web view and after the main window is closed.
TEST_F(MainWindowTest, LookupFindsOnlyThePlainMainWindow) {
  std::optional<page::MainWindow> found = page::main_window(app);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->app, &app);

  FakeApp without_webview;
  EXPECT_FALSE(page::main_window(without_webview));
  app.close_main_window();
  EXPECT_FALSE(page::main_window(app));
}

// The fixture has already set the address, so a second set is refused and the first value stays.
TEST_F(MainWindowTest, PlayerAddressIsSetOnce) {
  EXPECT_EQ(page::player_url(), test_player_url);
  EXPECT_FALSE(page::set_player_url("https://elsewhere.test/"));
  EXPECT_EQ(page::player_url(), test_player_url);
}

TEST_F(MainWindowTest, ReloadPostsAndRunsOnTheEventLoop) {
  page::reload_player_page(window);
  EXPECT_THAT(webview.calls, IsEmpty());  // nothing touches the web view off the loop
  EXPECT_EQ(app.run_pending(), 1u);
  EXPECT_THAT(webview.calls, ElementsAre("reload"));
}

// The failed load first shows the offline page as a string. The reload request then navigates to
// the player address instead of reloading.
TEST_F(MainWindowTest, ReloadWhileOfflineGoesBackToThePlayerPage) {
  use_blocking_clock();  // the quick retry of the failed load waits
  webview.complete_load(test_player_url, false, 12);
  page::reload_player_page(window);
  app.run_pending();
  EXPECT_THAT(webview.calls,
              ElementsAre("navigate_to_string", std::string("navigate ") + test_player_url));
}

// A reload requested while a post runs is queued behind it, yet the same run_pending call still
// runs it.
TEST_F(MainWindowTest, ReloadRequestedInsideAHandlerRunsAfterIt) {
  (void)app.post_to_event_loop([&] {
    page::reload_player_page(window);
    webview.calls.push_back("handler done");
  });
  app.run_pending();
  EXPECT_THAT(webview.calls, ElementsAre("handler done", "reload"));
}

// Errors returned by the web view are swallowed. Once the loop refuses posts, the requests leave
// nothing queued and raise nothing.
TEST_F(MainWindowTest, FailuresOfTheLoopOrTheWebViewAreDropped) {
  webview.reload_failure = "reload refused";
  webview.navigate_failure = "navigate refused";
  page::reload_player_page(window);
  page::navigate_to_player(window);
  app.run_pending();
  EXPECT_THAT(webview.calls, ElementsAre("reload", std::string("navigate ") + test_player_url));

  app.stop_accepting();
  page::reload_player_page(window);
  page::navigate_to_player(window);
  EXPECT_EQ(app.waiting_posts(), 0u);
}

// A queued reload finds no window after it is closed, and does nothing.
TEST_F(MainWindowTest, ReloadAfterTheWindowWentAwayDoesNothing) {
  page::reload_player_page(window);
  app.close_main_window();
  app.run_pending();
  EXPECT_THAT(webview.calls, IsEmpty());
}

}  // namespace
}  // namespace zq::test_support
