// The real player reports to a dashboard over https, as it does in the field: the dashboard's
// certificate comes from the build's test authority, which the player copy trusts built in (the
// shipped program trusts the system's store alone). The dashboard's commands are carried out,
// `applyUpdate` installs from an https release service, a dashboard that does not answer is
// logged as timed out, an answer without end is refused without the player's memory growing,
// `deactivate` removes the device record and the credentials before the restart, a command that
// forges a line of the log stays one escaped line, and a dashboard whose certificate is wrong
// for its address gets no report.
#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>

#include "e2e/player/player_fixture.h"
#include "state/player_info.h"
#include "support/minisign_keys.h"
#include "support/process_memory.h"
#include "support/release_service.h"
#include "support/scripted_server.h"
#include "support/temp_home.h"
#include "support/test_authority.h"
#include "support/update_hand_over.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* status_path = "/api/player/shell/status";
constexpr const char* token = "tok-e2e-7f3a";

struct SeenReport {
  std::string authorization;
  std::string content_type;
  nlohmann::json body;
};

std::size_t count_of(const std::string& content, const std::string& text) {
  std::size_t found = 0;
  for (auto at = content.find(text); at != std::string::npos; at = content.find(text, at + 1))
    ++found;
  return found;
}

class PlayerChannel : public ::testing::Test {
 protected:
  PlayerChannel() {
    allow_engine_without_sandbox_if_needed();
    pages.route("POST", "/report", report_sink(reports));
    pages.route("GET", "/", ScriptedServer::answer(200, page_reporting_its_load(), "text/html"));
  }

  // The n-th report gets the n-th answer, every later one an empty answer.
  void answer_reports(std::vector<ScriptedServer::Handler> in_turn) {
    dashboard.route("POST", status_path,
                    [this, in_turn](const httplib::Request& request, httplib::Response& response) {
                      std::size_t index = 0;
                      {
                        std::lock_guard lock(mutex_);
                        index = seen_.size();
                        seen_.push_back({request.get_header_value("Authorization"),
                                         request.get_header_value("Content-Type"),
                                         nlohmann::json::parse(request.body, nullptr, false)});
                      }
                      if (index < in_turn.size()) {
                        in_turn[index](request, response);
                      } else {
                        response.set_content("{}", "application/json");
                      }
                    });
  }
  std::vector<SeenReport> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Paired as an earlier run of the player left it: the credentials in channel.json.
  void pair() {
    write_bytes(home.data_dir() / "channel.json",
                nlohmann::json{{"apiUrl", dashboard.url("/api")}, {"token", token}}.dump());
  }
  // The page's "/go" is answered only once the test opens the gate (or ends).
  void gate_the_page() {
    pages.route("GET", "/go", [gate = gate_](const httplib::Request&, httplib::Response& response) {
      eventually([&] { return gate->load(); }, 60s);
      response.set_content("{}", "application/json");
    });
  }
  void open_gate() { gate_->store(true); }
  ~PlayerChannel() override { open_gate(); }
  std::string kiosk_log() { return read_bytes(home.watchdog_dir() / "kiosk.log"); }
  bool logged(const std::string& line, std::chrono::seconds limit) {
    return eventually([&] { return kiosk_log().find(line) != std::string::npos; }, limit);
  }

  TempHome home;
  Reports reports;
  // What the dashboard saw; before the servers, whose handlers write it until they stop.
  std::mutex mutex_;
  std::vector<SeenReport> seen_;
  std::shared_ptr<std::atomic<bool>> gate_ = std::make_shared<std::atomic<bool>>(false);
  ScriptedServer pages{ZQ_PLAYER_PORT};
  ScriptedServer dashboard{ZQ_DASHBOARD_PORT, trusted_server_tls()};
};

