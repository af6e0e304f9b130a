/*
 * Tests the screen holder loop and its helpers against FakeScreen, a scripted ScreenHost, and
 * ClosingClock, a fake clock that can close the kiosk. find_screen_taker names whoever took the
 * screen, or returns nullopt while the player still holds it. take_screen tries a direct
 * foreground call, then an Alt tap, then input attachment, and reports the method that stuck or
 * "refused". hold_screen loops until the kiosk state is closed. Each run ends either after a count
 * of is_minimised calls (run_passes) or after a count of sleeps (run_sleeps), both over a
 * focus-lost channel whose sender is already gone.
 */
#include "kiosk/screen_holder.h"

#include <functional>
#include <mutex>

#include "kiosk_fixture.h"
#include "state/clock.h"
#include "state/updater_state.h"
#include "support/fake_clock.h"

namespace zq::kiosk {
namespace {

using namespace std::chrono_literals;

// Handle of the player window; other_program uses 900, so the two never match.
constexpr std::uint64_t player = 500;
// The fake reports this as its own process id, and put_player_in_front gives the front window this
// id.
constexpr std::uint32_t own_pid = 4000;

// 0x2000 equals what own_integrity_level reports; the tests pass 0x3000 for a window they call
// elevated.
platform::ForegroundWindow other_program(std::uint32_t integrity = 0x2000) {
  platform::ForegroundWindow window;
  window.handle = 900;
  window.process_id = 4321;
  window.thread_id = 77;
  window.integrity_level = integrity;
  window.class_name = "Notepad";
  window.executable_path = "C:\\Windows\\System32\\notepad.exe";
  return window;
}

// A scripted desktop: who is in front, which foreground request sticks, what was called.
class FakeScreen : public ScreenHost {
 public:
  void keep_display_awake() override { calls.push_back("awake"); }
  // Each call counts as one look; on_look lets a test act at that moment, for example to close the
  // kiosk.
  bool is_minimised(std::uint64_t) override {
    if (on_look)
      on_look();
    return minimised;
  }
  bool is_visible(std::uint64_t) override { return shown; }
  void restore(std::uint64_t) override {
    calls.push_back("restore");
    minimised = false;
  }
  std::optional<ScreenRect> window_rect(std::uint64_t) override { return placed; }
  std::optional<ScreenRect> monitor_rect(std::uint64_t) override { return monitor; }
  void place_topmost(std::uint64_t, const ScreenRect& rect) override {
    calls.push_back("place");
    shown = true;
    placed = rect;
    if (on_place)
      on_place();
  }
  std::optional<platform::ForegroundWindow> foreground() override { return front; }
  void set_foreground(std::uint64_t window) override {
    calls.push_back("foreground");
    // With sticks_after_alt a request sticks only once Alt was tapped; otherwise
    // sticks_when_attached decides while input is attached and sticks_direct decides when it is
    // not.
    if (sticks_after_alt ? alt_tapped : (attached ? sticks_when_attached : sticks_direct))
      put_player_in_front(window);
  }
  void bring_to_top(std::uint64_t) override { calls.push_back("top"); }
  // Always reports success and keeps the attach state that set_foreground reads.
  bool attach_input(std::uint32_t thread, bool attach) override {
    calls.push_back(std::string(attach ? "attach " : "detach ") + std::to_string(thread));
    attached = attach;
    return true;
  }
  // take_screen is expected to refuse attaching to a front window on this thread, and on thread 0.
  std::uint32_t current_thread_id() override { return 1; }
  std::uint32_t current_process_id() override { return own_pid; }
  std::optional<std::uint32_t> own_integrity_level() override { return 0x2000; }
  bool key_held(std::uint8_t key) override { return held_key && *held_key == key; }
  void tap_key(std::uint8_t key) override {
    calls.push_back("tap " + std::to_string(key));
    if (key == key_alt)
      alt_tapped = true;
  }

