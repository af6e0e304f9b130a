/*
 * Tests how the page watch handles page requests the web view refused: the log line for each kind
 * of request, logging each kind once per page load, sending a foreign page that tried the shell's
 * embedded page back to the player page, the origin check behind is_player_page, how addresses are
 * escaped and shortened for the log, and how the handlers are registered. The fixture installs the
 * page watch on the fake web view. Refusals fed through webview.refuse_page_request therefore
 * reach the code under test, which writes to kiosk.log in the temporary home.
 */
#include "page/page_requests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_fixture.h"

namespace zq::test_support {
namespace {

using shell::PageRequest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Same scheme, host and port as test_player_url, so is_player_page counts it as the player page
// whatever its path and query; foreign_page has another origin.
const std::string player_page = "https://player.zandrelquove.test/screen?id=4";
const std::string foreign_page = "https://ads.example/takeover";
const std::string embedded_page = "zandrelquove://localhost/index.html";

// The brace list follows the struct's field order: kind, page, target, then the page-load number.
// The target stays empty for kinds that name no second address.
shell::PageRequestRefused refused(PageRequest request, std::string page, std::uint64_t load,
                                  std::string target = {}) {
  return {request, std::move(page), std::move(target), load};
}

class PageRequests : public PageTest {};

TEST_F(PageRequests, EachKindHasItsLineWithTheAddresses) {
  struct Case {
    shell::PageRequestRefused refused;
    std::string line;
  };
  // Only the password and embedded_page kinds carry a target, and their lines show it before the
  // address of the asking page.
  const std::vector<Case> cases = {
      {refused(PageRequest::alert, foreign_page, 1),
       "a page asked for an alert at https://ads.example/takeover - dismissed without a window"},
      {refused(PageRequest::confirm, foreign_page, 1),
       "a page asked for a confirmation at https://ads.example/takeover - answered no without a "
       "window"},
      {refused(PageRequest::prompt, foreign_page, 1),
       "a page asked for a text at https://ads.example/takeover - cancelled without a window"},
      {refused(PageRequest::leave_page, foreign_page, 1),
       "a page asked whether to leave it at https://ads.example/takeover - answered no without "
       "a window"},
      {refused(PageRequest::print, foreign_page, 1),
       "a page asked to print at https://ads.example/takeover - refused without a window"},
      {refused(PageRequest::password, player_page, 1, "https://ads.example:8443"),
       "a page asked for a password for https://ads.example:8443 at " + player_page +
           " - cancelled without a window"},
      {refused(PageRequest::embedded_page, player_page, 1, embedded_page),
       "a page tried to open the shell's own page " + embedded_page + " at " + player_page +
           " - refused"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(page::refusal_log_line(c.refused, false), c.line);
  // With true as the second argument, the line also says the window goes back to the player page;
  // only the foreign-page case of embedded_page does that.
  EXPECT_EQ(page::refusal_log_line(
                refused(PageRequest::embedded_page, foreign_page, 1, embedded_page), true),
            "a page tried to open the shell's own page " + embedded_page + " at " + foreign_page +
                " - refused, back to the player page");
}

// A hundred refusals of two kinds on load 3 give only two lines. A confirm on the same load is a
// new kind, so it is logged. Load 4 starts with an empty record, so the alert is logged again,
// which makes four lines in all.
TEST_F(PageRequests, EachKindIsLoggedOncePerPageLoad) {
  for (int i = 0; i < 50; ++i) {
    webview.refuse_page_request(refused(PageRequest::alert, player_page, 3));
    webview.refuse_page_request(refused(PageRequest::print, player_page, 3));
  }
  // A frame of another origin in the same page is one more asker of the same page load.
  webview.refuse_page_request(refused(PageRequest::alert, player_page, 3));
  webview.refuse_page_request(refused(PageRequest::confirm, player_page, 3));
  // The next load of the page starts afresh.
  webview.refuse_page_request(refused(PageRequest::alert, player_page, 4));
  EXPECT_THAT(log_messages(),
              ElementsAre(HasSubstr("asked for an alert"), HasSubstr("asked to print"),
                          HasSubstr("asked for a confirmation"), HasSubstr("asked for an alert")));
  // These kinds only log: nothing is posted to the application and the web view receives no calls.
  EXPECT_EQ(app.run_pending(), 0u);
  EXPECT_THAT(webview.calls, IsEmpty());
}

TEST_F(PageRequests, AForeignPageThatTriedTheEmbeddedPageGivesWayToThePlayerPage) {
  // The window is still on the page that tried (the navigation did not happen).
  for (int i = 0; i < 3; ++i)
    webview.refuse_page_request(
        refused(PageRequest::embedded_page, foreign_page, 7, embedded_page));
  // Three refusals from one page load post a single navigation, so the return to the player page
  // also happens once per load.
  EXPECT_EQ(app.run_pending(), 1u);
  EXPECT_THAT(webview.navigations, ElementsAre(test_player_url));
  EXPECT_THAT(log_messages(),
              ElementsAre("a page tried to open the shell's own page " + embedded_page + " at " +
                          foreign_page + " - refused, back to the player page"));
}

TEST_F(PageRequests, ThePlayerPageItselfIsLeftAsItIs) {
  // A frame of the player page, or the page itself, tried: the player page is still shown.
  webview.refuse_page_request(refused(PageRequest::embedded_page, player_page, 2, embedded_page));
  // The window already shows the player page, so nothing is posted and only the refusal is logged.
  EXPECT_EQ(app.run_pending(), 0u);
  EXPECT_THAT(webview.calls, IsEmpty());
  EXPECT_THAT(log_messages(), ElementsAre(HasSubstr(" - refused")));
}

// Only an exact match of scheme, host and port counts as the player page, and path, query and
// fragment are ignored. Another scheme, an explicit other port, a subdomain, the embedded page,
// about:blank and the empty string all fail.
TEST(PlayerPage, IsTheOriginThatTheCommandsAreGrantedTo) {
  // A plain test has no fixture, so it sets the player URL itself, to the same value the fixture
  // uses.
  page::set_player_url("https://player.zandrelquove.test/");
  for (const char* address :
       {"https://player.zandrelquove.test/", "https://player.zandrelquove.test/a/b?c#d"}) {
    EXPECT_TRUE(page::is_player_page(address)) << address;
  }
  for (const char* address :
       {"http://player.zandrelquove.test/", "https://player.zandrelquove.test:8443/",
        "https://ads.player.zandrelquove.test/", "zandrelquove://localhost/index.html",
        "about:blank", ""}) {
    EXPECT_FALSE(page::is_player_page(address)) << address;
  }
}

TEST(AddressForLog, StaysOneLineOfBoundedLength) {
  // Control bytes such as line feed, carriage return, tab and DEL become a backslash, x and two
  // hex digits. An address can therefore never start a line of its own in the log.
  EXPECT_EQ(page::address_for_log("https://a.example/\n1797000000000 forged\r\tx\x7f"),
            "https://a.example/\\x0a1797000000000 forged\\x0d\\x09x\\x7f");
  EXPECT_EQ(page::address_for_log(""), "");

  const std::string long_address = "https://a.example/" + std::string(1000, 'x');
  const std::string logged = page::address_for_log(long_address);
  // An address longer than the limit keeps exactly max_logged_address_bytes bytes, followed by
  // "...".
  EXPECT_EQ(logged, long_address.substr(0, page::max_logged_address_bytes) + "...");

  // A cut never splits a character: "é" is two bytes, the second at the limit.
  const std::string accented =
      std::string(page::max_logged_address_bytes - 1, 'a') + "\xc3\xa9" + "tail";
  // There are max-1 'a' bytes, then 0xC3 at index max-1 and 0xA9 at index max. A cut at max bytes
  // would keep only 0xC3, so the whole character is dropped and the cut moves back to max-1 bytes.
  EXPECT_EQ(page::address_for_log(accented),
            std::string(page::max_logged_address_bytes - 1, 'a') + "...");
}

TEST(WatchPageRequests, IsRegisteredWithThePageWatchOrLogsWhyNot) {
  TempHome home;
  FakeWebView webview;
  FakeApp app{&webview};
  // Each installation registers exactly one refused-request handler on the web view it is given.
  page::install_page_watch(page::MainWindow{&app}, webview);
  EXPECT_EQ(webview.refused_handlers.size(), 1u);

  FakeWebView no_requests;
  // When registering the refused-request handler fails, the navigation and process-failure
  // handlers are still registered. The failure reason is logged after " could not watch the player
  // page: ".
  no_requests.refused_registration_failure = "requests refused";
  page::install_page_watch(page::MainWindow{&app}, no_requests);
  EXPECT_EQ(no_requests.navigation_handlers.size(), 1u);
  EXPECT_EQ(no_requests.process_failed_handlers.size(), 1u);
  // Without the fixture, the local TempHome is what gives the watchdog folder its path.
  Result<std::string> log = platform::read_file(home.watchdog_dir() / "kiosk.log");
  ASSERT_TRUE(log);
  EXPECT_THAT(log.value(), HasSubstr(" could not watch the player page: requests refused\n"));
}

}  // namespace
}  // namespace zq::test_support
