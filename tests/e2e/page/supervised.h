// The real supervisor beside the real player, as a signage PC runs them: the supervisor, a child
// of the test, starts the test's player copy itself and watches it with the settings the test
// gives. The supervisor and every player it or a restart started end with the test. Used from the
// test's own thread, in a test that has its own home.
#pragma once

#include <cstdlib>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "e2e_support.h"

namespace zq::test_support {

class SupervisedPlayer {
 public:
  // `settings`: the supervisor's timings, by the middle of their variable's name
  // (ZANDRELQUOVE_WATCHDOG_<name>_SECS), in whole seconds.
  SupervisedPlayer(const TempHome& home, std::vector<std::pair<std::string, int>> settings)
      : watchdog_dir_(home.watchdog_dir()), program_(std::getenv("ZQ_E2E_PLAYER")) {
    variables_.push_back("ZANDRELQUOVE_WATCHDOG_PLAYER_EXE");
    ::setenv(variables_.back().c_str(), program_.c_str(), 1);
    for (const auto& [name, seconds] : settings) {
      variables_.push_back("ZANDRELQUOVE_WATCHDOG_" + name + "_SECS");
      ::setenv(variables_.back().c_str(), std::to_string(seconds).c_str(), 1);
    }
    supervisor_ = std::make_unique<PlayerProcess>(std::getenv("ZQ_E2E_WATCHDOG"));
  }
  ~SupervisedPlayer() {
    // The supervisor first, so that it starts nothing more; its own players go with it.
    supervisor_.reset();
    for (pid_t pid : players())
      if (runs_the_player(pid))
        ::kill(pid, SIGKILL);
    for (const std::string& variable : variables_)
      ::unsetenv(variable.c_str());
  }
  SupervisedPlayer(const SupervisedPlayer&) = delete;
  SupervisedPlayer& operator=(const SupervisedPlayer&) = delete;

  std::string log() const { return read_text(watchdog_dir_ / "watchdog.log").value_or(""); }
  std::size_t logged_count(const std::string& message) const {
    const std::string text = log();
    std::size_t count = 0;
    for (std::size_t at = text.find(message); at != std::string::npos;
         at = text.find(message, at + 1))
      ++count;
    return count;
  }
  bool logged(const std::string& message) const { return logged_count(message) > 0; }

  // The players the supervisor started, oldest first.
  std::vector<pid_t> spawned() const {
    std::vector<pid_t> pids;
    static const std::regex line("spawned player pid=([0-9]+) \\(");
    const std::string text = log();
    for (auto found = std::sregex_iterator(text.begin(), text.end(), line);
         found != std::sregex_iterator(); ++found) {
      pids.push_back(static_cast<pid_t>(std::stol((*found)[1].str())));
    }
    return pids;
  }
  // The player that recorded itself last (in `player.json`).
  std::optional<pid_t> recorded() const {
    std::optional<std::string> text = read_text(watchdog_dir_ / "player.json");
    static const std::regex pid("\"pid\": ([0-9]+)");
    std::smatch found;
    if (!text || !std::regex_search(*text, found, pid))
      return std::nullopt;
    return static_cast<pid_t>(std::stol(found[1].str()));
  }
  // Whether the process runs this test's player program (a process id can be reused).
  bool runs_the_player(pid_t pid) const {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return !error && exe == program_ && !process_ended(pid);
  }

 private:
  std::vector<pid_t> players() const {
    std::vector<pid_t> pids = spawned();
    if (std::optional<pid_t> last = recorded())
      pids.push_back(*last);
    return pids;
  }

  std::filesystem::path watchdog_dir_;
  std::filesystem::path program_;
  std::vector<std::string> variables_;
  std::unique_ptr<PlayerProcess> supervisor_;
};

}  // namespace zq::test_support