TEST_F(PlayerChannel, ReportCarriesTheTokenAndTheCommandsAreCarriedOut) {
  pair();
  // The first answer waits for the page to be shown: a reload before the page's first load has
  // even committed has nothing to reload, and a loaded machine can take longer than the five
  // seconds to the first pass.
  auto commands =
      ScriptedServer::answer(200, R"({"data":{"commands":["reload","Restart"],"wantsLog":true}})");
  answer_reports({[this, commands](const httplib::Request& request, httplib::Response& response) {
                    reports.wait_for("loaded", 20s);
                    commands(request, response);
                  },
                  ScriptedServer::answer(200, R"({"commands":[]})")});
  auto player = start_player_until(reports, ZQ_TEST_PLAYER, "loaded");
  ASSERT_TRUE(player) << "the player page never loaded";

  // The first pass, five seconds after start: a report, then one with the log.
  ASSERT_TRUE(eventually([&] { return seen().size() >= 2; }, 40s)) << kiosk_log();
  // The reload asks for the page a second time.
  EXPECT_TRUE(eventually([&] { return pages.requests("/") >= 2; }, 30s)) << kiosk_log();
  auto reports_seen = seen();
  for (const SeenReport& report : reports_seen) {
    EXPECT_EQ(report.authorization, std::string("Bearer ") + token);
    EXPECT_EQ(report.content_type, "application/json");
    ASSERT_TRUE(report.body.is_object()) << report.body.dump();
    EXPECT_EQ(report.body["shellVersion"], "0.2.0");
    EXPECT_TRUE(report.body["recoveries"].is_number_unsigned());
  }
  EXPECT_FALSE(reports_seen[0].body.contains("log"));
  ASSERT_TRUE(reports_seen[1].body["log"].is_array());
  EXPECT_NE(reports_seen[1].body["log"].dump().find("shell channel: reporting to the dashboard"),
            std::string::npos);

  ASSERT_TRUE(logged("shell channel: unknown command Restart", 10s)) << kiosk_log();
  std::string log = kiosk_log();
  EXPECT_EQ(count_of(log, "shell channel: received reload,Restart"), 1u) << log;
  EXPECT_EQ(count_of(log, "shell channel: reporting to the dashboard"), 1u) << log;
  EXPECT_EQ(log.find(token), std::string::npos);
  // "Restart" is not "restart": the player runs on.
  EXPECT_TRUE(player->running());
}

TEST_F(PlayerChannel, ApplyUpdateFromTheDashboardInstallsOverHttps) {
  const fs::path record = home.root() / "installer-arguments.txt";
  ::setenv("ZQ_TEST_INSTALLER_RECORD", record.c_str(), 1);
  MinisignKey key(ZQ_RELEASE_KEY_DIR, home.root() / "signing");
  const std::string installer = read_bytes(ZQ_TEST_INSTALLER);
  ReleaseService release(ZQ_RELEASE_PORT, installer, key.signature_text(installer),
                         trusted_server_tls());
  release.serve_manifest_signature(key.signature_text(release.manifest()));
  pair();
  answer_reports({ScriptedServer::answer(200, R"({"commands":["applyUpdate"]})")});
  auto player = start_player_until(reports, ZQ_TEST_PLAYER, "loaded");
  ASSERT_TRUE(player) << "the player page never loaded";

  EXPECT_EQ(player->wait_exit(60s), 0) << kiosk_log();
  ASSERT_TRUE(eventually([&] { return read_bytes(record) == "/S\n"; }, 20s)) << read_bytes(record);
  expect_handed_over_to_installer(home, installer);
  EXPECT_EQ(release.signature_requests(), 1);
  const std::string log = kiosk_log();
  EXPECT_NE(log.find("shell channel: received applyUpdate"), std::string::npos) << log;
  EXPECT_NE(log.find("checking for an update from the shell (requested from the dashboard)"),
            std::string::npos)
      << log;
  ::unsetenv("ZQ_TEST_INSTALLER_RECORD");
}

TEST_F(PlayerChannel, ADashboardThatDoesNotAnswerIsLoggedAsTimedOut) {
  pair();
  auto silent_since = std::make_shared<std::atomic<std::int64_t>>(0);
  auto silence = dashboard.silence();
  answer_reports(
      {ScriptedServer::answer(200, R"({"wantsLog":true})"),
       [silent_since, silence](const httplib::Request& request, httplib::Response& response) {
         silent_since->store(std::chrono::steady_clock::now().time_since_epoch().count());
         silence(request, response);
       }});
  auto player = start_player_until(reports, ZQ_TEST_PLAYER, "loaded");
  ASSERT_TRUE(player) << "the player page never loaded";

  ASSERT_TRUE(logged("shell channel: report failed (timed out)", 70s)) << kiosk_log();
  const auto waited = std::chrono::steady_clock::now().time_since_epoch() -
                      std::chrono::steady_clock::duration(silent_since->load());
  // The client's own limit of 25 s for the whole request ended it, not some earlier failure.
  EXPECT_GE(waited, 20s);
  EXPECT_EQ(seen().size(), 2u);
  EXPECT_EQ(count_of(kiosk_log(), "shell channel: reporting to the dashboard"), 1u);
  EXPECT_TRUE(player->running());
}

