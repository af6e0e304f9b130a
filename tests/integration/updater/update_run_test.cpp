#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/child_process.h"
#include "platform/environment.h"
#include "state/updater_state.h"
#include "support/eventually.h"
#include "support/minisign_keys.h"
#include "support/release_service.h"
#include "support/temp_home.h"
#include "support/update_hand_over.h"

namespace zq::updater {
namespace {

namespace fs = std::filesystem;
using test_support::base64_of;
using test_support::read_bytes;

using test_support::release_manifest_path;
using test_support::ReleaseService;

class UpdateRunTest : public ::testing::Test {
 protected:
  UpdateRunTest() { platform::set_environment("ZQ_TEST_INSTALLER_RECORD", record().string()); }
  fs::path record() const { return home.root() / "installer-arguments.txt"; }
  fs::path outcome_file() const { return home.root() / "outcome.txt"; }
  // Runs the helper to its end; gives its exit code.
  std::int32_t run(const ReleaseService& service) {
    platform::ProgramStart start;
    start.program = ZQ_RUN_HELPER;
    start.arguments = {service.url(release_manifest_path), key.key_text(), outcome_file().string()};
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
  ReleaseService service(27830, installer, key.signature_text(installer));
  EXPECT_EQ(run(service), 0) << read_bytes(outcome_file());
  EXPECT_FALSE(fs::exists(outcome_file()));  // the run never came back
  EXPECT_EQ(service.accept(), "application/octet-stream");

  test_support::expect_handed_over_to_installer(home, installer);

  test_support::eventually([&] { return !read_bytes(record()).empty(); }, std::chrono::seconds(5));
  EXPECT_EQ(read_bytes(record()), "/S\n");
}

TEST_F(UpdateRunTest, InstallerSignedByAnotherKeyIsRefused) {
  test_support::MinisignKey other(home.root() / "other");
  ReleaseService service(27831, installer, other.signature_text(installer));
  EXPECT_EQ(run(service), 2);
  EXPECT_EQ(read_bytes(outcome_file()),
            "error: the installer's signature does not match: The signature was created with a "
            "different key than the one provided");
  EXPECT_FALSE(fs::exists(home.updates_dir() / "zandrelquove-player-0.3.0"));
  EXPECT_FALSE(fs::exists(home.updates_dir() / "updating.json"));
  EXPECT_EQ(state::load_updater_state(), state::UpdaterState{});

  // A changed installer under the right key's signature of the original fails as well.
  ReleaseService tampered(27832, installer + "x", key.signature_text(installer));
  EXPECT_EQ(run(tampered), 2);
  EXPECT_EQ(read_bytes(outcome_file()),
            "error: the installer's signature does not match: The signature verification failed");
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(UpdateRunTest, PoisonedVersionIsNotDownloaded) {
  state::UpdaterState state;
  state.poisoned_versions = {"0.3.0"};
  ASSERT_TRUE(state::save_updater_state(state));
  ReleaseService service(27833, installer, key.signature_text(installer));
  EXPECT_EQ(run(service), 3);
  EXPECT_EQ(read_bytes(outcome_file()), R"({"kind":"up-to-date","version":null})");
  EXPECT_EQ(service.installer_requests(), 0);
  EXPECT_EQ(state::load_updater_state(), state);
}

}  // namespace
}  // namespace zq::updater
