/*
 * Tests what the page watch does when the player page fails to load. failure_label turns a
 * finished navigation into a log label and a page variant, and render_offline_page_for fills the
 * offline page template. A failed load logs once per episode, counts a recovery, writes liveness,
 * shows the offline page and schedules quick retries back to the player. While offline,
 * offline_tick posts liveness writes to the event loop. The fixture tests use PageTest's fake web
 * view, app and clock.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "page/offline_page.h"
#include "page_fixture.h"
#include "platform/process.h"
#include "state/clock.h"
#include "state/liveness.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;
using page::OfflineVariant;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Counts non-overlapping matches by resuming each search just past the previous match, so "aa"
// occurs twice in "aaaa". part must be non-empty, or the search keeps matching at the same place.
std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// --- failure_label ----------------------------------------------------------------------------

TEST(FailureLabel, EveryRowOfTheTable) {
  // An HTTP status of 400 or more wins over the web error and gives the service variant, whether
  // or not the load counted as a success. A status below 400, including -1, is ignored, and the
  // web error decides a network label. Codes without a row of their own, such as 8, 15, 16 and -2,
  // show as the word error followed by the number.
  struct Case {
    bool is_success;
    std::int32_t web_error;
    std::optional<std::int32_t> http_status;
    page::FailureLabel expected;
  };
  const std::vector<Case> cases = {
      {false, 0, 503, {"HTTP 503", OfflineVariant::service}},
      {true, 0, 404, {"HTTP 404", OfflineVariant::service}},
      {false, 12, 400, {"HTTP 400", OfflineVariant::service}},
      {false, 12, 399, {"cannot connect", OfflineVariant::network}},
      {false, 0, std::nullopt, {"unknown network error", OfflineVariant::network}},
      {false, 1, std::nullopt, {"certificate problem", OfflineVariant::network}},
      {false, 2, std::nullopt, {"certificate problem", OfflineVariant::network}},
      {false, 3, std::nullopt, {"certificate problem", OfflineVariant::network}},
      {false, 4, std::nullopt, {"certificate problem", OfflineVariant::network}},
      {false, 5, std::nullopt, {"certificate problem", OfflineVariant::network}},
      {false, 6, std::nullopt, {"server unreachable", OfflineVariant::network}},
      {false, 7, std::nullopt, {"timed out", OfflineVariant::network}},
      {false, 8, std::nullopt, {"error 8", OfflineVariant::network}},
      {false, 9, std::nullopt, {"connection lost", OfflineVariant::network}},
      {false, 10, std::nullopt, {"connection lost", OfflineVariant::network}},
      {false, 11, std::nullopt, {"connection lost", OfflineVariant::network}},
      {false, 12, std::nullopt, {"cannot connect", OfflineVariant::network}},
      {false, 13, std::nullopt, {"host name not resolved", OfflineVariant::network}},
      {false, 15, std::nullopt, {"error 15", OfflineVariant::network}},
      {false, 16, std::nullopt, {"error 16", OfflineVariant::network}},
      {false, -2, std::nullopt, {"error -2", OfflineVariant::network}},
      {false, 13, -1, {"host name not resolved", OfflineVariant::network}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page::failure_label({c.is_success, c.web_error, c.http_status, ""}), c.expected)
        << c.web_error << " / " << c.http_status.value_or(0);
  }
}

// --- the offline page -------------------------------------------------------------------------

TEST(OfflinePage, TemplateHoldsEachPlaceholderOnceAndNothingFromOutside) {
  // Each placeholder must appear exactly once so that each replacement lands in one place. The
  // page loads nothing from outside: one inline script, one inline style, and no src, imports or
  // links.
  for (std::string_view placeholder :
       {"__TARGET__", "__FAILURES__", "__LABEL__", "__UNTIL__", "__FOOTER__"}) {
    EXPECT_EQ(occurrences(page::offline_page_template, placeholder), 1u) << placeholder;
  }
  EXPECT_TRUE(page::offline_page_template.starts_with("<!doctype html>"));
  EXPECT_THAT(std::string(page::offline_page_template), Not(HasSubstr("src=")));
  EXPECT_THAT(std::string(page::offline_page_template), Not(HasSubstr("@import")));
  EXPECT_THAT(std::string(page::offline_page_template), Not(HasSubstr("<link")));
  EXPECT_EQ(occurrences(page::offline_page_template, "<script"), 1u);
  EXPECT_EQ(occurrences(page::offline_page_template, "<style"), 1u);
}

// The two variants differ in heading, body and footer. The failure count is written in full even
// at UINT32_MAX, and no double underscore may remain, so no placeholder is left unfilled.
TEST(OfflinePage, VariantsFillEveryPlaceholder) {
  const std::string network =
      page::render_offline_page_for("https://player.example/", 2, OfflineVariant::network);
  EXPECT_THAT(network, HasSubstr("var target = \"https://player.example/\";"));
  EXPECT_THAT(network, HasSubstr("var failures = 2;"));
  EXPECT_THAT(network, HasSubstr("</span>Waiting for the network</p>"));
  EXPECT_THAT(network, HasSubstr("comes back as soon as the connection does. There is nothing"));
  EXPECT_THAT(network, HasSubstr("<footer>If this stays on screen, check that this computer is "
                                 "connected to the internet.</footer>"));
  EXPECT_THAT(network, Not(HasSubstr("__")));

  const std::string service = page::render_offline_page_for("https://player.example/", 4294967295u,
                                                            OfflineVariant::service);
  EXPECT_THAT(service, HasSubstr("var failures = 4294967295;"));
  EXPECT_THAT(service, HasSubstr("</span>Waiting for the service</p>"));
  EXPECT_THAT(service, HasSubstr("as soon as the service answers. There"));
  EXPECT_THAT(
      service,
      HasSubstr("<footer>This computer is online. Nothing needs to be done here.</footer>"));
}

TEST(OfflinePage, AddressIsAScriptStringThatCannotCloseTheScript) {
  const std::string page = page::render_offline_page_for(
      "https://player.example/</script><script>alert(\"x\\y\")</script>", 1,
      OfflineVariant::network);
  EXPECT_THAT(page, HasSubstr("var target = \"https://player.example/\\u003c/script>\\u003cscript>"
                              "alert(\\\"x\\\\y\\\")\\u003c/script>\";"));
  EXPECT_EQ(occurrences(page, "</script>"), 1u);  // the page's own
}

TEST(OfflinePage, EmptyOrUnusableAddressGivesTheEmptyString) {
  EXPECT_THAT(page::render_offline_page_for("", 1, OfflineVariant::network),
              HasSubstr("var target = \"\";"));
  EXPECT_THAT(page::render_offline_page_for("https://x/\xff", 1, OfflineVariant::network),
              HasSubstr("var target = \"\";"));
  EXPECT_THAT(page::render_offline_page_for("https://x/\n\x01", 1, OfflineVariant::network),
              HasSubstr("var target = \"https://x/\\n\\u0001\";"));
}

// --- failed loads -------------------------------------------------------------------------------

class FailedLoads : public PageTest {
 protected:
  void load_fails(std::int32_t web_error, std::optional<std::int32_t> http_status = std::nullopt) {
    webview.complete_load(test_player_url, false, web_error, http_status);
  }
  void load_succeeds(std::int32_t http_status = 200) {
    webview.complete_load(test_player_url, true, 0, http_status);
  }
  // Returns the newest offline page shown, or an empty string if none has been shown.
  std::string last_page() { return webview.pages_shown.empty() ? "" : webview.pages_shown.back(); }
  std::optional<platform::Instant> offline_since() {
    return page::lock_page_watch()->offline_since;
  }
};

// The first failure of an episode logs, counts one recovery, writes liveness stamped at the
// failure time and shows the network page with count 1. The shell then retries after 1.5 s and
// after 4 s, each failed retry raising the count shown, and stops after those two.
TEST_F(FailedLoads, NetworkDownAtStart) {
  const std::uint64_t failed_at = state::now_ms();  // the retry thread moves the clock on
  load_fails(12);
  EXPECT_THAT(
      log_messages(),
      ElementsAre("the player page did not load (cannot connect) - showing the offline page"));
  EXPECT_EQ(recoveries(), 1u);
  std::optional<state::LivenessRecord> liveness =
      state::read_liveness_record(home.watchdog_dir() / "liveness.json");
  ASSERT_TRUE(liveness);
  EXPECT_EQ(liveness->pid, platform::current_process_id());
  EXPECT_EQ(liveness->ts, failed_at);
  EXPECT_EQ(last_page(),
            page::render_offline_page_for(test_player_url, 1, OfflineVariant::network));

  // The first quick retry goes back to the player page after 1.5 s.
  finish_helper_threads();
  EXPECT_THAT(webview.calls,
              ElementsAre("navigate_to_string", std::string("navigate ") + test_player_url));
  load_fails(12);
  EXPECT_THAT(last_page(), HasSubstr("var failures = 2;"));
  finish_helper_threads();
  load_fails(12);
  EXPECT_THAT(last_page(), HasSubstr("var failures = 3;"));
  EXPECT_EQ(finish_helper_threads(), 0u);  // no third retry by the shell

  // Only the two retry sleeps happened, and only those two retries navigated.
  EXPECT_THAT(clock->sleeps(), ElementsAre(1500ms, 4000ms));
  EXPECT_EQ(webview.navigations.size(), 2u);
  EXPECT_EQ(log_messages().size(), 1u);  // one line per episode
  EXPECT_EQ(recoveries(), 1u);
  EXPECT_EQ(page::lock_page_watch()->load_failures, 3u);
}

// With a blocking clock the retry sleeps until the test advances it: 1499 ms is not enough, and
// 1500 ms posts the navigation. A successful load during the second, 4 s wait makes that retry
// give up without navigating.
TEST_F(FailedLoads, QuickRetryWaitsAndIsDroppedOnceThePageIsBack) {
  use_blocking_clock();
  load_fails(13);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(1499ms);
  EXPECT_EQ(clock->sleepers(), 1u);
  clock->advance(1ms);
  ASSERT_TRUE(app.wait_for_posts(1));
  app.run_pending();
  EXPECT_EQ(webview.navigations.size(), 1u);

  load_fails(13);  // the retry failed too: the second retry waits 4 s
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  load_succeeds();  // the page's own probe came first
  clock->advance(4s);
  EXPECT_EQ(finish_helper_threads(), 0u);
  EXPECT_EQ(webview.navigations.size(), 1u);
}

// A load given up unanswered is handled like any network failure: its own label in the log,
// liveness, a recovery, the network page and the usual retries. The next unanswered result counts
// as failure 2 of the same episode.
TEST_F(FailedLoads, AnUnansweredLoadIsANetworkOutageWithItsOwnLabel) {
  shell::NavigationCompleted given_up{false, shell::web_error::timeout, std::nullopt,
                                      test_player_url};
  given_up.unanswered = true;
  webview.complete_navigation(given_up);
  EXPECT_THAT(log_messages(), ElementsAre("the player page did not load (the player page did not "
                                          "answer) - showing the offline page"));
  EXPECT_EQ(recoveries(), 1u);
  EXPECT_TRUE(state::read_liveness_record(home.watchdog_dir() / "liveness.json"));
  EXPECT_EQ(last_page(),
            page::render_offline_page_for(test_player_url, 1, OfflineVariant::network));

  // The usual retries: the next unanswered try is one more failure of the same episode.
  finish_helper_threads();
  EXPECT_EQ(webview.navigations, std::vector<std::string>{test_player_url});
  webview.complete_navigation(given_up);
  EXPECT_THAT(last_page(), HasSubstr("var failures = 2;"));
  // The second failure schedules the second quick retry.
  EXPECT_EQ(finish_helper_threads(), 1u);
  EXPECT_EQ(log_messages().size(), 1u);
  EXPECT_EQ(recoveries(), 1u);
}

// HTTP 503 on a failed load shows the service variant, which tells the viewer the computer itself
// is online.
TEST_F(FailedLoads, ServiceAnsweringWithAnErrorStatus) {
  load_fails(0, 503);
  EXPECT_THAT(log_messages(),
              ElementsAre("the player page did not load (HTTP 503) - showing the offline page"));
  EXPECT_EQ(last_page(),
            page::render_offline_page_for(test_player_url, 1, OfflineVariant::service));
  EXPECT_THAT(last_page(), HasSubstr("This computer is online. Nothing needs to be done here."));
}

// The split is at 400: a successful load answered with 399 leaves the page alone, while 404 starts
// an episode on the service page.
TEST_F(FailedLoads, SuccessWithStatus404IsAFailureAnd399IsASuccess) {
  load_succeeds(399);
  EXPECT_FALSE(offline_since());
  EXPECT_THAT(webview.pages_shown, IsEmpty());
  load_succeeds(404);
  EXPECT_TRUE(offline_since());
  EXPECT_THAT(log_messages(),
              ElementsAre("the player page did not load (HTTP 404) - showing the offline page"));
  EXPECT_THAT(last_page(), HasSubstr("Waiting for the service"));
}

// The variant follows the latest failure rather than the first, while the count keeps growing
// across variants.
TEST_F(FailedLoads, VariantFollowsEachFailureOfTheEpisode) {
  load_fails(0, 503);
  load_fails(12);
  EXPECT_THAT(last_page(), HasSubstr("Waiting for the network"));
  EXPECT_THAT(last_page(), HasSubstr("var failures = 2;"));
}

// Status 14 is a cancelled navigation. It neither starts an episode, adds to the count, shows a
// page, nor logs.
TEST_F(FailedLoads, CancelledNavigationChangesNothing) {
  load_fails(14);
  EXPECT_FALSE(offline_since());
  load_fails(12);
  load_fails(14);
  EXPECT_EQ(page::lock_page_watch()->load_failures, 1u);
  EXPECT_EQ(webview.pages_shown.size(), 1u);
  load_fails(12);
  EXPECT_THAT(last_page(), HasSubstr("var failures = 2;"));
  EXPECT_EQ(log_messages().size(), 1u);
}

// Ending the episode logs the time offline in whole seconds, so 95700 ms gives 95 s. Only the
// first success logs, because it clears the offline mark.
TEST_F(FailedLoads, LoadedAgainLogsTheWholeSecondsOffline) {
  use_blocking_clock();  // the quick retry must not move the clock on by itself
  load_fails(7);
  clock->advance(95700ms);
  load_succeeds();
  EXPECT_FALSE(offline_since());
  load_succeeds();
  EXPECT_THAT(log_messages(),
              ElementsAre("the player page did not load (timed out) - showing the offline page",
                          "the player page loaded again after 95 s offline"));
}

// A success ends the episode but leaves load_failures as it was. The next failure starts a fresh
// episode at 1, with another recovery and another log line.
TEST_F(FailedLoads, SuccessDoesNotResetTheCountButTheNextEpisodeStartsAtOne) {
  load_fails(12);
  load_fails(12);
  load_succeeds();
  EXPECT_EQ(page::lock_page_watch()->load_failures, 2u);
  load_fails(6);
  EXPECT_EQ(page::lock_page_watch()->load_failures, 1u);
  EXPECT_THAT(last_page(), HasSubstr("var failures = 1;"));
  EXPECT_EQ(recoveries(), 2u);
  EXPECT_EQ(log_messages().back(),
            "the player page did not load (server unreachable) - showing the offline page");
}

// With an episode already at UINT32_MAX failures, one more failure stays at the maximum instead of
// wrapping to 0.
TEST_F(FailedLoads, CountSaturates) {
  {
    auto page_watch = page::lock_page_watch();
    page_watch->offline_since = platform::monotonic_now();
    page_watch->load_failures = UINT32_MAX;
  }
  load_fails(12);
  EXPECT_EQ(page::lock_page_watch()->load_failures, UINT32_MAX);
  EXPECT_THAT(last_page(), HasSubstr("var failures = 4294967295;"));
}

// Only web addresses count: about:, custom-scheme, data: and empty addresses are ignored entirely.
TEST_F(FailedLoads, NonWebAddressesNeverCount) {
  webview.complete_load("about:blank", false, 12);
  webview.complete_load("zandrelquove://localhost/index.html", false, 12);
  webview.complete_load("data:text/html,x", false, 12);
  webview.complete_navigation({false, 12, std::nullopt, ""});  // an address that was not known
  EXPECT_FALSE(offline_since());
  EXPECT_THAT(webview.pages_shown, IsEmpty());
  EXPECT_THAT(log_messages(), IsEmpty());
}

// Even when the offline page cannot be shown, the quick retry still navigates back to the player.
TEST_F(FailedLoads, AFailingOfflinePageStillRetries) {
  webview.navigate_to_string_failure = "gone";
  load_fails(12);
  finish_helper_threads();
  EXPECT_EQ(webview.navigations.size(), 1u);
}

// render_offline_page takes the address set for the player rather than one passed in.
TEST_F(FailedLoads, RenderOfflinePageUsesThePlayerAddress) {
  EXPECT_THAT(page::render_offline_page(1, OfflineVariant::network),
              HasSubstr(std::string("var target = \"") + test_player_url + "\";"));
}

// --- the ticker ---------------------------------------------------------------------------------

TEST_F(FailedLoads, TickerWritesLivenessOnTheEventLoopWhileOffline) {
  // Outside an episode the tick posts nothing.
  page::offline_tick(app);
  EXPECT_EQ(app.total_posts(), 0u);

  load_fails(12);
  finish_helper_threads();
  std::filesystem::remove(home.watchdog_dir() / "liveness.json");
  // While offline, the tick only posts the write. The record appears when the test runs the post,
  // stamped with the clock's current time.
  page::offline_tick(app);
  EXPECT_FALSE(watchdog_file("liveness.json"));  // written by the event loop, not the ticker
  ASSERT_EQ(app.waiting_posts(), 1u);
  app.run_pending();
  std::optional<state::LivenessRecord> liveness =
      state::read_liveness_record(home.watchdog_dir() / "liveness.json");
  ASSERT_TRUE(liveness);
  EXPECT_EQ(liveness->pid, platform::current_process_id());
  EXPECT_EQ(liveness->ts, state::now_ms());
}

// After three failures no quick retry is left, so every new post comes from the ticker. With a 5 s
// sleep per tick, ten minutes give 600 / 5 = 120 posts, and each of them runs.
TEST_F(FailedLoads, TenMinutesOfflineGiveAbout120Writes) {
  load_fails(12);
  finish_helper_threads();
  load_fails(12);
  finish_helper_threads();
  load_fails(12);
  const std::size_t before = app.total_posts();
  const platform::Instant start = platform::monotonic_now();
  while (platform::monotonic_now() - start < 10min)
    page::offline_tick(app);
  EXPECT_EQ(app.total_posts() - before, 120u);
  EXPECT_EQ(app.run_pending(), 120u);
}

// A post the loop refuses is dropped, and the ticker still sleeps its 5 s.
TEST_F(FailedLoads, TickerPostThatFailsIsIgnored) {
  load_fails(12);
  app.stop_accepting();
  page::offline_tick(app);
  EXPECT_EQ(clock->sleeps().back(), 5s);
}

// --- install_page_watch
// ---------------------------------------------------------------------------

TEST(InstallPageWatch, RegistersBothHandlersOrLogsWhyNot) {
  // Registration stops at the first refusal. A refused navigation handler leaves the process
  // handler unregistered, while a refused process handler keeps the navigation one. Each refusal
  // is logged to kiosk.log with its reason.
  TempHome home;
  FakeWebView webview;
  FakeApp app{&webview};
  page::install_page_watch(page::MainWindow{&app}, webview);
  EXPECT_EQ(webview.navigation_handlers.size(), 1u);
  EXPECT_EQ(webview.process_failed_handlers.size(), 1u);

  FakeWebView no_navigation;
  no_navigation.navigation_registration_failure = "navigation refused";
  page::install_page_watch(page::MainWindow{&app}, no_navigation);
  EXPECT_TRUE(no_navigation.process_failed_handlers.empty());

  FakeWebView no_process;
  no_process.process_registration_failure = "process refused";
  page::install_page_watch(page::MainWindow{&app}, no_process);
  EXPECT_EQ(no_process.navigation_handlers.size(), 1u);

  Result<std::string> log = platform::read_file(home.watchdog_dir() / "kiosk.log");
  ASSERT_TRUE(log);
  EXPECT_THAT(log.value(), HasSubstr(" could not watch the player page: navigation refused\n"));
  EXPECT_THAT(log.value(), HasSubstr(" could not watch the player page: process refused\n"));
}

}  // namespace
}  // namespace zq::test_support
