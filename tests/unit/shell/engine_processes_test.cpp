// The engine's processes end with the process that started them, however it ends, and the
// runtime folders of ended engines go at the next start. The test program stands in for the
// player: a forked child of it takes the player's part, with real processes below it, one of
// them stopped as a frozen renderer is.
#include "shell/webkit/engine_processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/temp_home.h"

extern char** environ;

namespace zq::shell::webkit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// --- runtime folders of ended engines ---------------------------------------------------------

TEST(EngineFolders, OnlyTheFoldersOfEndedEnginesGo) {
  test_support::TempHome home;
  const fs::path folder = home.runtime_dir() / ".flatpak";
  const fs::path elsewhere = home.tmp() / "elsewhere";
  fs::create_directories(elsewhere);
  struct Case {
    std::string name;
    bool folder;  // else a plain file
    bool goes;
  };
  const std::vector<Case> cases = {
      {"webkit-4001-4", true, true},          // its process is gone
      {"webkit-4001-12", true, true},         // another web process of the same engine
      {"webkit-4002-1", true, false},         // its process still runs
      {"webkit-4003-1", false, false},        // not a folder
      {"webkit-4004", true, false},           // not the engine's name
      {"webkit--1", true, false},             //
      {"webkit-4005-", true, false},          //
      {"webkit-4006-x", true, false},         //
      {"webkit-x-1", true, false},            //
      {"webkit-0-1", true, false},            //
      {"org.example.App-4007", true, false},  // a flatpak application's own
  };
  for (const Case& c : cases) {
    if (c.folder) {
      fs::create_directories(folder / c.name);
      std::ofstream(folder / c.name / "bwrapinfo.json") << "{}";
    } else {
      std::ofstream(folder / c.name) << "";
    }
  }
  // A link named as an engine's folder is never followed, nor removed.
  std::ofstream(elsewhere / "keep") << "";
  fs::create_directory_symlink(elsewhere, folder / "webkit-4008-1");

  std::set<std::uint64_t> asked;
  remove_folders_of_ended_engines(folder, [&](std::uint64_t pid) {
    asked.insert(pid);
    return pid == 4002;
  });
  for (const Case& c : cases)
    EXPECT_EQ(fs::exists(folder / c.name), !c.goes) << c.name;
  EXPECT_TRUE(fs::exists(elsewhere / "keep"));
  EXPECT_TRUE(fs::is_symlink(folder / "webkit-4008-1"));
  EXPECT_EQ(asked, (std::set<std::uint64_t>{4001, 4002}));

  // No folder at all is nothing to do.
  remove_folders_of_ended_engines(home.tmp() / "missing", [](std::uint64_t) { return false; });
}

TEST(EngineFolders, TheRuntimeFolderIsAskedAboutRealProcesses) {
  test_support::TempHome home;
  const fs::path folder = home.runtime_dir() / ".flatpak";
  // A process that has ended, and this one, which runs.
  const pid_t ended = fork();
  if (ended == 0)
    _exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  const fs::path gone = folder / ("webkit-" + std::to_string(ended) + "-1");
  const fs::path running = folder / ("webkit-" + std::to_string(getpid()) + "-1");
  fs::create_directories(gone);
  fs::create_directories(running);
  remove_runtime_folders_of_ended_engines();
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::exists(running));
}

// --- the engine's processes end with their starter ----------------------------------------------

struct ProcessState {
  char state = '?';
  pid_t group = 0;
};

std::optional<ProcessState> state_of(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream text;
  text << file.rdbuf();
  const std::string stat = text.str();
  const std::size_t close = stat.rfind(')');
  if (!file || close == std::string::npos)
    return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  ProcessState found;
  pid_t parent = 0;
  rest >> found.state >> parent >> found.group;
  return found;
}

// Gone, or ended and waiting to be collected.
bool ended(pid_t pid) {
  std::optional<ProcessState> state = state_of(pid);
  return !state || state->state == 'Z' || state->state == 'X';
}

pid_t spawn(const std::vector<std::string>& command, bool own_group) {
  std::vector<char*> argv;
  for (const std::string& part : command)
    argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (own_group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), environ) != 0)
    pid = -1;
  posix_spawnattr_destroy(&attributes);
  return pid;
}

