#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/program_files.h"
#include "state/updater_state.h"
#include "support/minisign_keys.h"
#include "support/temp_home.h"

namespace zq::updater {
namespace {

namespace fs = std::filesystem;
using test_support::base64_of;
using test_support::read_bytes;

constexpr const char* manifest_path = "/zandrelquove-player/latest.json";

// A release service on loopback offering 0.3.0 with the given installer signature.
class ReleaseService {
 public:
  ReleaseService(int port, std::string installer, std::string installer_signature)
      : port_(port), installer_(std::move(installer)) {
    manifest_ =
        nlohmann::json{
            {"version", "0.3.0"},
            {"platforms",
             {{"linux-x86_64", {{"url", url("/installer")}, {"signature", installer_signature}}}}}}
            .dump();
    server_.Get(manifest_path, [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(manifest_, "application/json");
    });
    server_.Get("/installer", [this](const httplib::Request& request, httplib::Response& response) {
      installer_requests_.fetch_add(1);
      accept_ = request.get_header_value("Accept");
      response.set_content(installer_, "application/octet-stream");
    });
    if (!server_.bind_to_port("127.0.0.1", port))
      std::abort();
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~ReleaseService() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int installer_requests() const { return installer_requests_.load(); }
  std::string accept() const { return accept_; }

 private:
  int port_;
  std::string installer_;
  std::string manifest_;
  httplib::Server server_;
  std::thread thread_;
  std::atomic<int> installer_requests_{0};
  std::string accept_;
};

class UpdateRunTest : public ::testing::Test {
 protected:
  UpdateRunTest() { platform::set_environment("ZQ_TEST_INSTALLER_RECORD", record().string()); }
  fs::path record() const { return home.root() / "installer-arguments.txt"; }
  fs::path outcome_file() const { return home.root() / "outcome.txt"; }
  // Runs the helper to its end; gives its exit code.
  std::int32_t run(const ReleaseService& service) {
    platform::ProgramStart start;
    start.program = ZQ_RUN_HELPER;
    start.arguments = {service.url(manifest_path), key.key_text(), outcome_file().string()};
    auto child = platform::start_program(start);
    if (!child)
      std::abort();
    auto code = child.value().wait();
    return code ? code.value() : -1;
  }

  test_support::TempHome home;
  test_support::MinisignKey key{home.root() / "key"};
  std::string installer = read_bytes(ZQ_TEST_INSTALLER);
};

TEST_F(UpdateRunTest, FullRunHandsOverToTheInstallerAndEndsThePlayer) {
  ReleaseService service(47830, installer, key.signature_text(installer));
  EXPECT_EQ(run(service), 0) << read_bytes(outcome_file());
  EXPECT_FALSE(fs::exists(outcome_file()));  // the run never came back
  EXPECT_EQ(service.accept(), "application/octet-stream");

  fs::path copy = home.updates_dir() / "zandrelquove-player-0.3.0";
  EXPECT_EQ(read_bytes(copy), installer);
  // The roll-back starts this copy later; here a file without an execute bit cannot start.
  EXPECT_TRUE(platform::is_executable_program(copy));
  state::UpdaterState after = state::load_updater_state();
  EXPECT_EQ(after.pending_version, "0.3.0");
  EXPECT_EQ(after.last_result, "installing");
  EXPECT_EQ(after.rolled_back, false);
  EXPECT_EQ(after.post_update_attempts, 0u);
  auto sentinel = state::read_updating_sentinel(home.updates_dir() / "updating.json");
  ASSERT_TRUE(sentinel);
  EXPECT_EQ(sentinel->version, "0.3.0");

  for (int i = 0; i < 500 && read_bytes(record()).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_bytes(record()), "/S\n");
}

TEST_F(UpdateRunTest, InstallerSignedByAnotherKeyIsRefused) {
  test_support::MinisignKey other(home.root() / "other");
  ReleaseService service(47831, installer, other.signature_text(installer));
  EXPECT_EQ(run(service), 2);
  EXPECT_EQ(read_bytes(outcome_file()),
            "error: the installer's signature does not match: The signature was created with a "
            "different key than the one provided");
  EXPECT_FALSE(fs::exists(home.updates_dir() / "zandrelquove-player-0.3.0"));
  EXPECT_FALSE(fs::exists(home.updates_dir() / "updating.json"));
  EXPECT_EQ(state::load_updater_state(), state::UpdaterState{});

  // A changed installer under the right key's signature of the original fails as well.
  ReleaseService tampered(47832, installer + "x", key.signature_text(installer));
  EXPECT_EQ(run(tampered), 2);
  EXPECT_EQ(read_bytes(outcome_file()),
            "error: the installer's signature does not match: The signature verification failed");
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(UpdateRunTest, PoisonedVersionIsNotDownloaded) {
  state::UpdaterState state;
  state.poisoned_versions = {"0.3.0"};
  ASSERT_TRUE(state::save_updater_state(state));
  ReleaseService service(47833, installer, key.signature_text(installer));
  EXPECT_EQ(run(service), 3);
  EXPECT_EQ(read_bytes(outcome_file()), R"({"kind":"up-to-date","version":null})");
  EXPECT_EQ(service.installer_requests(), 0);
  EXPECT_EQ(state::load_updater_state(), state);
}

}  // namespace
}  // namespace zq::updater
