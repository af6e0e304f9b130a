// The real player's screen holder and the keyboard focus on the X display, each case with and
// without a real window manager (openbox): typed keys reach the page after start with nothing
// else done, the focus parked on the root or PointerRoot is taken back (the player raised above a
// window that covered it), a window that no manager manages and that takes the focus is put below
// the player and blamed by its program, and a stale active window naming a window that is gone,
// whose id range another client now holds, blames nobody.
#include <gtest/gtest.h>

#include <memory>

#include "kiosk_e2e_fixture.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;

// A pass of the holder comes every 2 seconds; the limits leave room for a loaded machine.
constexpr auto take_limit = 10s;
// Longer than two passes of the holder: what was not taken by then is left alone.
constexpr auto left_alone_for = 5s;
// Inside the player and outside another client's window (40,40 400x300), and inside both.
constexpr int player_only_x = 900, player_only_y = 500;
constexpr int covered_x = 200, covered_y = 200;

// Reports its load, then every key that reaches the page.
std::string page_reporting_keys() {
  return page_script_prelude() + R"(<script>
report("loaded", {});
document.addEventListener("keydown", (event) => report("key", { key: event.key }));
</script>)";
}

class KioskFocusE2E : public KioskDesktopE2E, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    KioskDesktopE2E::SetUp();
    if (GetParam()) {
      window_manager = std::make_unique<WindowManager>();
      ASSERT_TRUE(window_manager->running());
    }
    server.page("/", page_reporting_keys());
    ASSERT_TRUE(server.start());
  }

  // The player, once its page has loaded and its window is on the display.
  std::optional<std::uint64_t> started_player() {
    player = start_player_until(reports, ZQ_TEST_PLAYER, "loaded");
    return player ? player_window() : std::nullopt;
  }
  // The same, once the holder's take at start is over.
  std::optional<std::uint64_t> settled_player() {
    std::optional<std::uint64_t> window = started_player();
    return window && took_the_keyboard_at_start(*window) ? window : std::nullopt;
  }
  // One "a" typed: whether the page sees it within a second.
  bool typed_key_reaches_page() {
    ++typed;
    const std::size_t seen = reports.count("key");
    if (!fake_key("a", true) || !fake_key("a", false))
      return false;
    return reports.wait_for_count("key", seen + 1, 1s);
  }
  bool on_top_at(std::uint64_t window, int x, int y) {
    std::optional<std::uint64_t> top = top_level_window_of(window);
    return top && top_level_window_at(x, y) == top;
  }
  // The log from here on.
  std::string log_after(std::size_t mark) const { return kiosk_log().substr(mark); }

  std::unique_ptr<WindowManager> window_manager;
  Reports reports;
  PageServer server{reports, "127.0.0.1", ZQ_PLAYER_PORT};
  std::unique_ptr<ChildProcess> player;
  std::size_t typed = 0;
};

// Under openbox the player's window is mapped without the focus, which stays on the manager's
// own window; without a manager the keys go wherever the pointer is.
TEST_P(KioskFocusE2E, TypedKeysReachThePageAfterStartWithNothingElseDone) {
  std::optional<std::uint64_t> window = started_player();
  ASSERT_TRUE(window);
  EXPECT_TRUE(eventually([&] { return typed_key_reaches_page(); }, take_limit))
      << typed << " typed, " << reports.count("key") << " reached the page\n"
      << kiosk_log();
  // Without a manager the keys may reach it before then, through PointerRoot.
  EXPECT_TRUE(eventually([&] { return has_keyboard(*window); }, take_limit));
  // And every one after that.
  for (int more = 0; more < 3; ++more)
    EXPECT_TRUE(typed_key_reaches_page());
  EXPECT_EQ(times_logged("could not take the screen back"), 0u) << kiosk_log();
}

