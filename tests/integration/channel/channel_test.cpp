/*
 * Integration tests that run the shell channel's report passes against TLS dashboards on loopback
 * and then check three things: what reached the server, what the kiosk log gained, and which
 * commands reached the fake webview and app. Dashboard keeps a queue of scripted replies and
 * records every request under a mutex, because its handler runs on the server thread while the
 * test reads. ChannelTest clears cached credentials before and after each test, sets the page
 * heartbeat to zero (a silent page) and puts an UpdateGuards into the app's managed state. Work a
 * pass posts to the fake app waits until run_event_loop drains it.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <mutex>
#include <sstream>
#include <thread>

#include "channel/channel.h"
#include "channel/credentials.h"
#include "channel/report.h"
#include "page/heartbeat.h"
#include "state/log_file.h"
#include "state/log_tail.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/fake_clock.h"
#include "support/fake_webview.h"
#include "support/scripted_server.h"
#include "support/temp_home.h"
#include "support/test_authority.h"
#include "updater/update_guards.h"

namespace zq::channel {
namespace {

using test_support::read_bytes;
using test_support::TempHome;

// What the dashboard saw of one report: the two headers and the raw body, so tests can check the
// bearer token and the exact JSON sent.
struct SeenRequest {
  std::string authorization;
  std::string content_type;
  std::string body;
};

// A dashboard on loopback over TLS that answers each report with the next scripted reply.
class Dashboard {
 public:
  // One scripted answer; when the queue is empty the handler falls back to 200 with "{}".
  struct Reply {
    int status;
    std::string body;
  };

  // The status route is registered and the port bound before the listen thread starts, so a failed
  // bind aborts at once instead of leaving a thread that serves nothing.
  explicit Dashboard(int port)
      : server_(ZQ_TEST_SERVER_CERTIFICATE, ZQ_TEST_SERVER_KEY), port_(port) {
    server_.Post("/api/player/shell/status",
                 [this](const httplib::Request& request, httplib::Response& response) {
                   std::lock_guard lock(mutex_);
                   seen_.push_back({request.get_header_value("Authorization"),
                                    request.get_header_value("Content-Type"), request.body});
                   // Replies are used front first. Once they run out, every further report gets
                   // 200 "{}"; for example, a script of two replies answers a third report with
                   // "{}".
                   Reply reply = replies_.empty() ? Reply{200, "{}"} : replies_.front();
                   if (!replies_.empty())
                     replies_.erase(replies_.begin());
                   response.status = reply.status;
                   response.set_content(reply.body, "application/json");
                 });
    if (!server_.bind_to_port("127.0.0.1", port_))
      std::abort();
    serving_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // stop() must come before join(), or join would wait forever on the listen loop.
  ~Dashboard() {
    server_.stop();
    serving_.join();
  }

  // Replaces whatever replies are still queued, so each test starts from its own script.
  void script(std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    replies_ = std::move(replies);
  }
  // Returns a copy taken under the lock, so the caller can read it while the server thread may
  // still append.
  std::vector<SeenRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::string api_url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/api/"; }

 private:
  httplib::SSLServer server_;
  int port_;
  std::thread serving_;
  std::mutex mutex_;
  std::vector<Reply> replies_;
  std::vector<SeenRequest> seen_;
};

// Adds the test authority's PEM to extra_authorities so servers with certificates it signed pass
// verification; the other settings stay as the caller gave them, and a failed create aborts the
// test binary.
std::shared_ptr<shell::HttpClient> trusting_client(shell::HttpClientSettings settings = {}) {
  settings.extra_authorities = test_support::test_authority_pem();
  auto client = shell::HttpClient::create(settings);
  if (!client)
    std::abort();
  return client.value();
}

// Counts overlapping matches, because each search restarts one past the last hit; "aa" in "aaa"
// counts 2. Tests use it to assert a line was logged exactly once.
std::size_t count_of(const std::string& content, const std::string& text) {
  std::size_t found = 0;
  for (auto at = content.find(text); at != std::string::npos; at = content.find(text, at + 1))
    ++found;
  return found;
}

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cached credentials would otherwise carry one test's channel into the next.
    clear_cached_credentials();
    // A zero heartbeat means no page has been seen, which the silence bookkeeping and the
    // update-check test rely on.
    page::page_heartbeat_ms.store(0);
    std::filesystem::create_directories(home.watchdog_dir());
    app.managed_state().manage(std::make_shared<updater::UpdateGuards>());
  }
  void TearDown() override { clear_cached_credentials(); }
  std::string kiosk_log() { return read_bytes(home.watchdog_dir() / "kiosk.log"); }
  // Runs what the channel posted to the event loop; gives the restarts among it.
  int run_event_loop() {
    int restarts = 0;
    for (;;) {
      try {
        app.run_pending();
        return restarts;
      } catch (const test_support::FakeApp::Restarted&) {
        ++restarts;
      }
    }
  }

  TempHome home;
  test_support::FakeClock clock;
  test_support::FakeWebView webview;
  test_support::FakeApp app{&webview};
};

TEST_F(ChannelTest, ReportCarriesTokenAndStatusAndTheAnswerIsCarriedOut) {
  Dashboard dashboard(27850);
  ASSERT_TRUE(set_channel(dashboard.api_url(), "tok-123"));
  state::kiosk_log("an earlier line");
  // The first answer nests its fields under "data" and asks for the log, which brings a second
  // report carrying it. The second lists "restart" and "Restart"; the capitalised one is logged as
  // unknown.
  dashboard.script({{200, R"({"data":{"commands":["reload"],"wantsLog":true}})"},
                    {200, R"({"commands":["restart","Restart"],"wantsLog":true})"}});
  const std::uint64_t start = clock.now_ms();

  run_channel_passes(app, *trusting_client(), 1);

  // One pass sleeps twice: the delay before the first pass, then the pause after it.
  EXPECT_EQ(clock.sleeps(), (std::vector<platform::Duration>{first_pass_delay, pass_pause}));
  auto seen = dashboard.seen();
  ASSERT_EQ(seen.size(), 2u);  // the second answer's wantsLog brings no third report
  for (const SeenRequest& request : seen) {
    EXPECT_EQ(request.authorization, "Bearer tok-123");
    EXPECT_EQ(request.content_type, "application/json");
  }
  // The first report carries only the version and the recovery count; the log rides on the second.
  EXPECT_EQ(seen[0].body, R"({"shellVersion":"0.2.0","recoveries":0})");
  auto with_log = nlohmann::json::parse(seen[1].body);
  ASSERT_TRUE(with_log.contains("log"));
  EXPECT_NE(with_log["log"].dump().find("an earlier line"), std::string::npos);

  std::string log = kiosk_log();
  EXPECT_EQ(count_of(log, "shell channel: reporting to the dashboard"), 1u);
  EXPECT_EQ(count_of(log, "shell channel: received reload,restart,Restart"), 1u);
  EXPECT_EQ(count_of(log, "shell channel: unknown command Restart"), 1u);
  EXPECT_EQ(log.find("tok-123"), std::string::npos);
  // The reload and then the restart reach the application, in the answer's order.
  EXPECT_EQ(run_event_loop(), 1);
  EXPECT_EQ(webview.calls, (std::vector<std::string>{"reload"}));
  // Both "since" and "seen" fall at start + 5000 ms, the moment the first pass ran after its
  // delay.
  EXPECT_EQ(read_bytes(home.watchdog_dir() / "page-silence.json"),
            R"({"since":)" + std::to_string(start + 5'000) + R"(,"seen":)" +
                std::to_string(start + 5'000) + R"(,"updated":0})");
}

TEST_F(ChannelTest, FailuresAndRecoveryAreLoggedOnceEach) {
  auto client = trusting_client();
  {
    Dashboard dashboard(27851);
    ASSERT_TRUE(set_channel(dashboard.api_url(), "tok"));
    // The reporting flag lives for the process: start from "failing", as a fresh player does.
    log_report_failure_once("request failed");
    const std::size_t earlier = kiosk_log().size();
    // Traced with the flag set to failing: 200 logs "reporting", the first 500 logs "failed (HTTP
    // 500)", the second 500 and the 401 log nothing because the state has not changed, and 204
    // logs "reporting" again. That gives two "reporting" lines and one failure line.
    dashboard.script({{200, "{}"}, {500, "no"}, {500, "no"}, {401, "no"}, {204, ""}});
    for (int pass = 0; pass < 5; ++pass)
      channel_pass(app, *client);
    EXPECT_EQ(dashboard.seen().size(), 5u);
    std::string log = kiosk_log().substr(earlier);
    EXPECT_EQ(count_of(log, "shell channel: report failed (HTTP 500)"), 1u);
    EXPECT_EQ(count_of(log, "shell channel: report failed"), 1u);
    EXPECT_EQ(count_of(log, "shell channel: reporting to the dashboard"), 2u) << log;
  }
  // The dashboard is gone: one line for the change, none for the repeats.
  channel_pass(app, *client);
  channel_pass(app, *client);
  EXPECT_EQ(count_of(kiosk_log(), "shell channel: report failed (cannot connect)"), 1u)
      << kiosk_log();
  // A failed report carries out nothing, so nothing restarts.
  EXPECT_EQ(run_event_loop(), 0);
}

TEST_F(ChannelTest, TokenNeverLeavesForAnotherPlace) {
  // A dashboard that redirects: the redirect is an answer of its own, never followed.
  httplib::SSLServer server(ZQ_TEST_SERVER_CERTIFICATE, ZQ_TEST_SERVER_KEY);
  // Counts requests that reached the redirect target; the token would travel with any such
  // request, so it must stay at zero.
  std::atomic<int> elsewhere{0};
  server.Post("/api/player/shell/status", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("https://127.0.0.1:27852/elsewhere", 307);
  });
  server.Post("/elsewhere", [&](const httplib::Request&, httplib::Response&) { ++elsewhere; });
  ASSERT_TRUE(server.bind_to_port("127.0.0.1", 27852));
  std::thread serving([&] { server.listen_after_bind(); });
  ASSERT_TRUE(set_channel("https://127.0.0.1:27852/api", "tok"));
  channel_pass(app, *trusting_client());
  // The server is stopped and its thread joined before the count is read, so no late request can
  // slip in afterwards.
  server.stop();
  serving.join();
  EXPECT_EQ(elsewhere.load(), 0);
}

TEST_F(ChannelTest, AnswersPastTheCapCarryNoCommandsWhileTheReportCounts) {
  test_support::ScriptedServer dashboard(27886, test_support::trusted_server_tls());
  const std::string path = "/api/player/shell/status";
  ASSERT_TRUE(set_channel(dashboard.url("/api"), "tok"));
  // A valid answer, padded to `size` bytes.
  auto padded = [](const std::string& command, std::size_t size) {
    // The head, then size - head.size() - 2 padding bytes, then the two closing bytes: the total
    // is exactly size. A 60-byte head padded to 100 gets 38 x's.
    std::string head = R"({"commands":[")" + command + R"("],"wantsLog":true,"pad":")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
  };
  auto endless = std::make_shared<test_support::Flow>();
  struct Case {
    std::string name;
    test_support::ScriptedServer::Handler answer;
    bool carried_out;
  };
  // Only the answer at the cap is carried out; its wantsLog brings a second report, which gets the
  // same answer, hence two requests in that case.
  const Case cases[] = {
      {"endless", dashboard.endless_body(endless), false},
      {"announced 200 MiB", test_support::ScriptedServer::announced_length(200u << 20), false},
      {"one byte past the cap",
       test_support::ScriptedServer::answer(
           200, padded("restart", shell::dashboard_answer_size_cap + 1)),
       false},
      {"at the cap",
       test_support::ScriptedServer::answer(200,
                                            padded("reload", shell::dashboard_answer_size_cap)),
       true},
  };
  auto client = trusting_client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dashboard.route("POST", path, c.answer);
    log_report_failure_once("request failed");  // start from "failing" each time
    const std::size_t earlier = kiosk_log().size();
    // The request count before the pass, so each case counts only the reports it made itself.
    const int reports = dashboard.requests(path);
    channel_pass(app, *client);
    std::string log = kiosk_log().substr(earlier);
    // The head said 200: the report counts, but an unread answer has no commands and asks for
    // no second report.
    EXPECT_EQ(count_of(log, "shell channel: reporting to the dashboard"), 1u) << log;
    EXPECT_EQ(count_of(log, "shell channel: received"), c.carried_out ? 1u : 0u) << log;
    EXPECT_EQ(dashboard.requests(path) - reports, c.carried_out ? 2 : 1);
  }
  EXPECT_EQ(run_event_loop(), 0);
  // Only the answer at the cap, and the second report's (the same), were carried out.
  EXPECT_EQ(webview.calls, (std::vector<std::string>{"reload", "reload"}));
  // The client hung up on the endless body rather than reading it to the end.
  EXPECT_TRUE(test_support::eventually([&] { return endless->client_gone.load(); },
                                       std::chrono::seconds(10)));
}

TEST_F(ChannelTest, ADashboardThatDoesNotAnswerTimesOut) {
  test_support::ScriptedServer dashboard(27887, test_support::trusted_server_tls());
  const std::string path = "/api/player/shell/status";
  ASSERT_TRUE(set_channel(dashboard.url("/api"), "tok"));
  // Shared so the handler copy held by the server and the test see one counter. The first report
  // asks for the log; the second, which carries it, is met with silence.
  auto reports = std::make_shared<std::atomic<int>>(0);
  auto silence = dashboard.silence();
  dashboard.route("POST", path,
                  [reports, silence](const httplib::Request& request, httplib::Response& response) {
                    if (reports->fetch_add(1) == 0) {
                      response.set_content(R"({"wantsLog":true})", "application/json");
                    } else {
                      silence(request, response);
                    }
                  });
  // The client's whole-request limit, shortened for the test; the player's is 25 s.
  auto client = trusting_client({std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)});
  log_report_failure_once("request failed");
  const std::size_t earlier = kiosk_log().size();
  channel_pass(app, *client);
  std::string log = kiosk_log().substr(earlier);
  EXPECT_EQ(count_of(log, "shell channel: reporting to the dashboard"), 1u) << log;
  EXPECT_EQ(count_of(log, "shell channel: report failed (timed out)"), 1u) << log;
  // Both reports were sent: the timeout fell on the second one, after the first had succeeded.
  EXPECT_EQ(reports->load(), 2);
}

// An answer as large as an answer may be: a command that forges a line of its own, a reload, a
// command far longer than any name and as many unknown commands as fit. It costs two short
// lines, forges none and leaves the earlier lines in the tail.
TEST_F(ChannelTest, AHostileAnswerIsTwoLinesThatForgeNothing) {
  Dashboard dashboard(27843);
  ASSERT_TRUE(set_channel(dashboard.api_url(), "tok"));
  state::kiosk_log("an earlier line");
  const std::string forged =
      "1797000000000 deactivated from the service menu - starting again unpaired";
  const std::string forging = "x\n" + forged;
  std::string body = R"({"commands":[)" + nlohmann::json(forging).dump() + R"(,"reload",")" +
                     std::string(600'000, 'y') + "\"";
  std::size_t flood = 0;
  // Each ",\"u\"" adds 4 bytes; the +6 leaves room for it and the closing "]}", so the finished
  // body stays under the cap.
  for (; body.size() + 6 < shell::dashboard_answer_size_cap; ++flood)
    body += R"(,"u")";
  body += "]}";
  dashboard.script({{200, body}});
  log_report_failure_once("request failed");
  const std::size_t earlier = kiosk_log().size();

  channel_pass(app, *trusting_client());

  const std::string gained = kiosk_log().substr(earlier);
  std::vector<std::string> lines;
  std::istringstream stream(gained);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line.substr(line.find(' ') + 1));
  const std::string escaped = "x\\n" + forged;
  // The received line shows ten entries, each cut to 100 characters plus "...", then the rest as a
  // count. The forging command's newline appears as the two characters backslash-n, so it stays on
  // one line.
  const std::string named = escaped + ",reload," + std::string(100, 'y') + "...,u,u,u,u,u,u,u";
  ASSERT_EQ(lines.size(), 3u) << gained.substr(0, 2000);
  EXPECT_EQ(lines[0], "shell channel: reporting to the dashboard");
  EXPECT_EQ(lines[1],
            "shell channel: received " + named + " and " + std::to_string(flood - 7) + " more");
  // The unknown-command line leaves out reload and so shows eight u's before its count of flood -
  // 8 more.
  EXPECT_EQ(lines[2], "shell channel: unknown command " + escaped + "," + std::string(100, 'y') +
                          "...,u,u,u,u,u,u,u,u and " + std::to_string(flood - 8) + " more");
  // A nearly cap-sized answer adds under 2 KiB to the log.
  EXPECT_LT(gained.size(), 2048u);
  // The tail still holds the earlier line, and no entry but the channel's speaks of the
  // deactivation.
  const std::vector<std::string> tail = state::read_log_tail();
  EXPECT_EQ(count_of(nlohmann::json(tail).dump(), "an earlier line"), 1u);
  // Any tail line that mentions the deactivation must be one of the channel's own lines, so the
  // forged text never began a line of its own.
  for (const std::string& line : tail) {
    if (line.find("deactivated") != std::string::npos) {
      EXPECT_NE(line.find(" shell channel: "), std::string::npos) << line;
    }
  }
  EXPECT_EQ(run_event_loop(), 0);
  EXPECT_EQ(webview.calls, (std::vector<std::string>{"reload"}));
}

// A dashboard whose certificate the test authority signed, but for another host name or long
// expired, gets no report: the client hangs up in the handshake.
TEST_F(ChannelTest, ADashboardWithAWrongCertificateGetsNoReport) {
  const std::string path = "/api/player/shell/status";
  auto client = trusting_client();
  for (const auto& tls :
       {test_support::other_host_server_tls(), test_support::expired_server_tls()}) {
    SCOPED_TRACE(tls.certificate_file);
    test_support::ScriptedServer dashboard(27844, tls);
    dashboard.route("POST", path,
                    test_support::ScriptedServer::answer(200, R"({"commands":["restart"]})"));
    ASSERT_TRUE(set_channel(dashboard.url("/api"), "tok"));
    // Sets the flag to succeeding, so the failed handshake counts as a change and logs exactly one
    // line.
    log_report_success_once();
    const std::size_t earlier = kiosk_log().size();
    channel_pass(app, *client);
    const std::string log = kiosk_log().substr(earlier);
    EXPECT_EQ(count_of(log, "shell channel: report failed (cannot connect)"), 1u) << log;
    EXPECT_EQ(count_of(log, "shell channel: received"), 0u) << log;
    // The handshake fails before any request, so the server never saw the token.
    EXPECT_EQ(dashboard.requests(path), 0);
  }
  EXPECT_EQ(run_event_loop(), 0);
}

TEST_F(ChannelTest, SilentPageTriggersUpdateChecksAtMostOnceInSixHours) {
  // No credentials: no report, but the silence bookkeeping runs at every pass.
  auto client = trusting_client();
  auto checks = [&] {
    return count_of(kiosk_log(),
                    "checking for an update from the shell (no player page for half an hour)");
  };
  // The first pass runs after 5 s and the rest every 300 s; 1505 s is still short of half an hour.
  run_channel_passes(app, *client, 6);  // passes at 5 s, 305 s, ... 1505 s
  EXPECT_EQ(checks(), 0u);
  run_channel_passes(app, *client, 1);  // 5 s later again: the seventh pass, after 1810 s
  EXPECT_EQ(checks(), 1u);
  EXPECT_EQ(count_of(kiosk_log(), "shell update check failed: "), 1u);
  // These 60 passes end near 19,815 s, still within six hours of the first check at 1810 s (23,410
  // s), so no second check is made.
  run_channel_passes(app, *client, 60);  // 5 hours more
  EXPECT_EQ(checks(), 1u);
  run_channel_passes(app, *client, 20);
  // Twenty more passes pass 23,410 s, so the second check is made.
  EXPECT_EQ(checks(), 2u);
  // A heartbeat ends the silence.
  page::page_heartbeat_ms.store(clock.now_ms());
  run_channel_passes(app, *client, 1);
  // After a heartbeat the record restarts with "since" at 0.
  EXPECT_EQ(read_bytes(home.watchdog_dir() / "page-silence.json").find(R"({"since":0,)"), 0u);
  // Restores the silent page that SetUp also sets.
  page::page_heartbeat_ms.store(0);
}

}  // namespace
}  // namespace zq::channel
