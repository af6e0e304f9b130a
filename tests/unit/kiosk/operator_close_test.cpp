/*
 * Drives the operator close through an app that records exit codes and a helper-thread starter
 * that stores thread bodies instead of running them. The tests check the order of effects: the
 * closed flag file is written first, then the taskbar and screen saver are given back and the app
 * is asked to exit with 0. If the flag cannot be recorded, nothing else happens. The screen saver
 * choice is traced through a registry.json in the fake desktop folder, and exit_after_grace runs
 * in a death test that reports the fake clock's total sleep.
 */
#include "kiosk/operator_close.h"

#include <cstdio>
#include <cstdlib>

#include "kiosk_fixture.h"
#include "page/helper_thread.h"
#include "page/process_failure.h"
#include "platform/environment.h"
#include "platform/session.h"
#include "state/closed_flag.h"
#include "support/fake_app.h"
#include "support/fake_clock.h"

namespace zq::kiosk {
namespace {

class ExitRecordingApp : public test_support::FakeApp {
 public:
  // Records the code instead of ending the process, so a test can check for exactly one exit with
  // 0.
  void exit(int code) override { exits.push_back(code); }
  std::vector<int> exits;
};

// A function-local static, so the plain function keep_grace_thread can reach it; SetUp empties it
// for each test.
std::vector<std::function<void()>>& grace_threads() {
  static std::vector<std::function<void()>> threads;
  return threads;
}
void keep_grace_thread(std::function<void()> body) {
  grace_threads().push_back(std::move(body));
}

class OperatorCloseTest : public KioskTest {
 protected:
  void SetUp() override {
    KioskTest::SetUp();
    grace_threads().clear();
    // Bodies are kept, not run, so no grace thread runs during a test; the tests only count them.
    page::set_helper_thread_starter(keep_grace_thread);
  }
  void TearDown() override { page::set_helper_thread_starter(nullptr); }
  // Writes ScreenSaveActive as a REG_SZ under the user's Control Panel\Desktop key; for "1" the
  // data field is "1".
  void stored_screen_saver(const std::string& value) {
    write_desktop("registry.json",
                  R"({"HKEY_CURRENT_USER\\Control Panel\\Desktop":{"ScreenSaveActive":)"
                  R"({"type":"REG_SZ","data":")" +
                      value + R"("}}})");
  }
  ExitRecordingApp app;
  test_support::FakeClock clock;
};

TEST_F(OperatorCloseTest, RecordsTheCloseFirstThenGivesTheDesktopBackAndExits) {
  clock.set_now_ms(1'700'000'000'123);
  fake_desktop.set_windows("10 Shell_TrayWnd hidden\n12 Shell_SecondaryTrayWnd hidden\n");
  fake_desktop.set_screen_saver(false);
  stored_screen_saver("1");
  ASSERT_TRUE(close_by_operator(app));

  // The close time comes from the fake clock; logonTime is added only when the session reports a
  // nonzero logon time, so the expectation holds with or without one.
  std::string expected = R"({"closedAt":1700000000123)";
  if (auto logon = platform::session_logon_time(); logon && *logon != 0)
    expected += ",\"logonTime\":" + std::to_string(*logon);
  expected += "}";
  EXPECT_EQ(test_support::read_bytes(*state::closed_flag_path()), expected);
  EXPECT_EQ(
      log_lines(),
      (std::vector<std::string>{"closed by the operator - supervision off until the next logon"}));
  EXPECT_TRUE(kiosk_closed());
  EXPECT_EQ(fake_desktop.windows_text(),
            "10 Shell_TrayWnd shown\n12 Shell_SecondaryTrayWnd shown\n");
  EXPECT_EQ(fake_desktop.screen_saver(), true);
  EXPECT_EQ(app.exits, (std::vector<int>{0}));
  // The close hands exactly one grace body to the starter.
  EXPECT_EQ(grace_threads().size(), 1u);
}

TEST_F(OperatorCloseTest, TheStoredSettingDecidesTheScreenSaverElseTheStartState) {
  struct Case {
    const char* stored;  // nullptr: no readable value
    std::uint32_t before;
    bool on;
  };
  // A readable stored value decides alone ("1" on, "0" off, whatever the start state). With none,
  // start state 2 turns it on while 1 or 0 leaves it off. "12345678" is unreadable, so start state
  // 2 turns it on.
  const Case cases[] = {{"1", 1, true},      {"0", 2, false},     {nullptr, 2, true},
                        {nullptr, 1, false}, {nullptr, 0, false}, {"12345678", 2, true}};
  for (const Case& c : cases) {
    // Each case reopens the kiosk and removes the registry file, so nothing carries over from the
    // case before.
    lock_kiosk_state()->closed = false;
    fake_desktop.set_screen_saver(false);
    std::filesystem::remove(desktop() / "registry.json");
    if (c.stored)
      stored_screen_saver(c.stored);  // eight characters do not fit the buffer: unreadable
    screen_saver_before.store(c.before);
    ASSERT_TRUE(close_by_operator(app));
    EXPECT_EQ(fake_desktop.screen_saver(), c.on)
        << (c.stored ? c.stored : "(none)") << " " << c.before;
  }
}

TEST_F(OperatorCloseTest, WithoutADataDirectoryNothingCloses) {
  fake_desktop.set_windows("10 Shell_TrayWnd hidden\n");
  // With neither variable set there is no config directory, so the close stops before touching the
  // taskbar, the exit or the grace thread.
  platform::unset_environment("XDG_CONFIG_HOME");
  platform::unset_environment("HOME");
  Status closed = close_by_operator(app);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "the close could not be recorded: no config directory");
  EXPECT_FALSE(kiosk_closed());
  EXPECT_EQ(fake_desktop.windows_text(), "10 Shell_TrayWnd hidden\n");
  EXPECT_TRUE(app.exits.empty());
  EXPECT_TRUE(grace_threads().empty());
}

TEST_F(OperatorCloseTest, CloseAppAnswersNullOrTheCloseError) {
  std::optional<shell::Answer> answer;
  shell::CommandCall call;
  call.command = "close_app";
  call.app = &app;
  call.responder = shell::Responder([&](shell::Answer given) { answer = std::move(given); });
  // The command answers through its responder, with null on success, and leaves the flag file
  // behind.
  close_app_command(call);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  EXPECT_TRUE(answer->value.is_null());
  EXPECT_TRUE(std::filesystem::exists(*state::closed_flag_path()));
}

// Global because the exit hook is a plain function; it is set inside the death-test child before
// exit_after_grace runs.
test_support::FakeClock* grace_clock = nullptr;
// Adds up every fake sleep, so the printed total shows the grace wait before the exit.
void report_exit(std::uint32_t code) {
  auto sleeps = grace_clock->sleeps();
  long long slept_ms = 0;
  for (auto sleep : sleeps)
    slept_ms += std::chrono::duration_cast<std::chrono::milliseconds>(sleep).count();
  std::fprintf(stderr, "exit %u after %lld ms\n", code, slept_ms);
}

TEST(ExitAfterGrace, EndsTheProcessWithZero) {
  // The block runs in a child process; the test passes only if that child exits with 0 and its
  // stderr matches the pattern, here a 5000 ms grace.
  EXPECT_EXIT(
      {
        test_support::FakeClock clock;
        grace_clock = &clock;
        page::set_exit_hook(report_exit);
        exit_after_grace();
      },
      ::testing::ExitedWithCode(0), "exit 0 after 5000 ms");
}

}  // namespace
}  // namespace zq::kiosk