TEST_F(PlayerChannel, AnAnswerWithoutEndIsRefusedAndTheMemoryStaysBounded) {
  pair();
  auto endless = std::make_shared<Flow>();
  auto stream =
      dashboard.endless_body(endless, R"({"commands":["restart"],"wantsLog":true,"pad":")");
  // The answer begins once the test has taken the player's memory with the report's connection
  // made, so that only reading the answer can make it grow.
  auto measured = std::make_shared<std::atomic<bool>>(false);
  auto report_came = std::make_shared<std::atomic<bool>>(false);
  answer_reports({[=](const httplib::Request& request, httplib::Response& response) {
    report_came->store(true);
    eventually([&] { return measured->load(); }, 30s);
    stream(request, response);
  }});
  auto player = start_player_until(reports, ZQ_TEST_PLAYER, "loaded");
  ASSERT_TRUE(player) << "the player page never loaded";
  ASSERT_TRUE(eventually([&] { return report_came->load(); }, 40s)) << kiosk_log();
  const std::uint64_t idle = resident_bytes(player->pid()).value_or(0);
  std::uint64_t peak = idle;
  measured->store(true);
  ASSERT_TRUE(eventually(
      [&] {
        peak = std::max(peak, resident_bytes(player->pid()).value_or(0));
        return endless->client_gone.load();
      },
      40s))
      << "the player never hung up on the answer";
  ASSERT_TRUE(logged("shell channel: reporting to the dashboard", 10s)) << kiosk_log();
  // Time for a restart or a second report, were either to come.
  std::this_thread::sleep_for(3s);
  EXPECT_LT(endless->bytes_sent.load(), 16u << 20);
  EXPECT_LT(peak - idle, 32u << 20) << "resident memory grew from " << idle << " to " << peak;
  EXPECT_EQ(seen().size(), 1u);
  EXPECT_EQ(kiosk_log().find("shell channel: received"), std::string::npos) << kiosk_log();
  EXPECT_TRUE(player->running());
}

TEST_F(PlayerChannel, ACommandThatForgesALineIsOneEscapedLineAndTheTailShowsNoForgedEntry) {
  pair();
  gate_the_page();
  pages.route("GET", "/",
              ScriptedServer::answer(200, page_script_prelude() + R"(<script>
(async () => {
  await report("loaded", {});
  await fetch("/go", { cache: "no-store" });
  await run("log", "read_log");
})();
</script>)",
                                     "text/html"));
  // A backdated line that would read as the operator's deactivation two days ago.
  const std::string forged =
      "1797000000000 deactivated from the service menu - starting again unpaired";
  auto log_before = std::make_shared<std::string>();
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto forging = ScriptedServer::answer(200, nlohmann::json{{"commands", {"x\n" + forged}}}.dump());
  answer_reports({[=, this](const httplib::Request& request, httplib::Response& response) {
    *log_before = kiosk_log();
    answered->store(true);
    forging(request, response);
  }});
  auto player = start_player_until(reports, ZQ_TEST_PLAYER, "loaded");
  ASSERT_TRUE(player) << "the player page never loaded";

  ASSERT_TRUE(logged("shell channel: unknown command", 40s)) << kiosk_log();
  ASSERT_TRUE(answered->load());
  const std::string gained = kiosk_log().substr(log_before->size());
  const std::string escaped = "x\\n" + forged;
  std::vector<std::string> naming;  // the lines that carry the command
  std::istringstream lines(gained);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_FALSE(line.starts_with("1797000000000")) << gained;
    if (line.find("deactivated") != std::string::npos)
      naming.push_back(line.substr(line.find(' ') + 1));
  }
  // One line for each of the two messages about the answer, the command escaped in both.
  EXPECT_EQ(naming, (std::vector<std::string>{"shell channel: received " + escaped,
                                              "shell channel: unknown command " + escaped}))
      << gained;

  open_gate();
  nlohmann::json tail = reports.first("log");
  ASSERT_EQ(tail["ok"], true) << tail.dump();
  ASSERT_TRUE(tail["value"].is_array()) << tail.dump();
  std::size_t mentions = 0;
  for (const auto& entry : tail["value"]) {
    const std::string line = entry.get<std::string>();
    if (line.find("deactivated") == std::string::npos)
      continue;
    ++mentions;
    // Only the channel's own lines, never an entry of its own.
    EXPECT_NE(line.find(" shell channel: "), std::string::npos) << line;
  }
  EXPECT_EQ(mentions, 2u) << tail.dump();
  EXPECT_TRUE(player->running());
}