  void put_player_in_front(std::uint64_t window) {
    platform::ForegroundWindow ours;
    ours.handle = window;
    ours.process_id = own_pid;
    front = ours;
  }

  bool minimised = false;
  bool shown = true;
  // Starts equal to monitor, so the player covers its monitor and no resize is seen until a test
  // changes one of them.
  std::optional<ScreenRect> placed = ScreenRect{0, 0, 1280, 720};
  std::optional<ScreenRect> monitor = ScreenRect{0, 0, 1280, 720};
  std::optional<platform::ForegroundWindow> front;
  bool sticks_direct = true;
  bool sticks_after_alt = false;
  bool sticks_when_attached = false;
  bool alt_tapped = false;
  bool attached = false;
  std::optional<std::uint8_t> held_key;
  std::function<void()> on_look;
  std::function<void()> on_place;
  std::vector<std::string> calls;
};

// Closes the kiosk after its `close_after`-th sleep, so that loops that never look at the
// screen end at a known pass.
class ClosingClock : public test_support::FakeClock {
 public:
  // Closes the kiosk on the close_after-th sleep; slept counts from 1, so -1 never matches and the
  // clock does not close outside run_sleeps.
  void sleep_for(platform::Duration duration) override {
    FakeClock::sleep_for(duration);
    if (++slept == close_after)
      lock_kiosk_state()->closed = true;
  }
  std::atomic<int> close_after{-1};
  std::atomic<int> slept{0};
};

class ScreenHolderTest : public KioskTest {
 protected:
  void run_sleeps(FakeScreen& screen, int sleeps) {
    clock.slept.store(0);
    clock.close_after.store(sleeps);
    // The sender is dropped at once, so the receiver sees a closed channel from the start.
    auto [sender, receiver] = make_focus_lost_channel();
    { FocusLostSender gone = std::move(sender); }
    hold_screen(screen, player, std::move(receiver));
    // Disarms the count, so later sleeps in the same test cannot close the kiosk.
    clock.close_after.store(-1);
  }
  // Runs the loop over a closed channel (each pass waits 2 s on the fake clock) until
  // `is_minimised` has been asked `looks` times, then closes the kiosk.
  void run_passes(FakeScreen& screen, int looks, std::function<void(int)> each_look = {}) {
    int seen = 0;
    screen.on_look = [&] {
      ++seen;
      if (each_look)
        each_look(seen);
      // Closing on the last look makes hold_screen end when it next checks the closed flag.
      if (seen >= looks)
        lock_kiosk_state()->closed = true;
    };
    auto [sender, receiver] = make_focus_lost_channel();
    { FocusLostSender gone = std::move(sender); }
    hold_screen(screen, player, std::move(receiver));
  }
  ClosingClock clock;
};

TEST_F(ScreenHolderTest, DescribesWhoTookTheScreen) {
  FakeScreen screen;
  // Nothing in front: the keys go to nobody, so the player is not holding the screen.
  EXPECT_EQ(find_screen_taker(screen, player), "the desktop");
  screen.placed = ScreenRect{100, 80, 740, 440};  // moved while nothing is in front
  EXPECT_EQ(find_screen_taker(screen, player), "a resize");
  screen.placed.reset();
  EXPECT_EQ(find_screen_taker(screen, player), "the desktop");
  // With the window over its monitor again, a foreign front window is named by its executable's
  // file name and its class.
  screen.placed = screen.monitor;
  screen.front = other_program();
  EXPECT_EQ(find_screen_taker(screen, player), "notepad.exe (Notepad)");
  screen.front->class_name = "Note\xffpad";  // texts of the desktop are not always UTF-8
  screen.front->executable_path = "/opt/bad\xc3name";
  // Invalid bytes become U+FFFD (EF BF BD), and only the part after the last '/' of the path is
  // kept.
  EXPECT_EQ(find_screen_taker(screen, player), "bad\xef\xbf\xbdname (Note\xef\xbf\xbdpad)");
  screen.front->class_name = "Notepad";
  screen.front->executable_path.reset();
  // Without an executable path, the name falls back to the process id.
  EXPECT_EQ(find_screen_taker(screen, player), "pid 4321 (Notepad)");
  screen.front = other_program(0x3000);  // elevated
  // A front window at a higher integrity level than ours, or at an unknown level, is not reported.
  EXPECT_EQ(find_screen_taker(screen, player), std::nullopt);
  screen.front->integrity_level.reset();
  EXPECT_EQ(find_screen_taker(screen, player), std::nullopt);
  screen.front = other_program();
  screen.front->root_owner = player;  // a window owned by the player counts as ours
  EXPECT_EQ(find_screen_taker(screen, player), std::nullopt);
  screen.put_player_in_front(player);
  // With the player in front, a rect 10 px off its monitor is a resize; with no rect at all,
  // nothing is reported.
  screen.placed = ScreenRect{10, 0, 1280, 720};
  EXPECT_EQ(find_screen_taker(screen, player), "a resize");
  screen.placed.reset();
  EXPECT_EQ(find_screen_taker(screen, player), std::nullopt);
  screen.shown = false;  // hidden by another program, the player still named in front
  EXPECT_EQ(find_screen_taker(screen, player), "a minimize");
  screen.shown = true;
  screen.minimised = true;
  EXPECT_EQ(find_screen_taker(screen, player), "a minimize");
}

TEST_F(ScreenHolderTest, TakesWithEverStrongerCalls) {
  struct Case {
    bool direct, after_alt, attached;
    std::uint32_t thread;
    const char* method;
  };
  // Each case lets one method stick: direct, after an Alt tap, or while attached to front thread
  // 77. With none, or with the front on thread 0 or on our own thread 1, the result is "refused".
  const Case cases[] = {{true, false, false, 77, "direct"}, {false, true, false, 77, "alt"},
                        {false, false, true, 77, "attach"}, {false, false, false, 77, "refused"},
                        {false, false, true, 0, "refused"}, {false, false, true, 1, "refused"}};
  for (const Case& c : cases) {
    FakeScreen screen;
    screen.front = other_program();
    screen.front->thread_id = c.thread;
    screen.sticks_direct = c.direct;
    screen.sticks_after_alt = c.after_alt;
    screen.sticks_when_attached = c.attached;
    EXPECT_EQ(take_screen(screen, player), c.method) << c.method << " thread " << c.thread;
    // After an attach take, the last call detaches from the front thread again.
    if (std::string(c.method) == "attach") {
      EXPECT_EQ(screen.calls.back(), "detach 77");
    }
  }
}

TEST_F(ScreenHolderTest, RestoresAMinimiseAndTapsEscOverASystemSurfaceFirst) {
  FakeScreen screen;
  screen.minimised = true;
  screen.placed = ScreenRect{0, 0, 200, 100};
  screen.front = other_program();
  screen.front->class_name = "Windows.UI.Core.CoreWindow";
  EXPECT_EQ(take_screen(screen, player), "direct");
  // Traced order: restore the minimised window, lay it over the monitor, tap key 27 (Esc, as the
  // test name says) because the front is a CoreWindow, then request the foreground.
  EXPECT_EQ(screen.calls, (std::vector<std::string>{"restore", "place", "tap 27", "foreground"}));
  EXPECT_EQ(screen.placed, screen.monitor);
  // The last sleep of this take is 200 ms.
  EXPECT_EQ(clock.sleeps().back(), platform::Duration(200ms));
}

TEST_F(ScreenHolderTest, AHiddenWindowIsShownAgainByLayingItOverItsMonitor) {
  FakeScreen screen;
  screen.put_player_in_front(player);
  screen.shown = false;
  EXPECT_EQ(take_screen(screen, player), "direct");
  // Hidden but not minimised, the window needs no restore: laying it over its monitor shows it
  // again.
  EXPECT_EQ(screen.calls, (std::vector<std::string>{"place", "foreground"}));
  EXPECT_TRUE(screen.shown);
  EXPECT_EQ(find_screen_taker(screen, player), std::nullopt);
}

// The monitor is asked after on every pass: a screen changed under the player is followed at the
// next pass, as a resize.
TEST_F(ScreenHolderTest, AChangedScreenIsCoveredAgainAtTheNextPass) {
  FakeScreen screen;
  screen.put_player_in_front(player);
  // The monitor shrinks at the second look; the player ends up laid over the new rect, and the
  // single log line calls it a resize.
  run_passes(screen, 4, [&](int look) {
    if (look == 2)
      screen.monitor = ScreenRect{0, 0, 1024, 600};
  });
  EXPECT_EQ(screen.placed, (ScreenRect{0, 0, 1024, 600}));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"took the screen back from a resize (direct)"}));
}

