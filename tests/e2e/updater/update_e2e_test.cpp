// The real player updates itself: its page asks whether an update is offered and runs it; the
// player fetches the manifest from the release service, downloads the installer and checks it
// against the release key built into it, keeps a startable copy for a later roll-back, records
// the installation, starts the installer quietly and ends with 0.
#include <gtest/gtest.h>

#include "e2e/player/player_fixture.h"
#include "support/minisign_keys.h"
#include "support/release_service.h"
#include "support/temp_home.h"
#include "support/update_hand_over.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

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
  const fs::path descriptors = home.root() / "installer-descriptors.txt";
  ::setenv("ZQ_TEST_INSTALLER_DESCRIPTORS", descriptors.c_str(), 1);

  MinisignKey key(ZQ_RELEASE_KEY_DIR, home.root() / "signing");
  const std::string installer = read_bytes(ZQ_TEST_INSTALLER);
  ASSERT_FALSE(installer.empty());
  ReleaseService release(ZQ_RELEASE_PORT, installer, key.signature_text(installer));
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
  ASSERT_TRUE(eventually([&] { return read_bytes(record) == "/S\n"; }, 20s)) << read_bytes(record);

  // Of the player's descriptors (its files, sockets, pipes and those its libraries opened) the
  // installer inherits none: only its standard handles, on the null device.
  EXPECT_EQ(read_bytes(descriptors), "0 /dev/null\n1 /dev/null\n2 /dev/null\n");

  expect_handed_over_to_installer(home, installer);
  ::unsetenv("ZQ_TEST_INSTALLER_RECORD");
  ::unsetenv("ZQ_TEST_INSTALLER_DESCRIPTORS");
}

}  // namespace
}  // namespace zq::test_support
