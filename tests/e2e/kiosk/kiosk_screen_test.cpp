// The real player's screen holder against its own window under Xvfb without a window manager:
// right after start, before anything else has happened on the display, another program resizes
// the window, moves it, or unmaps it (what GTK takes for a minimise without a window manager),
// and each time the holder lays it over the monitor again and logs that it took the screen back.
#include <gtest/gtest.h>

#include "kiosk_e2e_fixture.h"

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

class KioskScreenE2E : public KioskDesktopE2E {};

TEST_F(KioskScreenE2E, ResizedMovedAndMinimisedWindowIsLaidOverTheMonitorAgainRightAfterStart) {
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

  ASSERT_TRUE(move_resize_window(*window, 100, 80, 640, 360));
  EXPECT_TRUE(
      eventually([&] { return logged("took the screen back from a resize (direct)"); }, 20s))
      << kiosk_log();
  EXPECT_TRUE(eventually([&] { return window_geometry(*window) == whole_screen; }, 10s))
      << geometry_text(*window);

  ASSERT_TRUE(move_resize_window(*window, 200, 120, 1280, 720));  // moved, not resized
  EXPECT_TRUE(eventually(
      [&] { return times_logged("took the screen back from a resize (direct)") == 2; }, 20s))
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
