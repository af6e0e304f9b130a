/*
 * These tests check the parts of the status report sent to the dashboard. page_alive turns
 * heartbeat times into alive, dead or unknown. status_report_json writes the known members in a
 * fixed order and leaves out the unknown ones. parse_answer reads the commands and wantsLog that
 * come back. status_request builds the POST request and refuses tokens or addresses that cannot be
 * sent. The two log_report_*_once calls share one state, so only changes between success and
 * failure reach kiosk.log.
 */
#include "channel/report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/temp_home.h"

namespace zq::channel {
namespace {

using test_support::read_bytes;
using test_support::TempHome;

// The "now" in milliseconds that every page_alive case measures against.
constexpr std::uint64_t t0 = 1'700'000'000'000;

// A heartbeat 59 999 ms old counts as alive, one exactly 60 000 ms old does not, and one ahead of
// now counts as alive. With a heartbeat of 0, the result is unknown while the second argument is 0
// or 29 999 ms back, and false once it is 300 000 ms back.
TEST(Report, PageAliveRule) {
  EXPECT_EQ(page_alive(t0 - 59'999, 0, t0), true);
  EXPECT_EQ(page_alive(t0 - 60'000, 0, t0), false);
  EXPECT_EQ(page_alive(t0 + 1'000, 0, t0), true);
  EXPECT_EQ(page_alive(0, 0, t0), std::nullopt);  // five seconds after start
  EXPECT_EQ(page_alive(0, t0 - 29'999, t0), std::nullopt);
  EXPECT_EQ(page_alive(0, t0 - 300'000, t0), false);  // a pass later, still no heartbeat
}

TEST(Report, JsonMembersInOrderAndLeftOutWhenUnknown) {
  StatusReport report;
  report.shell_version = "0.2.0";
  report.health.recoveries = 4;
  // With only the version and recoveries set, every other member is left out entirely.
  EXPECT_EQ(status_report_json(report), R"({"shellVersion":"0.2.0","recoveries":4})");
  report.page_alive = false;
  report.free_disk_bytes = 0;
  report.health.last_crash = "renderer \"gone\"";
  report.health.last_crash_at = 17;
  report.log = std::vector<std::string>(205, "line");
  // False and zero are written, since they are known values. The order is shellVersion, pageAlive,
  // recoveries, freeDiskBytes, lastCrash, lastCrashAt, log; quotes are escaped, and 205 log lines
  // are cut to 200.
  std::string json = status_report_json(report);
  EXPECT_TRUE(json.starts_with(
      R"({"shellVersion":"0.2.0","pageAlive":false,"recoveries":4,"freeDiskBytes":0,)"
      R"("lastCrash":"renderer \"gone\"","lastCrashAt":17,"log":["line",)"))
      << json;
  auto parsed = nlohmann::json::parse(json);
  EXPECT_EQ(parsed["log"].size(), 200u);
  report.log = std::vector<std::string>{};
  // An empty log is still written, as an empty array.
  EXPECT_TRUE(status_report_json(report).ends_with(R"("log":[]})"));
}

TEST(Answer, DataObjectOrWholeBody) {
  struct Case {
    const char* body;
    std::optional<Answer> expected;
  };
  // When data is an object, its members are used and the outer ones are ignored, so an empty data
  // gives no commands. A null or non-object data leaves the whole body to be read instead. Missing
  // members default to no commands and false. Wrong types, repeated keys, a non-object body, an
  // empty body and non-JSON text are refused.
  const Case cases[] = {
      {R"({"data":{"commands":["reload"]}})", Answer{{"reload"}, false}},
      {R"({"commands":["reload"],"data":null})", Answer{{"reload"}, false}},
      {R"({"commands":["reload"],"data":{}})", Answer{{}, false}},
      {R"({"commands":["reload"],"data":[1]})", Answer{{"reload"}, false}},
      {R"({"wantsLog":true,"other":1})", Answer{{}, true}},
      {R"({})", Answer{{}, false}},
      {R"({"commands":null})", std::nullopt},
      {R"({"wantsLog":"yes"})", std::nullopt},
      {R"({"commands":["a",1]})", std::nullopt},
      {R"({"commands":[],"commands":["restart"]})", std::nullopt},
      {R"([1])", std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_answer(c.body), c.expected) << c.body;
}

TEST(Report, RequestGoesToTheApiUrlOnly) {
  auto request = status_request({"https://dash.example/api", "tok"}, "{}");
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request.value().method, "POST");
  // The path /player/shell/status is appended to the api address, and redirects are not followed.
  EXPECT_EQ(request.value().url, "https://dash.example/api/player/shell/status");
  EXPECT_FALSE(request.value().follow_redirects);
  EXPECT_EQ(request.value().headers,
            (std::vector<std::pair<std::string, std::string>>{
                {"Authorization", "Bearer tok"}, {"Content-Type", "application/json"}}));
  // A tab in the token is accepted, but carriage returns, line feeds and DEL are refused, so no
  // header line can be added. Addresses with a space or an unclosed bracket are refused too.
  EXPECT_TRUE(status_request({"https://dash.example", "a\tb"}, "{}"));
  for (const char* token : {"a\r\nX-Injected: 1", "a\nb", "a\x7f"})
    EXPECT_FALSE(status_request({"https://dash.example", token}, "{}")) << token;
  for (const char* address : {"https://exa mple", "https://[::1"})
    EXPECT_FALSE(status_request({address, "t"}, "{}")) << address;
}

TEST(Report, OnlyChangesAreLogged) {
  TempHome home;
  auto log = home.watchdog_dir() / "kiosk.log";
  auto count = [&](const std::string& text) {
    std::string content = read_bytes(log);
    std::size_t found = 0;
    // The search restarts one character after each match, so overlapping occurrences are counted
    // as well.
    for (auto at = content.find(text); at != std::string::npos; at = content.find(text, at + 1))
      ++found;
    return found;
  };
  // A failure before any success logs nothing. The first success logs once, and repeats stay
  // silent. After that, the first failure logs with its reason, and later failures stay silent
  // even with a different reason. A following success logs again.
  log_report_failure_once("cannot connect");  // never reached the dashboard: nothing
  EXPECT_EQ(count("shell channel"), 0u);
  log_report_success_once();
  log_report_success_once();
  EXPECT_EQ(count("shell channel: reporting to the dashboard"), 1u);
  log_report_failure_once("HTTP 401");
  log_report_failure_once("timed out");
  log_report_failure_once("timed out");
  EXPECT_EQ(count("shell channel: report failed (HTTP 401)"), 1u);
  EXPECT_EQ(count("shell channel: report failed"), 1u);
  log_report_success_once();
  EXPECT_EQ(count("shell channel: reporting to the dashboard"), 2u);
  log_report_failure_once("request failed");  // leaves the flag false for other tests
}

}  // namespace
}  // namespace zq::channel
