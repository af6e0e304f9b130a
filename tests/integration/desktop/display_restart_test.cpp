// A display server that goes away under a long-lived process (the supervisor outlives many an X
// server): the desktop calls answer "nothing" instead of ending the process, and the next server
// is reached again. The test runs X servers of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/desktop_windows.h"
#include "platform/environment.h"
#include "platform/foreground_window.h"
#include "platform/screen_saver.h"
#include "support/temp_home.h"

extern char** environ;

namespace zq::test_support {
namespace {

// An Xvfb of the test's own on a display number it picks itself, until the object goes.
class OwnServer {
 public:
  OwnServer() {
    int ends[2];
    if (::pipe(ends) != 0)
      return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string descriptor = std::to_string(ends[1]);
    std::vector<std::string> words = {"/usr/bin/Xvfb", "-displayfd", descriptor, "-nolisten",
                                      "tcp",           "-screen",    "0",        "640x480x24"};
    std::vector<char*> argv;
    for (std::string& word : words)
      argv.push_back(word.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
      pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    std::string number;
    char byte = 0;
    // The server writes its display number once it accepts connections.
    while (::read(ends[0], &byte, 1) == 1 && byte != '\n')
      number += byte;
    ::close(ends[0]);
    if (pid_ != 0 && !number.empty())
      display = ":" + number;
  }
  ~OwnServer() { stop(); }
  void stop() {
    if (pid_ == 0)
      return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
  }
  std::optional<std::string> display;

 private:
  pid_t pid_ = 0;
};

TEST(DisplayRestart, ADroppedConnectionGivesNothingAndTheNextServerIsReachedAgain) {
  // The screen saver's switch-off keeps what it found in the stand-in state folder.
  TempHome home;
  std::optional<std::string> saved = platform::read_environment_bytes("DISPLAY");
  {
    OwnServer first;
    ASSERT_TRUE(first.display);
    platform::set_environment("DISPLAY", *first.display);
    EXPECT_TRUE(platform::screen_saver_active().has_value());
    first.stop();
    // The process lives on; the desktop is simply not there.
    EXPECT_EQ(platform::screen_saver_active(), std::nullopt);
    EXPECT_EQ(platform::foreground_window(), std::nullopt);
    EXPECT_EQ(platform::find_window("Shell_TrayWnd"), std::nullopt);
    EXPECT_FALSE(platform::set_screen_saver_active(false));

    OwnServer second;
    ASSERT_TRUE(second.display);
    platform::set_environment("DISPLAY", *second.display);
    EXPECT_TRUE(platform::screen_saver_active().has_value());
    EXPECT_TRUE(platform::set_screen_saver_active(false));
    EXPECT_EQ(platform::screen_saver_active(), false);
  }
  if (saved) {
    platform::set_environment("DISPLAY", *saved);
  } else {
    platform::unset_environment("DISPLAY");
  }
}

}  // namespace
}  // namespace zq::test_support
