// The real player and engine: the page's capture answers a real JPEG of the page with the
// window's size, and the device identifier and free space answer through the bridge.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "e2e/player/player_fixture.h"
#include "support/base64.h"
#include "support/temp_home.h"

namespace zq::test_support {
namespace {

const std::string device_id = "0f8e2c1a-9b3d-4e5f-a6b7-c8d9e0f1a2b3";

const std::string player_page = page_script_prelude() + R"(<style>
html, body { margin: 0; height: 100%; background: rgb(200, 30, 30); }
</style><script>
window.addEventListener("load", async () => {
  await report("loaded", {});
  await run("capture", "capture_screen", { quality: 255 });
  await run("id_before", "get_device_id");
  await run("set_id", "set_device_id", { id: ")" +
                                device_id + R"(" });
  await run("set_upper", "set_device_id", { id: ")" +
                                std::string("0F8E2C1A-9B3D-4E5F-A6B7-C8D9E0F1A2B3") + R"(" });
  await run("id_after", "get_device_id");
  await run("free_disk", "free_disk");
  await run("device_info", "device_info");
  await report("done", {});
});
</script><title>capture page</title>)";

// The width and height in a JPEG's start-of-frame segment; nothing when there is none.
std::optional<std::pair<unsigned, unsigned>> jpeg_size(const std::string& bytes) {
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  if (bytes.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8)
    return std::nullopt;
  std::size_t at = 2;
  while (at + 9 < bytes.size()) {
    if (byte(at) != 0xFF)
      return std::nullopt;
    unsigned marker = byte(at + 1);
    std::size_t length = (byte(at + 2) << 8) | byte(at + 3);
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      unsigned height = (byte(at + 5) << 8) | byte(at + 6);
      unsigned width = (byte(at + 7) << 8) | byte(at + 8);
      return std::make_pair(width, height);
    }
    at += 2 + length;
  }
  return std::nullopt;
}

TEST(CaptureAndDevice, PageGetsAPictureOfItselfAndItsDeviceFacts) {
  TempHome home;
  allow_engine_without_sandbox_if_needed();
  Reports reports;
  PageServer server(reports, "127.0.0.1", ZQ_PLAYER_PORT);
  server.page("/", player_page);
  ASSERT_TRUE(server.start());

  auto player = start_player_until(reports, ZQ_TEST_PLAYER, "loaded");
  ASSERT_TRUE(player) << "the player page never loaded";
  ASSERT_TRUE(reports.wait_for("done", std::chrono::seconds(60)));
  auto answer = [&](const char* name) { return reports.first(name); };

  nlohmann::json capture = answer("capture");
  ASSERT_EQ(capture["ok"], true) << capture.dump().substr(0, 300);
  const nlohmann::json& reply = capture["value"];
  EXPECT_EQ(reply["width"], 1280);
  EXPECT_EQ(reply["height"], 720);
  std::string jpeg = bytes_of_base64(reply["data"].get<std::string>());
  auto size = jpeg_size(jpeg);
  ASSERT_TRUE(size) << "not a JPEG";
  EXPECT_EQ(size->first, 1280u);
  EXPECT_EQ(size->second, 720u);

  EXPECT_EQ(answer("id_before")["ok"], true);
  EXPECT_TRUE(answer("id_before")["value"].is_null());
  EXPECT_EQ(answer("set_id")["ok"], true);
  EXPECT_EQ(answer("set_upper")["error"], "deviceId must be a UUID");
  EXPECT_EQ(answer("id_after")["value"], device_id);
  EXPECT_EQ(read_bytes(home.config_home() / "com.zandrelquove.player" / "device.json"),
            "{\n  \"deviceId\": \"" + device_id + "\"\n}");

  // The web view keeps its data in the player's local data folder, so the free space of its
  // volume can be read on a machine where nothing else made that folder.
  EXPECT_TRUE(std::filesystem::is_directory(home.data_home() / "com.zandrelquove.player"));
  nlohmann::json free_disk = answer("free_disk");
  ASSERT_EQ(free_disk["ok"], true);
  ASSERT_TRUE(free_disk["value"].is_number_integer());
  EXPECT_GT(free_disk["value"].get<std::int64_t>(), 0);

  nlohmann::json info = answer("device_info");
  ASSERT_EQ(info["ok"], true) << info.dump();
  EXPECT_EQ(info["value"]["shellVersion"], "0.2.0");
  EXPECT_EQ(info["value"]["freeDiskBytes"].is_number_integer(), true);
  EXPECT_EQ(info["value"]["canInstallUpdates"], true);
}

}  // namespace
}  // namespace zq::test_support
