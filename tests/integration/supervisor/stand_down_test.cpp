// The supervisor's stand-down on a real X display (Xvfb with openbox): the panels a crashed player
// left hidden are shown once, and nothing else is touched.
#include "e2e/player/x11_desktop.h"
#include "platform/desktop_windows.h"
#include "platform/session.h"
#include "state/closed_flag.h"
#include "supervisor_fixture.h"

namespace zq::test_support {
namespace {

class StandDown : public SupervisorFixture {};

TEST_F(StandDown, ACloseOfThisSessionStandsDownAndShowsTheTaskbarsOnce) {
  set_setting("CHECK_INTERVAL", 0);
  set_mode("beat");
  WindowManager window_manager;
  ASSERT_TRUE(window_manager.running());
  XClient bottom = XClient::dock(0, 680, 640, 40, home_.root());
  XClient top = XClient::dock(640, 0, 640, 40, home_.root());
  XClient own_choice = XClient::dock(0, 0, 640, 40, home_.root());
  XClient other = XClient::window("ZqOther", "other", false, home_.root());
  ASSERT_TRUE(bottom.window_id && top.window_id && own_choice.window_id && other.window_id);
  // Hidden as a player hides them, and one panel and one window their own programs took away.
  for (std::uint64_t panel : {*bottom.window_id, *top.window_id})
    ASSERT_TRUE(platform::show_window_async({panel}, false));
  ASSERT_TRUE(unmap_window(*own_choice.window_id));
  ASSERT_TRUE(unmap_window(*other.window_id));

  // The supervisor is a process of this session: the flag carries the same logon time (or,
  // where this machine gives none, is judged by its young age).
  write(home_.watchdog_dir() / "closed.json",
        state::serialize_closed_flag({state::now_ms(), platform::session_logon_time()}));
  start_supervisor();
  ASSERT_TRUE(wait_for_log("player closed by the operator - standing down until the next logon"));
  EXPECT_TRUE(eventually([&] { return is_mapped(*bottom.window_id) && is_mapped(*top.window_id); },
                         supervisor_wait))
      << window_report(*bottom.window_id) << "; " << window_report(*top.window_id);
  std::this_thread::sleep_for(std::chrono::milliseconds(1'000));
  EXPECT_EQ(log_count("standing down until the next logon"), 1u);
  EXPECT_TRUE(player_starts().empty());
  EXPECT_FALSE(is_mapped(*own_choice.window_id));
  EXPECT_FALSE(is_mapped(*other.window_id));

  // The player's next start deletes the flag: supervising again.
  ASSERT_TRUE(platform::delete_file(home_.watchdog_dir() / "closed.json").ok());
  EXPECT_TRUE(wait_for_starts(1));
}

}  // namespace
}  // namespace zq::test_support