TEST_F(ScreenHolderTest, NeitherMovesNorFrontsWhileTheQuestionIsOpen) {
  FakeScreen screen;
  screen.front = other_program();
  // With the close question open, take_screen refuses before making any call to the screen.
  close_dialog_open.store(true);
  EXPECT_EQ(take_screen(screen, player), "refused");
  EXPECT_EQ(screen.calls, std::vector<std::string>{});
  // Nor when the question comes up while the window is being laid out.
  close_dialog_open.store(false);
  // The question opens during place, so the take stops after laying out and before the foreground
  // request.
  screen.on_place = [] { close_dialog_open.store(true); };
  EXPECT_EQ(take_screen(screen, player), "refused");
  EXPECT_EQ(screen.calls, std::vector<std::string>{"place"});

  fake_desktop.set_windows("10 Shell_TrayWnd shown\n");
  screen.calls.clear();
  int looks = 0;
  screen.on_look = [&] { ++looks; };
  // With the question still open, three sleeps pass without a look at the window or a hide of the
  // shown taskbar.
  run_sleeps(screen, 3);
  EXPECT_EQ(looks, 0);
  EXPECT_EQ(fake_desktop.windows_text(), "10 Shell_TrayWnd shown\n");
}

TEST_F(ScreenHolderTest, TakesTheScreenBackAndLogsTheOutcome) {
  fake_desktop.set_windows("10 Shell_TrayWnd shown\n");
  FakeScreen screen;
  screen.front = other_program();
  run_passes(screen, 3);
  // The loop keeps the display awake before anything else, and the run also hides the shown
  // taskbar.
  EXPECT_EQ(screen.calls.front(), "awake");
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"took the screen back from notepad.exe (Notepad) (direct)"}));
  EXPECT_EQ(fake_desktop.windows_text(), "10 Shell_TrayWnd hidden\n");

  FakeScreen stubborn;
  stubborn.front = other_program();
  stubborn.sticks_direct = false;
  // No direct stick and front thread 0 make every method fail, so the run logs a refusal.
  stubborn.front->thread_id = 0;
  // The first run left the kiosk closed; it is reopened before the second loop.
  lock_kiosk_state()->closed = false;
  run_passes(stubborn, 2);
  EXPECT_EQ(log_lines().back(),
            "could not take the screen back from notepad.exe (Notepad) (refused)");
}

