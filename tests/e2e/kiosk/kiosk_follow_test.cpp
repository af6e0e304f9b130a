// The real player's screen holder follows the screen on the X display, with and without a real
// window manager (openbox): the screen's mode switched smaller and back (RandR, as a monitor
// switched or replaced after start) is covered again and logged as a resize, and a player window
// that another program unmaps behind the window manager's back comes back over its monitor.
#include <gtest/gtest.h>

#include <memory>

#include "kiosk_e2e_fixture.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;

// A pass of the holder comes every 2 seconds and a take takes under one; the limits leave room
// for a loaded machine.
constexpr auto follow_limit = 10s;
constexpr XWindowGeometry whole_screen{0, 0, 1280, 720, true};
constexpr XWindowGeometry small_screen{0, 0, 1024, 600, true};

std::string geometry_text(std::optional<XWindowGeometry> geometry) {
  if (!geometry)
    return "no geometry";
  return std::to_string(geometry->x) + "," + std::to_string(geometry->y) + " " +
         std::to_string(geometry->width) + "x" + std::to_string(geometry->height) +
         (geometry->viewable ? " viewable" : " not viewable");
}

class KioskFollowE2E : public KioskDesktopE2E, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    KioskDesktopE2E::SetUp();
    ASSERT_EQ(screen_size(), whole_screen);
    if (GetParam()) {
      window_manager = std::make_unique<WindowManager>();
      ASSERT_TRUE(window_manager->running());
    }
    server.page("/", page_reporting_its_load());
    ASSERT_TRUE(server.start());
  }
  // The next test finds the screen as the display started.
  void TearDown() override { EXPECT_TRUE(set_screen_mode(1280, 720)); }

  // The player, once it covers the whole screen and has the keyboard (the holder's first take
  // at start, which would take a change of the screen made meanwhile with it, is over).
  std::optional<std::uint64_t> started_player() {
    player = start_player_until(reports, ZQ_TEST_PLAYER, "loaded");
    if (!player)
      return std::nullopt;
    std::optional<std::uint64_t> window = player_window();
    if (!window || !eventually([&] { return window_geometry(*window) == whole_screen; }, 20s) ||
        !took_the_keyboard_at_start(*window)) {
      return std::nullopt;
    }
    return window;
  }

  // How long the window took to cover the screen `size`, once it did within the limit.
  std::optional<std::chrono::milliseconds> time_to_cover(std::uint64_t window,
                                                         const XWindowGeometry& size) {
    const auto asked = std::chrono::steady_clock::now();
    if (!eventually([&] { return window_geometry(window) == size; }, follow_limit))
      return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 asked);
  }

  std::unique_ptr<WindowManager> window_manager;
  Reports reports;
  PageServer server{reports, "127.0.0.1", ZQ_PLAYER_PORT};
  std::unique_ptr<ChildProcess> player;
};

TEST_P(KioskFollowE2E, AModeSwitchedSmallerAndBackIsCoveredAgainAndLoggedAsAResize) {
  std::optional<std::uint64_t> window = started_player();
  ASSERT_TRUE(window) << kiosk_log();
  const std::size_t resizes = times_logged("took the screen back from a resize (direct)");

  std::size_t switches = 0;
  for (const XWindowGeometry& screen : {small_screen, whole_screen}) {
    SCOPED_TRACE(screen.width);
    ASSERT_TRUE(set_screen_mode(screen.width, screen.height));
    ++switches;
    std::optional<std::chrono::milliseconds> covered = time_to_cover(*window, screen);
    EXPECT_TRUE(covered) << geometry_text(window_geometry(*window)) << "\n" << kiosk_log();
    EXPECT_TRUE(eventually(
        [&] {
          return times_logged("took the screen back from a resize (direct)") == resizes + switches;
        },
        follow_limit))
        << kiosk_log();
    if (covered) {
      std::printf("covered %ux%u after %lld ms\n", screen.width, screen.height,
                  static_cast<long long>(covered->count()));
    }
  }
  EXPECT_EQ(times_logged("could not take the screen back"), 0u) << kiosk_log();
  EXPECT_TRUE(player->running());
}

// Without a window manager the same unmap is a minimise to the toolkit (the screen test drives
// it); under one, the manager lets go of the window, and only the display tells it is gone.
TEST_P(KioskFollowE2E, APlayerWindowUnmappedByAnotherProgramIsBackOverItsMonitor) {
  std::optional<std::uint64_t> window = started_player();
  ASSERT_TRUE(window) << kiosk_log();
  ASSERT_TRUE(unmap_window(*window));
  EXPECT_TRUE(eventually([&] { return window_geometry(*window) == whole_screen; }, follow_limit))
      << geometry_text(window_geometry(*window)) << "\n"
      << kiosk_log();
  EXPECT_TRUE(
      eventually([&] { return logged("took the screen back from a minimize"); }, follow_limit))
      << kiosk_log();
  if (GetParam()) {
    EXPECT_TRUE(eventually([&] { return active_window() == window; }, follow_limit));
  }
  EXPECT_TRUE(player->running());
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAWindowManager, KioskFollowE2E, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "openbox" : "bare";
                         });

}  // namespace
}  // namespace zq::test_support