// A forked child of the test in the player's part: it has the engine's processes end with it,
// then starts what the engine would (a sandbox parent with a renderer below it, which it stops)
// and, in a group of its own, what a restart would (its successor), and tells their ids.
struct Player {
  pid_t pid = 0;
  pid_t sandbox = 0;   // the renderer's parent, as the sandbox's parents are
  pid_t renderer = 0;  // stopped
  pid_t successor = 0;
  pid_t watcher = 0;
};

Player start_player(bool leads_a_group_already) {
  int report[2];
  if (pipe(report) != 0)
    std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    if (leads_a_group_already)
      setpgid(0, 0);
    end_engine_processes_with_this_process();
    const pid_t ids[2] = {
        spawn({"/bin/sh", "-c", "sleep 300 & kill -STOP $!; exec sleep 301"}, false),
        spawn({"/bin/sleep", "302"}, true),
    };
    (void)write(report[1], ids, sizeof ids);
    for (;;)
      pause();
  }
  close(report[1]);
  Player player;
  player.pid = pid;
  pid_t ids[2] = {0, 0};
  if (read(report[0], ids, sizeof ids) != sizeof ids)
    std::abort();
  close(report[0]);
  player.sandbox = ids[0];
  player.successor = ids[1];
  return player;
}

// The child processes of `parent` (from its threads' lists).
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> children;
  std::ifstream file("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                     "/children");
  for (pid_t child; file >> child;)
    children.push_back(child);
  return children;
}

std::string comm_of(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(file, name);
  return name;
}

class EngineProcesses : public ::testing::Test {
 protected:
  // Orphans come to the test, which collects them, rather than to a system init that might not.
  EngineProcesses() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~EngineProcesses() override {
    for (pid_t pid : started)
      if (pid > 0 && !ended(pid))
        kill(pid, SIGKILL);
    collect();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  static void collect() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
  bool all_ended(const std::vector<pid_t>& pids) {
    return test_support::eventually(
        [&] {
          collect();
          for (pid_t pid : pids)
            if (!ended(pid))
              return false;
          return true;
        },
        10s);
  }

  // Fills in the watcher and the renderer once the player's processes have come up.
  void find_the_rest(Player& player) {
    ASSERT_TRUE(test_support::eventually([&] {
      for (pid_t child : children_of(player.pid))
        if (comm_of(child) == "engine-watcher")
          player.watcher = child;
      std::vector<pid_t> below = children_of(player.sandbox);
      if (below.size() == 1 && state_of(below[0]) && state_of(below[0])->state == 'T')
        player.renderer = below[0];
      return player.watcher != 0 && player.renderer != 0;
    })) << "the watcher or the stopped renderer did not come up";
    started = {player.pid, player.sandbox, player.renderer, player.successor, player.watcher};
  }

  void kill_and_expect_all_but_the_successor_ended(const Player& player) {
    ASSERT_EQ(kill(player.pid, SIGKILL), 0);
    EXPECT_TRUE(all_ended({player.pid, player.sandbox, player.renderer, player.watcher}));
    // What was started in a group of its own, as the player a restart starts, runs on.
    EXPECT_FALSE(ended(player.successor));
  }

  std::vector<pid_t> started;
};

TEST_F(EngineProcesses, AKilledPlayerTakesItsStoppedRendererAndTheWatcherAlong) {
  Player player = start_player(false);
  find_the_rest(player);
  // The player leads its own group now; the watcher stays in the job it was started in.
  EXPECT_EQ(state_of(player.pid)->group, player.pid);
  EXPECT_EQ(state_of(player.renderer)->group, player.pid);
  EXPECT_EQ(state_of(player.watcher)->group, getpgrp());

  kill_and_expect_all_but_the_successor_ended(player);
}

TEST_F(EngineProcesses, APlayerLeadingItsGroupAlreadyHasAWatcherOutsideIt) {
  Player player = start_player(true);
  find_the_rest(player);
  EXPECT_NE(state_of(player.watcher)->group, player.pid);
  kill_and_expect_all_but_the_successor_ended(player);
}

TEST_F(EngineProcesses, AnInterruptForTheJobReachesThePlayerAndItsEngine) {
  Player player = start_player(false);
  find_the_rest(player);
  // As a terminal's Ctrl+C reaches the job the player was started in, and with it the watcher.
  ASSERT_EQ(kill(player.watcher, SIGINT), 0);
  EXPECT_TRUE(all_ended({player.pid, player.sandbox, player.renderer, player.watcher}));
}

}  // namespace
}  // namespace zq::shell::webkit