TEST_F(ScreenHolderTest, BacksOffAfterFiveTakesInThirtySecondsThenCountsAfresh) {
  FakeScreen screen;
  screen.front = other_program();
  screen.sticks_direct = false;
  screen.front->thread_id = 0;
  // Each take looks three times (before, during, after) and takes 2.4 s. Five takes, the
  // back-off pass, then five takes again, the last of which closes the kiosk.
  run_passes(screen, 31);
  std::vector<std::string> lines = log_lines();
  // Traced: five takes use 15 looks, the back-off pass one more, and five more takes 15, making
  // 31.
  std::vector<std::string> expected(5,
                                    "could not take the screen back from notepad.exe "
                                    "(Notepad) (refused)");
  expected.push_back("notepad.exe (Notepad) keeps taking the screen - backing off 30s");
  for (int i = 0; i < 5; ++i)
    expected.push_back(expected.front());
  EXPECT_EQ(lines, expected);
  auto sleeps = clock.sleeps();
  // Exactly one 30 s back-off; five takes at 2.4 s each fit well inside 30 s, yet the second five
  // bring no second back-off, so counting restarts after it.
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), platform::Duration(30s)), 1);
}

TEST_F(ScreenHolderTest, AnUpdateUnderSixMinutesOldStopsHidingAndTaking) {
  // Writes an updating.json whose start lies age_ms before now; a negative age puts the start in
  // the future.
  auto write_sentinel = [&](std::int64_t age_ms) {
    auto folder = state::ensure_updates_dir();
    ASSERT_TRUE(folder.ok());
    state::UpdatingSentinel sentinel;
    sentinel.started_at_ms =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(state::now_ms()) - age_ms);
    sentinel.version = "0.3.0";
    std::ofstream(folder.value() / "updating.json") << state::serialize_updating_sentinel(sentinel);
  };
  struct Case {
    std::int64_t age_ms;
    bool quiet;
  };
  // The age is judged at the next pass, 2 s after the sentinel is written.
  const Case cases[] = {{300'000, true}, {-600'000, true}, {358'000, false}, {360'000, false}};
  for (const Case& c : cases) {
    lock_kiosk_state()->closed = false;
    fake_desktop.set_windows("10 Shell_TrayWnd shown\n");
    write_sentinel(c.age_ms);
    FakeScreen screen;
    screen.front = other_program();
    int looks = 0;
    screen.on_look = [&] { ++looks; };
    run_sleeps(screen, 2);
    // Quiet means no look at the window and the taskbar still shown.
    EXPECT_EQ(looks == 0, c.quiet) << c.age_ms;
    EXPECT_EQ(fake_desktop.windows_text() == "10 Shell_TrayWnd shown\n", c.quiet) << c.age_ms;
  }
  // A sentinel that is not JSON is no sentinel.
  lock_kiosk_state()->closed = false;
  // The folder exists from ensure_updates_dir above; a file that does not parse leaves the loop
  // taking as usual.
  std::ofstream(state::updates_dir().value() / "updating.json") << "{not json";
  FakeScreen screen;
  screen.front = other_program();
  run_passes(screen, 1);
  EXPECT_TRUE(logged("took the screen back"));
}

