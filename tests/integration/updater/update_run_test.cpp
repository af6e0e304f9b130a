/*
 * Integration tests of the self-update run, in two setups. UpdateRunTest starts the run as a
 * separate helper program against a local release service, then judges it by the exit code, by the
 * outcome file the helper writes and by the files the test installer leaves. HttpsUpdateRunTest
 * calls run_self_update inside the test process against an https release service whose certificate
 * comes from the test authority, with a plain http server beside it, and drives each refusal and
 * each time limit. Table-driven tests reset the served manifest, signature and installer before
 * each case's arrange step, so no case sees another's routes.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include <nlohmann/json.hpp>

#include "platform/child_process.h"
#include "platform/environment.h"
#include "state/updater_state.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/fake_clock.h"
#include "support/minisign_keys.h"
#include "support/process_memory.h"
#include "support/release_service.h"
#include "support/temp_home.h"
#include "support/test_authority.h"
#include "support/update_hand_over.h"
#include "updater/time_limit.h"
#include "updater/update_run.h"
#include "updater/updater_availability.h"

namespace zq::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::base64_of;
using test_support::Flow;
using test_support::read_bytes;
using test_support::release_manifest;
using test_support::release_manifest_path;
using test_support::ReleaseService;
using test_support::ScriptedServer;

class UpdateRunTest : public ::testing::Test {
 protected:
  // Set before any run so that the helper and the installer it starts inherit them; the started
  // installer writes its arguments to record() and its own path to place(), which the tests read
  // back.
  UpdateRunTest() {
    platform::set_environment("ZQ_TEST_INSTALLER_RECORD", record().string());
    platform::set_environment("ZQ_TEST_INSTALLER_PLACE", place().string());
  }
  fs::path record() const { return home.root() / "installer-arguments.txt"; }
  fs::path place() const { return home.root() / "installer-place.txt"; }
  // The helper writes its result here: "error: ..." text or the status JSON. The file stays absent
  // when the run handed over to the installer instead of returning.
  fs::path outcome_file() const { return home.root() / "outcome.txt"; }
  // Runs the helper to its end; gives its exit code.
  std::int32_t run(const ReleaseService& service, std::vector<std::string> extra = {}) {
    platform::ProgramStart start;
    start.program = ZQ_RUN_HELPER;
    // Argument order is manifest address, public key text, outcome path; `extra` follows, such as
    // the authority file in the https test.
    start.arguments = {service.url(release_manifest_path), key.key_text(), outcome_file().string()};
    start.arguments.insert(start.arguments.end(), extra.begin(), extra.end());
    auto child = platform::start_program(start);
    // A helper that cannot start ends the whole test binary instead of yielding an exit code that
    // a test might accept.
    if (!child)
      std::abort();
    auto code = child.value().wait();
    // A failed wait maps to -1, which no test expects, so the check fails.
    return code ? code.value() : -1;
  }

  test_support::TempHome home;
  // Members initialise in declaration order, so `home` exists before the key is placed under its
  // root.
  test_support::MinisignKey key{home.root() / "key"};
  std::string installer = read_bytes(ZQ_TEST_INSTALLER);
};

TEST_F(UpdateRunTest, FullRunHandsOverToTheInstallerAndEndsThePlayer) {
  ReleaseService service(27830, installer, key.signature_text(installer));
  // Exit code 0 means the run handed over; the outcome text is printed only to explain a failure.
  EXPECT_EQ(run(service), 0) << read_bytes(outcome_file());
  EXPECT_FALSE(fs::exists(outcome_file()));  // the run never came back
  // The installer download must have asked for raw bytes.
  EXPECT_EQ(service.accept(), "application/octet-stream");

  test_support::expect_handed_over_to_installer(home, installer);

  // The installer runs on its own after the hand-over, so its record can appear only later; poll
  // for up to 5 s before reading it.
  test_support::eventually([&] { return !read_bytes(record()).empty(); }, std::chrono::seconds(5));
  EXPECT_EQ(read_bytes(record()), "/S\n");
}

TEST_F(UpdateRunTest, InstallerSignedByAnotherKeyIsRefused) {
  test_support::MinisignKey other(home.root() / "other");
  // The signature is genuine but made with another key, so verifying with `key` must fail with
  // exit code 2.
  ReleaseService service(27831, installer, other.signature_text(installer));
  EXPECT_EQ(run(service), 2);
  EXPECT_EQ(read_bytes(outcome_file()),
            "error: the installer's signature does not match: The signature was created with a "
            "different key than the one provided");
  // A refused installer leaves no kept copy, no pending marker and the default state.
  EXPECT_FALSE(fs::exists(home.updates_dir() / "zandrelquove-player-0.3.0"));
  EXPECT_FALSE(fs::exists(home.updates_dir() / "updating.json"));
  EXPECT_EQ(state::load_updater_state(), state::UpdaterState{});

  // A changed installer under the right key's signature of the original fails as well.
  ReleaseService tampered(27832, installer + "x", key.signature_text(installer));
  // Same exit code, but the message now names a failed verification rather than a different key.
  EXPECT_EQ(run(tampered), 2);
  EXPECT_EQ(read_bytes(outcome_file()),
            "error: the installer's signature does not match: The signature verification failed");
  // Neither refused run ever started the installer.
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(UpdateRunTest, PoisonedVersionIsNotDownloaded) {
  state::UpdaterState state;
  state.poisoned_versions = {"0.3.0"};
  ASSERT_TRUE(state::save_updater_state(state));
  ReleaseService service(27833, installer, key.signature_text(installer));
  // Exit code 3 with version null: a poisoned offer reads as up to date, and the installer is
  // never requested.
  EXPECT_EQ(run(service), 3);
  EXPECT_EQ(read_bytes(outcome_file()), R"({"kind":"up-to-date","version":null})");
  EXPECT_EQ(service.installer_requests(), 0);
  EXPECT_EQ(state::load_updater_state(), state);
}

TEST_F(UpdateRunTest, HttpsRunStartsTheInstallerFromAFreshPrivateFolder) {
  // A folder of the old fixed name that someone else prepared, open to all: never used.
  const fs::path planted = home.tmp() / "zandrelquove-player-update-";
  fs::create_directories(planted);
  fs::permissions(planted, fs::perms::all, fs::perm_options::replace);
  ReleaseService service(27888, installer, key.signature_text(installer),
                         test_support::trusted_server_tls());
  // Over https the manifest also needs its signature served.
  service.serve_manifest_signature(key.signature_text(service.manifest()));
  // The extra argument gives the helper the authority file, so it accepts the service's
  // certificate.
  EXPECT_EQ(run(service, {ZQ_TEST_AUTHORITY_FILE}), 0) << read_bytes(outcome_file());
  test_support::expect_handed_over_to_installer(home, installer);
  ASSERT_TRUE(test_support::eventually([&] { return read_bytes(record()) == "/S\n"; }, 5s));

  // place() holds the installer's path; its parent is the folder the run created.
  const fs::path started = read_bytes(place());
  const fs::path folder = started.parent_path();
  EXPECT_EQ(folder.parent_path(), home.tmp());
  EXPECT_TRUE(folder.filename().string().starts_with("zandrelquove-player-update-")) << folder;
  EXPECT_NE(folder, planted);
  struct stat status {};
  ASSERT_EQ(::stat(folder.c_str(), &status), 0);
  // Masking with 07777 keeps the set-id and sticky bits in the comparison, so the mode must be
  // exactly owner read, write and search.
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  EXPECT_EQ(status.st_uid, ::getuid());
  // The prepared folder was never written into.
  EXPECT_TRUE(fs::is_empty(planted));
  // Nothing of the download is left beside the kept copy.
  for (const auto& entry : fs::directory_iterator(home.updates_dir()))
    EXPECT_EQ(entry.path().filename().string().find(".download"), std::string::npos);
}

// The update run in this process against an https release service with the test authority:
// every way of refusing, and the time limits on a replaced clock.
class HttpsUpdateRunTest : public ::testing::Test {
 protected:
  HttpsUpdateRunTest() {
    // Only record() is set; no place file is asked of the installer here.
    platform::set_environment("ZQ_TEST_INSTALLER_RECORD", record().string());
    // A run in the test's own process must never hand over, which would end the test with 0:
    // without a temporary folder the hand-over fails and the run returns.
    platform::set_environment("TMPDIR", (home.root() / "no-such-folder").string());
    // Every run reads this configuration. The manifest endpoint, public key and quiet Windows
    // install mode are set here, and single tests later replace "endpoints" through this same
    // pointer.
    availability->plugin_config = {{"endpoints", {release.url(release_manifest_path)}},
                                   {"pubkey", key.key_text()},
                                   {"windows", {{"installMode", "quiet"}}}};
    // Without the test authority the run would refuse the release service's certificate.
    availability->extra_authorities = test_support::test_authority_pem();
    app.managed_state().manage(availability);
    publish(release.manifest());
  }
  fs::path record() const { return home.root() / "installer-arguments.txt"; }
  fs::path copy() const { return home.updates_dir() / "zandrelquove-player-0.3.0"; }

  // Serves the manifest with its genuine signature.
  void publish(const std::string& manifest) {
    // The manifest and the signature of that same text are always published together, so a case
    // changes the pair only through its own arrange step.
    release.serve_manifests({manifest});
    release.serve_manifest_signature(key.signature_text(manifest));
  }
  std::string manifest_offering(const std::string& url, const std::string& signature,
                                const std::string& version = "0.3.0") {
    // The version defaults to the one the release service offers.
    return release_manifest(version, url, signature);
  }
  Result<UpdateStatus> run() { return run_self_update(app, guards); }

  // Nothing was installed, kept or recorded, and the run is over.
  void expect_nothing_installed() {
    EXPECT_EQ(state::load_updater_state(), state::UpdaterState{});
    EXPECT_FALSE(fs::exists(copy()));
    EXPECT_FALSE(fs::exists(home.updates_dir() / "updating.json"));
    if (fs::exists(home.updates_dir())) {
      for (const auto& entry : fs::directory_iterator(home.updates_dir()))
        ADD_FAILURE() << "left behind: " << entry.path();
    }
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_FALSE(guards.update_running->load());
  }

  test_support::TempHome home;
  test_support::MinisignKey key{home.root() / "key"};
  std::string installer = read_bytes(ZQ_TEST_INSTALLER);
  std::string installer_signature = key.signature_text(installer);
  // Built after `installer` and `installer_signature`, which it serves; `plain` is the http server
  // that a redirect may point to.
  ReleaseService release{27888, installer, installer_signature, test_support::trusted_server_tls()};
  ScriptedServer plain{27889};
  test_support::FakeApp app;
  UpdateGuards guards;
  std::shared_ptr<UpdaterAvailability> availability = std::make_shared<UpdaterAvailability>();
};

TEST_F(HttpsUpdateRunTest, RunsThatCannotProveWhatTheyInstallInstallNothing) {
  const std::string installer_url = release.url("/installer");
  // An older genuine installer, offered under a higher version by a manifest nobody signed.
  const std::string swapped = manifest_offering(installer_url, installer_signature, "9.9.9");
  // The notes alone are manifest_size_cap characters, so the whole document with its other fields
  // is past the cap.
  const std::string padded_manifest = nlohmann::json{
      {"version", "0.3.0"},
      {"platforms",
       {{"linux-x86_64", {{"url", installer_url}, {"signature", installer_signature}}}}},
      {"notes", std::string(shell::manifest_size_cap,
                            'n')}}.dump();
  // The http copy is ready to answer, yet the final check requires that nobody asked for it.
  plain.route("GET", "/installer", ScriptedServer::answer(200, installer));
  auto endless_signature = std::make_shared<Flow>();
  auto error_page = std::make_shared<Flow>();
  // Made once, so every use streams into the same `error_page` flow that the last check watches.
  ScriptedServer::Handler endless_error_page = release.server().endless_body(error_page);
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;
    // How many installer requests the case adds on the release service: 1 where the refusal comes
    // after the download begins, 0 where it comes before.
    int installer_requests;
  };
  const Case cases[] = {
      {"swapped manifest",
       [&] {
         // The higher-version manifest and the signed one are both served, while the signature
         // covers only the signed one.
         release.serve_manifests({swapped, release.manifest()});
         release.serve_manifest_signature(key.signature_text(release.manifest()));
       },
       "the release manifest of the update check is not the signed one", 0},
      {"signature address answers an error page",
       [&] { release.server().route("GET", test_support::release_signature_path, nullptr); },
       "manifest signature not base64: Invalid symbol 60, offset 0.", 0},
      {"legacy manifest signature",
       [&] {
         // The old minisign signature form over the right manifest must still be refused.
         release.serve_manifest_signature(
             base64_of(key.signature_file(release.manifest(), /*legacy=*/true)));
       },
       "manifest signature verification failed: Unexpected signature algorithm", 0},
      {"manifest past its cap", [&] { publish(padded_manifest); },
       shell::size_cap_text(shell::manifest_size_cap), 0},
      {"signature without end",
       [&] {
         release.server().route("GET", test_support::release_signature_path,
                                release.server().endless_body(endless_signature));
       },
       shell::size_cap_text(shell::signature_size_cap), 0},
      {"installer missing",
       [&] { release.serve_installer(ScriptedServer::answer(404, "gone", "text/plain")); },
       "Download request failed with status: 404 Not Found", 1},
      {"installer missing behind an error page without end",
       [&] {
         // An endless body under status 404: the run must judge by the status and stop reading.
         release.serve_installer([&](const httplib::Request& request, httplib::Response& response) {
           endless_error_page(request, response);
           response.status = 404;
         });
       },
       "Download request failed with status: 404 Not Found", 1},
      {"installer on the local disk",
       [&] { publish(manifest_offering("file:///dev/zero", installer_signature)); },
       "refusing a file: address: only http and https are fetched", 0},
      {"installer redirected to http",
       [&] { release.serve_installer(ScriptedServer::redirect_to(plain.url("/installer"))); },
       "refusing a redirect to another scheme: ", 1},
      {"installer with a legacy signature",
       [&] {
         publish(manifest_offering(installer_url,
                                   base64_of(key.signature_file(installer, /*legacy=*/true))));
       },
       "the installer's signature does not match: Unexpected signature algorithm", 1},
      {"installer changed",
       [&] { release.serve_installer(ScriptedServer::answer(200, installer + "x")); },
       "the installer's signature does not match: The signature verification failed", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the genuine manifest, signature and installer before each arrange step, undoing the
    // previous case.
    publish(release.manifest());
    release.serve_installer();
    c.arrange();
    const int before = release.installer_requests();
    // Client and servers share this process, so the byte count covers both sides of every
    // transfer.
    const std::uint64_t read_before = test_support::bytes_read(::getpid()).value_or(0);
    auto outcome = run();
    const std::uint64_t read = test_support::bytes_read(::getpid()).value_or(0) - read_before;
    ASSERT_FALSE(outcome) << update_status_text(outcome.value());
    // A prefix match, since some errors go on with details such as the redirect target.
    EXPECT_TRUE(outcome.error().starts_with(c.error)) << outcome.error();
    EXPECT_EQ(release.installer_requests() - before, c.installer_requests);
    if (c.name == "installer missing behind an error page without end") {
      // Judged by its head: this process, client and servers alike, read next to nothing.
      EXPECT_LT(read, 1u << 20);
    }
    expect_nothing_installed();
  }
  EXPECT_EQ(plain.requests("/installer"), 0);
  // The error page was cut off, not left to flow.
  EXPECT_TRUE(test_support::eventually([&] { return error_page->client_gone.load(); }, 10s));
}