// A window mapped over the player without the focus is left there while the player has the keys
// (without a manager; openbox gives a new window the focus, which is taken back). Once the focus
// falls to the root (as when a focused window goes away) or to PointerRoot, nothing is in front,
// and the player takes the front back over that window.
TEST_P(KioskFocusE2E, TheFocusParkedOnTheRootIsTakenBack) {
  std::optional<std::uint64_t> window = settled_player();
  ASSERT_TRUE(window) << kiosk_log();
  // Keys that go to whatever lies under the pointer would go to the player there.
  ASSERT_TRUE(warp_pointer(player_only_x, player_only_y));

  std::size_t covers = 0;
  for (bool pointer_root : {false, true}) {
    SCOPED_TRACE(pointer_root ? "PointerRoot" : "root");
    XClient cover = XClient::window("ZqCover", "cover", false, home.root());
    ASSERT_TRUE(cover.window_id);
    ++covers;
    if (GetParam()) {
      ASSERT_TRUE(eventually(
          [&] {
            return times_logged("the screen back from zq_x11_client (ZqCover)") >= covers &&
                   has_keyboard(*window);
          },
          take_limit))
          << kiosk_log();
    } else {
      ASSERT_TRUE(eventually([&] { return on_top_at(*cover.window_id, covered_x, covered_y); }));
    }
    // Openbox answers a focus on the root by focusing a window of its own choice, which is then
    // the one taken back from.
    const std::string taken = GetParam() ? "took the screen back from "
                                         : "took the screen back from the desktop (direct)";
    const std::size_t takes = times_logged(taken);
    ASSERT_TRUE(focus_root(pointer_root));
    EXPECT_TRUE(eventually([&] { return on_top_at(*window, covered_x, covered_y); }, take_limit))
        << kiosk_log();
    EXPECT_TRUE(eventually([&] { return has_keyboard(*window); }, take_limit));
    EXPECT_TRUE(eventually([&] { return times_logged(taken) > takes; }, take_limit)) << kiosk_log();
  }
  EXPECT_TRUE(typed_key_reaches_page());
  EXPECT_TRUE(player->running());
}

// Openbox never stacks its windows above one it does not manage, and names no active window
// while such a window has the focus.
TEST_P(KioskFocusE2E, AnUnmanagedWindowThatTakesTheFocusIsPutBelowThePlayer) {
  std::optional<std::uint64_t> window = settled_player();
  ASSERT_TRUE(window) << kiosk_log();

  XClient intruder = XClient::unmanaged_over_screen("ZqUnmanaged", home.root());
  ASSERT_TRUE(intruder.window_id);
  EXPECT_TRUE(eventually(
      [&] { return logged("took the screen back from zq_x11_client (ZqUnmanaged)"); }, take_limit))
      << kiosk_log();
  EXPECT_TRUE(eventually([&] { return has_keyboard(*window); }, take_limit));
  EXPECT_TRUE(eventually([&] { return on_top_at(*window, covered_x, covered_y); }, take_limit));
  EXPECT_TRUE(is_mapped(*intruder.window_id));  // put below, not closed
  EXPECT_TRUE(eventually([&] { return typed_key_reaches_page(); }, take_limit));
  EXPECT_EQ(times_logged("could not take the screen back"), 0u) << kiosk_log();
}

// The X resource extension answers for an id range, not a window: once the window is gone and
// its client with it, the range names whichever client is given it next. (Without a manager the
// property is only another client's word, and counts for nothing.)
TEST_P(KioskFocusE2E, AStaleActiveWindowOfAWindowThatIsGoneBlamesNobody) {
  std::optional<std::uint64_t> window = settled_player();
  ASSERT_TRUE(window) << kiosk_log();

  // Panels, which no manager gives the focus to. The one that goes is not the first window of
  // its client, so that the first window of the next client given its range does not take its id.
  std::uint64_t gone = 0;
  {
    XClient first = XClient::second_dock(home.root());
    ASSERT_TRUE(first.window_id);
    gone = *first.window_id;
  }
  // A new client is given the lowest free range: the one left, once those below are taken.
  std::vector<XClient> heirs;
  auto range_passed_on = [&] {
    return !heirs.empty() && process_of_resource(gone) == heirs.back().process_id();
  };
  while (heirs.size() < 12 && !range_passed_on()) {
    heirs.push_back(XClient::dock(0, 700, 100, 20, home.root()));
    ASSERT_TRUE(heirs.back().window_id);
  }
  ASSERT_TRUE(range_passed_on()) << "no client was given the range of the window that is gone";
  ASSERT_FALSE(is_mapped(gone));

  const std::size_t mark = kiosk_log().size();
  ASSERT_TRUE(set_active_window_property(gone));
  std::this_thread::sleep_for(left_alone_for);
  EXPECT_EQ(log_after(mark), "");
  EXPECT_TRUE(has_keyboard(*window));
  EXPECT_TRUE(player->running());
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAWindowManager, KioskFocusE2E, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "openbox" : "bare";
                         });

}  // namespace
}  // namespace zq::test_support
