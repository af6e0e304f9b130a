// The real player updates itself over https, as it does in the field: its release manifest
// address is an https address whose certificate the build's test authority signed, and the
// player copy trusts that authority the way it carries its addresses (built in; the shipped
// program carries none). A hostile release service tries, one run at a time, every way of
// making the player install what the release key did not sign or of exhausting its memory, and
// serves with certificates that are wrong for its address; then the genuine release installs.
#include <gtest/gtest.h>

#include <condition_variable>

#include "e2e/player/player_fixture.h"
#include "shell/http_client.h"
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

// The page asks the server which case comes next, runs the update and reports how it ended.
const std::string case_page = page_script_prelude() + R"(<script>
(async () => {
  await report("loaded", {});
  for (;;) {
    let next;
    try {
      next = await (await fetch("/case", { cache: "no-store" })).json();
    } catch (error) {
      return;
    }
    if (next.name === "done")
      return;
    await run("case " + next.name, "run_update");
  }
})();
</script>)";

// Hands the page one case at a time, when the test is ready for it.
class CaseGate {
 public:
  ScriptedServer::Handler handler() {
    return [state = state_](const httplib::Request&, httplib::Response& response) {
      std::unique_lock lock(state->mutex);
      const std::size_t index = state->asked++;
      state->changed.wait_for(lock, 120s,
                              [&] { return state->released.size() > index || state->closed; });
      const std::string name = index < state->released.size() ? state->released[index] : "done";
      response.set_header("Cache-Control", "no-store");
      response.set_content(nlohmann::json{{"name", name}}.dump(), "application/json");
    };
  }
  void release(const std::string& name) {
    std::lock_guard lock(state_->mutex);
    state_->released.push_back(name);
    state_->changed.notify_all();
  }
  ~CaseGate() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> released;
    std::size_t asked = 0;
    bool closed = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST(PlayerHttpsUpdate, OnlyWhatTheReleaseKeySignedIsInstalledAndNoDownloadExhaustsTheMemory) {
  TempHome home;
  allow_engine_without_sandbox_if_needed();
  const fs::path record = home.root() / "installer-arguments.txt";
  ::setenv("ZQ_TEST_INSTALLER_RECORD", record.c_str(), 1);
  MinisignKey key(ZQ_RELEASE_KEY_DIR, home.root() / "signing");
  const std::string installer = read_bytes(ZQ_TEST_INSTALLER);
  const std::string installer_signature = key.signature_text(installer);

  // First a service whose certificate no authority of the player vouches for.
  std::optional<ReleaseService> release;
  release.emplace(ZQ_RELEASE_PORT, installer, installer_signature, rogue_server_tls());
  ScriptedServer plain(ZQ_PLAIN_PORT);
  plain.route("GET", "/installer", ScriptedServer::answer(200, installer));
  auto publish = [&](const std::string& manifest) {
    release->serve_manifests({manifest});
    release->serve_manifest_signature(key.signature_text(manifest));
  };
  auto offering = [&](const std::string& url, const std::string& version = "0.3.0") {
    return release_manifest(version, url, installer_signature);
  };

  Reports reports;
  ScriptedServer pages(ZQ_PLAYER_PORT);
  CaseGate gate;
  pages.route("GET", "/", ScriptedServer::answer(200, case_page, "text/html"));
  pages.route("POST", "/report", report_sink(reports));
  pages.route("GET", "/case", gate.handler());
  auto player = start_player_until(reports, ZQ_TEST_PLAYER, "loaded");
  ASSERT_TRUE(player) << "the player page never loaded";

  auto endless = std::make_shared<Flow>();
  auto error_page = std::make_shared<Flow>();
  // A service whose certificate the player's authority signed, wrong in one way only.
  auto served_with = [&](const ScriptedServer::Tls& tls) {
    return [&, tls] {
      release.emplace(ZQ_RELEASE_PORT, installer, installer_signature, tls);
      publish(release->manifest());
    };
  };
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;  // the rejection starts with this
  };
  const std::vector<Case> cases = {
      {"untrusted service", [] {}, "SSL certificate problem"},
      {"service of another host", served_with(other_host_server_tls()),
       "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
      {"expired service", served_with(expired_server_tls()),
       "SSL certificate problem: certificate has expired"},
      {"swapped manifest",
       [&] {
         // An older genuine installer under a higher version, in a manifest nobody signed;
         // the signed manifest comes second.
         release->serve_manifests(
             {offering(release->url("/installer"), "9.9.9"), release->manifest()});
       },
       "the release manifest of the update check is not the signed one"},
      {"error page for the signature",
       [&] { release->server().route("GET", release_signature_path, nullptr); },
       "manifest signature not base64: Invalid symbol 60, offset 0."},
      {"legacy manifest signature",
       [&] {
         release->serve_manifest_signature(
             base64_of(key.signature_file(release->manifest(), /*legacy=*/true)));
       },
       "manifest signature verification failed: Unexpected signature algorithm"},
      {"installer on the local disk", [&] { publish(offering("file:///dev/zero")); },
       "refusing a file: address: only http and https are fetched"},
      {"installer redirected to http",
       [&] { release->serve_installer(ScriptedServer::redirect_to(plain.url("/installer"))); },
       "refusing a redirect to another scheme: "},
      {"installer missing behind an error page without end",
       [&] {
         auto page = release->server().endless_body(error_page);
         release->serve_installer(
             [page](const httplib::Request& request, httplib::Response& response) {
               page(request, response);
               response.status = 404;
             });
       },
       "Download request failed with status: 404 Not Found"},
      {"endless installer",
       [&] { release->serve_installer(release->server().endless_body(endless)); },
       shell::size_cap_text(shell::installer_size_cap)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == "swapped manifest")
      release.emplace(ZQ_RELEASE_PORT, installer, installer_signature, trusted_server_tls());
    publish(release->manifest());
    release->serve_installer();
    c.arrange();
    const std::uint64_t idle = resident_bytes(player->pid()).value_or(0);
    const std::uint64_t read_before = bytes_read(player->pid()).value_or(0);
    std::uint64_t peak = idle;
    gate.release(c.name);
    const std::string name = "case " + c.name;
    ASSERT_TRUE(eventually(
        [&] {
          peak = std::max(peak, resident_bytes(player->pid()).value_or(0));
          return reports.count(name) > 0;
        },
        90s))
        << "the run never answered";
    nlohmann::json outcome = reports.first(name);
    ASSERT_EQ(outcome["ok"], false) << outcome.dump();
    EXPECT_TRUE(outcome["error"].get<std::string>().starts_with(c.error)) << outcome.dump();
    // Nothing installed, kept or pending.
    EXPECT_EQ(state::load_updater_state(), state::UpdaterState{});
    EXPECT_FALSE(fs::exists(home.updates_dir() / "zandrelquove-player-0.3.0"));
    EXPECT_FALSE(fs::exists(home.updates_dir() / ".zandrelquove-player-0.3.0.download"));
    EXPECT_FALSE(fs::exists(home.updates_dir() / "updating.json"));
    EXPECT_FALSE(fs::exists(record));
    // The first run also loads the TLS library and the system's certificate store.
    if (&c != &cases.front()) {
      EXPECT_LT(peak - idle, 32u << 20) << "resident memory grew from " << idle << " to " << peak;
    }
    if (c.name == "installer missing behind an error page without end") {
      // Judged by its head: the player read next to nothing of the page, all it did included.
      EXPECT_LT(bytes_read(player->pid()).value_or(0) - read_before, 1u << 20);
    }
    if (c.name == "swapped manifest") {
      EXPECT_EQ(release->installer_requests(), 0);
    }
  }
  // The endless installer was read up to its cap, then the transfer was cut.
  EXPECT_GE(endless->bytes_sent.load(), shell::installer_size_cap);
  EXPECT_TRUE(eventually([&] { return endless->client_gone.load(); }, 10s));
  EXPECT_EQ(plain.requests("/installer"), 0);
  // The error page was cut off, not left to flow.
  EXPECT_TRUE(eventually([&] { return error_page->client_gone.load(); }, 10s));

  // The genuine release, its installer moved elsewhere on the same https service.
  publish(offering(release->url("/moved")));
  release->server().route("GET", "/moved", ScriptedServer::redirect_to(release->url("/installer")));
  release->serve_installer();
  const int downloads = release->installer_requests();
  gate.release("genuine");
  EXPECT_EQ(player->wait_exit(60s), 0);
  EXPECT_EQ(reports.count("case genuine"), 0u);
  EXPECT_EQ(release->installer_requests() - downloads, 1);
  ASSERT_TRUE(eventually([&] { return read_bytes(record) == "/S\n"; }, 20s)) << read_bytes(record);
  expect_handed_over_to_installer(home, installer);
  ::unsetenv("ZQ_TEST_INSTALLER_RECORD");
}

TEST(PlayerHttpsUpdate, OnlyTestCopiesCarryAnAuthorityOfTheirOwn) {
  // The trust of a test copy is a built-in constant like its addresses; the shipped program's
  // is the system's store alone.
  const std::string certificate = "-----BEGIN CERTIFICATE-----";
  EXPECT_NE(read_bytes(ZQ_TEST_PLAYER).find(certificate), std::string::npos);
  const std::string shipped = read_bytes(ZQ_SHIPPED_PLAYER);
  ASSERT_FALSE(shipped.empty());
  EXPECT_EQ(shipped.find(certificate), std::string::npos);
}

}  // namespace
}  // namespace zq::test_support