// Certificates that the authority the copy trusts has signed, each wrong in one way only: the
// player hangs up in the handshake and sends nothing.
TEST_F(PlayerChannel, ADashboardWithAWrongCertificateGetsNoReport) {
  const std::pair<const char*, ScriptedServer::Tls> cases[] = {
      {"another host name", other_host_server_tls()}, {"expired", expired_server_tls()}};
  for (const auto& [name, tls] : cases) {
    SCOPED_TRACE(name);
    ScriptedServer wrong(ZQ_WRONG_DASHBOARD_PORT, tls);
    wrong.route("POST", status_path, ScriptedServer::answer(200, R"({"commands":["restart"]})"));
    write_bytes(home.data_dir() / "channel.json",
                nlohmann::json{{"apiUrl", wrong.url("/api")}, {"token", token}}.dump());
    auto player = ChildProcess::start(ZQ_TEST_PLAYER, {});
    ASSERT_TRUE(player);
    // The first pass, five seconds after start, reaches the dashboard's handshake.
    ASSERT_TRUE(eventually([&] { return wrong.tls_handshakes() > 0; }, 40s)) << kiosk_log();
    EXPECT_FALSE(eventually([&] { return wrong.requests(status_path) > 0; }, 3s));
    EXPECT_EQ(kiosk_log().find("shell channel: received"), std::string::npos) << kiosk_log();
    EXPECT_TRUE(player->running());
    player->kill();
  }
}

// The player that `deactivate` started again is no child of the test: it is ended by the pid it
// recorded.
struct EndRestartedPlayer {
  fs::path record;
  pid_t first;
  ~EndRestartedPlayer() {
    auto info = state::read_player_info_file(record);
    if (info && info->pid && static_cast<pid_t>(*info->pid) != first)
      ::kill(static_cast<pid_t>(*info->pid), SIGKILL);
  }
};

TEST_F(PlayerChannel, DeactivateRemovesTheDeviceRecordAndTheCredentials) {
  gate_the_page();
  const std::string pairing_page = page_script_prelude() + R"(<script>
(async () => {
  await run("id", "set_device_id", { id: "3f2b8c1e-5a4d-4e6f-9b7a-0c1d2e3f4a5b" });
  await run("channel", "set_channel", { apiUrl: ")" +
                                   dashboard.url("/api") + R"(", token: ")" + token + R"(" });
  await report("paired", {});
  await fetch("/go", { cache: "no-store" });
  await run("deactivate", "deactivate");
})();
</script>)";
  auto loads = std::make_shared<std::atomic<int>>(0);
  const std::string again_page = page_script_prelude() + R"(<script>report("again", {});</script>)";
  pages.route("GET", "/", [=](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_content(loads->fetch_add(1) == 0 ? pairing_page : again_page, "text/html");
  });
  auto player = start_player_until(reports, ZQ_TEST_PLAYER, "paired");
  ASSERT_TRUE(player) << "the page never paired the player";
  EndRestartedPlayer end_restarted{home.watchdog_dir() / "player.json", player->pid()};
  EXPECT_EQ(reports.first("id")["ok"], true);
  EXPECT_EQ(reports.first("channel")["ok"], true);
  const fs::path device_file = home.data_dir() / "device.json";
  const fs::path channel_file = home.data_dir() / "channel.json";
  ASSERT_TRUE(fs::exists(device_file));
  ASSERT_TRUE(fs::exists(channel_file));

  open_gate();
  EXPECT_EQ(player->wait_exit(30s), 0);
  EXPECT_FALSE(fs::exists(device_file));
  EXPECT_FALSE(fs::exists(channel_file));
  EXPECT_NE(kiosk_log().find("deactivated from the service menu - starting again unpaired"),
            std::string::npos);
  // The player started again, unpaired: its first pass, five seconds in, reports nothing.
  ASSERT_TRUE(reports.wait_for("again")) << "the player did not start again";
  const std::size_t reported = seen().size();
  std::this_thread::sleep_for(8s);
  EXPECT_EQ(seen().size(), reported);
  EXPECT_FALSE(fs::exists(channel_file));
}

}  // namespace
}  // namespace zq::test_support
