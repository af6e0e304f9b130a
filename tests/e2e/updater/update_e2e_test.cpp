// The real player updates itself: its page asks whether an update is offered and runs it; the
// player fetches the manifest from the release service, downloads the installer and checks it
// against the release key built into it, keeps a startable copy for a later roll-back, records
// the installation, starts the installer quietly and ends with 0.
#include <gtest/gtest.h>

#include <atomic>

#include "e2e/player/player_fixture.h"
#include "platform/program_files.h"
#include "state/updater_state.h"
#include "support/minisign_keys.h"
#include "support/temp_home.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* manifest_path = "/zandrelquove-player/latest.json";

// The release service: a manifest offering 0.3.0 and its installer.
class ReleaseService {
 public:
  ReleaseService(std::string installer, const std::string& installer_signature)
      : installer_(std::move(installer)) {
    manifest_ =
        nlohmann::json{{"version", "0.3.0"},
                       {"platforms",
                        {{"linux-x86_64",
                          {{"url", address("/installer")}, {"signature", installer_signature}}}}}}
            .dump();
    server_.Get(manifest_path, [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(manifest_, "application/json");
    });
    server_.Get("/installer", [this](const httplib::Request&, httplib::Response& response) {
      installer_requests_.fetch_add(1);
      response.set_content(installer_, "application/octet-stream");
    });
  }
  ~ReleaseService() {
    server_.stop();
    if (thread_.joinable())
      thread_.join();
  }
  bool start() {
    if (!server_.bind_to_port("127.0.0.1", ZQ_RELEASE_PORT))
      return false;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running())
      std::this_thread::sleep_for(5ms);
    return true;
  }
  static std::string address(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(ZQ_RELEASE_PORT) + path;
  }
  int installer_requests() const { return installer_requests_.load(); }

 private:
  std::string installer_;
  std::string manifest_;
  httplib::Server server_;
  std::thread thread_;
  std::atomic<int> installer_requests_{0};
};

const std::string update_page = page_script_prelude() + R"(<script>
(async () => {
  await report("loaded", {});
  try {
    const offer = await window.__ZANDRELQUOVE__.invoke("check_update");
    await report("check", { ok: true, keys: Object.keys(offer), value: offer });
  } catch (error) {
    await report("check", { ok: false, error: String(error) });
  }
  await run("update", "run_update");
})();
</script>)";

TEST(PlayerUpdate, PageRunsTheUpdateAndThePlayerHandsOverToTheCheckedInstaller) {
  TempHome home;
  allow_engine_without_sandbox_if_needed();
  const fs::path record = home.root() / "installer-arguments.txt";
  ::setenv("ZQ_TEST_INSTALLER_RECORD", record.c_str(), 1);

  MinisignKey key(ZQ_RELEASE_KEY_DIR, home.root() / "signing");
  const std::string installer = read_whole_file(ZQ_TEST_INSTALLER);
  ASSERT_FALSE(installer.empty());
  ReleaseService release(installer, key.signature_text(installer));
  ASSERT_TRUE(release.start());
  Reports reports;
  PageServer server(reports, "127.0.0.1", ZQ_PLAYER_PORT);
  server.page("/", update_page);
  ASSERT_TRUE(server.start());

  auto player = start_player_until(reports, ZQ_TEST_PLAYER, "loaded");
  ASSERT_TRUE(player) << "the player page never loaded";

  auto check = reports.wait_for("check");
  ASSERT_TRUE(check);
  ASSERT_EQ((*check)["ok"], true) << check->dump();
  EXPECT_EQ((*check)["keys"],
            nlohmann::json::array({"available", "currentVersion", "availableVersion"}));
  EXPECT_EQ((*check)["value"]["available"], true);
  EXPECT_EQ((*check)["value"]["currentVersion"], "0.2.0");
  EXPECT_EQ((*check)["value"]["availableVersion"], "0.3.0");

  // The run never answers: the player ends once the installer has started.
  EXPECT_EQ(player->wait_exit(60s), 0);
  EXPECT_EQ(reports.count("update"), 0u);
  EXPECT_EQ(release.installer_requests(), 1);
  ASSERT_TRUE(eventually([&] { return read_whole_file(record) == "/S\n"; }, 20s))
      << read_whole_file(record);

  const fs::path copy = home.updates_dir() / "zandrelquove-player-0.3.0";
  EXPECT_EQ(read_whole_file(copy), installer);
  EXPECT_TRUE(platform::is_executable_program(copy));
  state::UpdaterState after = state::load_updater_state();
  EXPECT_EQ(after.pending_version, "0.3.0");
  EXPECT_EQ(after.last_result, "installing");
  EXPECT_EQ(after.rolled_back, false);
  auto sentinel = state::read_updating_sentinel(home.updates_dir() / "updating.json");
  ASSERT_TRUE(sentinel);
  EXPECT_EQ(sentinel->version, "0.3.0");
  ::unsetenv("ZQ_TEST_INSTALLER_RECORD");
}

}  // namespace
}  // namespace zq::test_support
