// The real player's screen holder against its own window under Xvfb: another program resizes
// the window or unmaps it (what GTK takes for a minimise without a window manager), and the
// holder lays it over the monitor again and logs that it took the screen back.
#include <gtest/gtest.h>

#include "e2e/player/player_fixture.h"
#include "e2e/player/x11_desktop.h"
#include "support/temp_home.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;

// The screen of the test's Xvfb.
constexpr XWindowGeometry whole_screen{0, 0, 1280, 720, true};

std::string geometry_text(std::uint64_t window) {
  auto geometry = window_geometry(window);
  if (!geometry)
    return "no geometry";
  return std::to_string(geometry->x) + "," + std::to_string(geometry->y) + " " +
         std::to_string(geometry->width) + "x" + std::to_string(geometry->height) +
         (geometry->viewable ? " viewable" : " not viewable");
}

class KioskScreenE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    allow_engine_without_sandbox_if_needed();
    std::filesystem::create_directories(desktop());
  }
  std::filesystem::path desktop() const { return home.standin_state_dir(); }
  std::string kiosk_log() const { return read_bytes(home.watchdog_dir() / "kiosk.log"); }
  bool logged(const std::string& line) const { return kiosk_log().find(line) != std::string::npos; }
  TempHome home;
};

TEST_F(KioskScreenE2E, ResizedAndMinimisedWindowIsLaidOverTheMonitorAgain) {
  Reports reports;
  PageServer server(reports, "127.0.0.1", ZQ_PLAYER_PORT);
  server.page("/", page_reporting_its_load());
  ASSERT_TRUE(server.start());
  auto player = start_player_until(reports, ZQ_TEST_PLAYER, "loaded");
  ASSERT_TRUE(player);

  std::optional<std::uint64_t> window;
  ASSERT_TRUE(eventually(
      [&] { return (window = find_top_level_window("ZandrelQuove Player")).has_value(); }, 20s));
  ASSERT_TRUE(eventually([&] { return window_geometry(*window) == whole_screen; }, 20s))
      << geometry_text(*window);

  // The player's window is in front, as the desktop reports it to the holder.
  write_bytes(desktop() / "foreground.txt", std::to_string(*window) + " " +
                                                std::to_string(player->pid()) +
                                                " 1 0x2000 0 ZandrelQuovePlayerWindow -\n");

  ASSERT_TRUE(move_resize_window(*window, 100, 80, 640, 360));
  EXPECT_TRUE(
      eventually([&] { return logged("took the screen back from a resize (direct)"); }, 20s))
      << kiosk_log();
  EXPECT_TRUE(eventually([&] { return window_geometry(*window) == whole_screen; }, 10s))
      << geometry_text(*window);

  ASSERT_TRUE(unmap_window(*window));
  EXPECT_TRUE(
      eventually([&] { return logged("took the screen back from a minimize (direct)"); }, 20s))
      << kiosk_log();
  EXPECT_TRUE(eventually([&] { return window_geometry(*window) == whole_screen; }, 10s))
      << geometry_text(*window);
  EXPECT_TRUE(player->running());
}

}  // namespace
}  // namespace zq::test_support