TEST_F(ScreenHolderTest, AHeldModifierPutsTheTakeOffUntilItIsReleased) {
  // Alt, Control, Shift and both Windows keys are each tried alone.
  for (std::uint8_t key : {key_alt, key_control, key_shift, key_left_windows, key_right_windows}) {
    lock_kiosk_state()->closed = false;
    FakeScreen screen;
    screen.front = other_program();
    screen.held_key = key;
    // The key is released at the second look; exactly one foreground request follows in the whole
    // run.
    run_passes(screen, 3, [&](int look) {
      if (look == 2)
        screen.held_key.reset();
    });
    auto takes = std::count(screen.calls.begin(), screen.calls.end(), "foreground");
    EXPECT_EQ(takes, 1) << int(key);
  }
}

TEST_F(ScreenHolderTest, EndsAtTheFirstPassAfterTheClose) {
  // Closed before the loop starts and with a notice pending, the loop only keeps the display awake
  // and ends without a look or a hide.
  lock_kiosk_state()->closed = true;
  fake_desktop.set_windows("10 Shell_TrayWnd shown\n");
  FakeScreen screen;
  screen.front = other_program();
  auto [sender, receiver] = make_focus_lost_channel();
  sender.send();
  hold_screen(screen, player, std::move(receiver));
  EXPECT_EQ(screen.calls, (std::vector<std::string>{"awake"}));
  EXPECT_EQ(fake_desktop.windows_text(), "10 Shell_TrayWnd shown\n");
}

}  // namespace
}  // namespace zq::kiosk