// A service whose certificate the test authority signed but for another host name, or that has
// expired, is refused in the handshake, whether it serves the manifest or only the installer.
TEST_F(HttpsUpdateRunTest, AServiceWithAWrongCertificateIsNeverAsked) {
  struct Case {
    std::string name;
    ScriptedServer::Tls tls;
    bool serves_the_manifest;
    std::string reason;
  };
  const Case cases[] = {
      {"release service of another host", test_support::other_host_server_tls(), true,
       "no alternative certificate subject name matches target host name '127.0.0.1'"},
      {"expired release service", test_support::expired_server_tls(), true,
       "SSL certificate problem: certificate has expired"},
      {"installer on a service of another host", test_support::other_host_server_tls(), false,
       "no alternative certificate subject name matches target host name '127.0.0.1'"},
      {"installer on an expired service", test_support::expired_server_tls(), false,
       "SSL certificate problem: certificate has expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made and destroyed within each case, so every case gets a service with that case's
    // certificate.
    ReleaseService wrong(27845, installer, installer_signature, c.tls);
    wrong.serve_manifest_signature(key.signature_text(wrong.manifest()));
    // Either the wrong service is itself the endpoint, or the good one serves a manifest that
    // points the installer at the wrong one.
    const std::string endpoint =
        (c.serves_the_manifest ? wrong : release).url(release_manifest_path);
    availability->plugin_config["endpoints"] = nlohmann::json::array({endpoint});
    publish(manifest_offering(wrong.url("/installer"), installer_signature));
    const int asked = release.manifest_requests();
    auto outcome = run();
    ASSERT_FALSE(outcome) << update_status_text(outcome.value());
    EXPECT_NE(outcome.error().find(c.reason), std::string::npos) << outcome.error();
    // The handshake fails before any request reaches the wrong service.
    EXPECT_EQ(wrong.manifest_requests() + wrong.signature_requests() + wrong.installer_requests(),
              0);
    // The good service sees a manifest request only in the cases where it is the endpoint.
    EXPECT_EQ(release.manifest_requests() > asked, !c.serves_the_manifest);
    expect_nothing_installed();
  }
}

TEST_F(HttpsUpdateRunTest, EachTimeLimitCancelsItsTransferOnTheReplacedClock) {
  // Installed for the whole test, so the run's time limits count on this clock and not on real
  // time.
  test_support::FakeClock clock;
  struct Case {
    std::string name;
    std::string path;
    int answered_first;  // requests of the path answered normally before the stall
    std::string error;
  };
  const Case cases[] = {
      {"check", release_manifest_path, 0, "update check timed out"},
      {"manifest", release_manifest_path, 1, "manifest fetch timed out"},
      {"signature", test_support::release_signature_path, 0, "manifest signature fetch timed out"},
      {"download", "/installer", 0, "update download timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish(release.manifest());
    release.serve_installer();
    auto trickle = std::make_shared<Flow>();
    // Captured by value into the handler, so the count lives as long as the route. fetch_add
    // yields the earlier count: with answered_first 1, request 0 gets the manifest and request 1
    // stalls; with 0 the first request stalls.
    auto answered = std::make_shared<std::atomic<int>>(0);
    const std::string manifest = release.manifest();
    const std::string signature = key.signature_text(manifest);
    ScriptedServer::Handler stall = release.server().trickling_body(trickle);
    release.server().route(
        "GET", c.path,
        [&, answered, stall](const httplib::Request& request, httplib::Response& response) {
          if (answered->fetch_add(1) >= c.answered_first)
            return stall(request, response);
          response.set_content(manifest, "application/json");
        });
    auto outcome = std::async(std::launch::async, [&] { return run(); });
    // Time moves only once the stalled transfer is under way, so the limit hits it mid-transfer.
    ASSERT_TRUE(test_support::eventually([&] { return trickle->bytes_sent.load() > 0; }, 10s));
    // One second short of the limit, the run must still be going after 1.5 s of real time.
    clock.advance(update_time_limit - 1s);
    EXPECT_EQ(outcome.wait_for(1500ms), std::future_status::timeout);
    // The last second reaches the limit; the run must then end within 10 s of real time with its
    // own timeout message.
    clock.advance(1s);
    ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
    auto result = outcome.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    // Cancelled, not abandoned to go on downloading.
    EXPECT_TRUE(test_support::eventually([&] { return trickle->client_gone.load(); }, 10s));
    expect_nothing_installed();
  }
}

TEST_F(HttpsUpdateRunTest, AStateThatCannotBeSavedStopsTheRunBeforeTheInstaller) {
  // A folder where the state file goes: the atomic writer cannot replace it.
  fs::create_directories(home.updates_dir() / "state.json" / "in-the-way");
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_FALSE(outcome.error().empty());
  // The copy stays, whole and startable; nothing is pending, nothing was started.
  EXPECT_EQ(read_bytes(copy()), installer);
  EXPECT_FALSE(fs::exists(home.updates_dir() / "updating.json"));
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_FALSE(guards.update_running->load());
}

TEST_F(HttpsUpdateRunTest, AnInstallErrorLeavesNothingPending) {
  // No temporary folder to make the installer's own copy in (the fixture's).
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "No such file or directory");
  state::UpdaterState after = state::load_updater_state();
  EXPECT_EQ(after.pending_version, std::nullopt);
  // The failure is recorded as the last result without leaving a pending version or counting a
  // post-update attempt.
  EXPECT_EQ(after.last_result, "error");
  EXPECT_EQ(after.post_update_attempts, 0u);
  EXPECT_EQ(after.rolled_back, false);
  EXPECT_FALSE(fs::exists(copy()));
  EXPECT_FALSE(fs::exists(home.updates_dir() / "updating.json"));
  EXPECT_FALSE(fs::exists(record()));
  // The installer was downloaded exactly once before the hand-over failed.
  EXPECT_EQ(release.installer_requests(), 1);
}

TEST_F(HttpsUpdateRunTest, APoisonedVersionIsOfferedByTheCheckButNeverInstalled) {
  state::UpdaterState poisoned;
  poisoned.poisoned_versions = {"0.3.0"};
  ASSERT_TRUE(state::save_updater_state(poisoned));
  // The check still offers 0.3.0 against the FakeApp's version 0.2.0; only the run skips a
  // poisoned version.
  auto offer = check_update_task(app);
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_EQ(offer.value().dump(),
            R"({"available":true,"currentVersion":"0.2.0","availableVersion":"0.3.0"})");
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(update_status_text(outcome.value()), R"({"kind":"up-to-date","version":null})");
  EXPECT_EQ(release.installer_requests(), 0);
  // The poisoned list survives the run unchanged.
  EXPECT_EQ(state::load_updater_state(), poisoned);
}

}  // namespace
}  // namespace zq::updater
