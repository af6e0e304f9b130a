#include "platform/session.h"
#include "state/closed_flag.h"
#include "supervisor_fixture.h"

namespace zq::test_support {
namespace {

class StandDown : public SupervisorFixture {};

TEST_F(StandDown, ACloseOfThisSessionStandsDownAndShowsTheTaskbarsOnce) {
  set_setting("CHECK_INTERVAL", 0);
  set_mode("beat");
  std::filesystem::create_directories(home_.standin_state_dir());
  write(home_.standin_state_dir() / "windows.txt",
        "65 Shell_TrayWnd hidden\n66 Shell_SecondaryTrayWnd hidden\n67 Notepad hidden\n");
  // The supervisor is a process of this session: the flag carries the same logon time (or,
  // where this machine gives none, is judged by its young age).
  write(home_.watchdog_dir() / "closed.json",
        state::serialize_closed_flag({state::now_ms(), platform::session_logon_time()}));
  start_supervisor();
  ASSERT_TRUE(wait_for_log("player closed by the operator - standing down until the next logon"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1'000));
  EXPECT_EQ(log_count("standing down until the next logon"), 1u);
  EXPECT_TRUE(player_starts().empty());
  Result<std::string> windows = platform::read_file(home_.standin_state_dir() / "windows.txt");
  ASSERT_TRUE(windows.ok());
  EXPECT_EQ(windows.value(),
            "65 Shell_TrayWnd shown\n66 Shell_SecondaryTrayWnd shown\n67 Notepad hidden\n");

  // The player's next start deletes the flag: supervising again.
  ASSERT_TRUE(platform::delete_file(home_.watchdog_dir() / "closed.json").ok());
  EXPECT_TRUE(wait_for_starts(1));
}

}  // namespace
}  // namespace zq::test_support
