// What the supervisor's integration tests share: a fresh home, the fake player's control
// folder, starting the real supervisor with short settings, waiting on its log, and ending
// every process a test started, also when the test fails.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bin/player_control.h"
#include "integration/supervisor/file_reading.h"
#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/tools.h"
#include "state/atomic_file.h"
#include "state/clock.h"
#include "state/text.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace zq::test_support {

// The supervisor's decisions come within a few of its one-second ticks.
inline constexpr std::chrono::seconds supervisor_wait{10};

class SupervisorFixture : public ::testing::Test {
 protected:
  SupervisorFixture() : control_(home_.root() / "control") {
    std::filesystem::create_directories(control_);
    std::filesystem::create_directories(home_.watchdog_dir());
    platform::set_environment("ZQ_FAKE_PLAYER_CONTROL", control_.string());
    platform::set_environment("ZANDRELQUOVE_WATCHDOG_PLAYER_EXE", ZQ_FAKE_PLAYER);
  }

  ~SupervisorFixture() override {
    for (platform::ChildProcess& supervisor : supervisors_) {
      (void)supervisor.terminate(1);
      (void)supervisor.wait();
    }
    for (std::uint32_t pid : extra_supervisor_pids_)
      end_if_named(pid, "zandrelquove-watchdog");
    // A player spawned just before its supervisor was ended may not have recorded its start
    // yet; the supervisor's log line names it either way.
    std::vector<std::uint32_t> players = player_starts();
    const std::string text = log();
    const std::string spawned = "spawned player pid=";
    for (std::size_t at = text.find(spawned); at != std::string::npos;
         at = text.find(spawned, at + 1)) {
      players.push_back(static_cast<std::uint32_t>(std::stoul(text.substr(at + spawned.size()))));
    }
    for (std::uint32_t pid : players)
      end_if_named(pid, "zq_fake_player");
    for (const char* name :
         {"ZQ_FAKE_PLAYER_CONTROL", "ZANDRELQUOVE_WATCHDOG_PLAYER_EXE",
          "ZANDRELQUOVE_WATCHDOG_CHECK_INTERVAL_SECS", "ZANDRELQUOVE_WATCHDOG_HANG_TIMEOUT_SECS",
          "ZANDRELQUOVE_WATCHDOG_STARTUP_GRACE_SECS", "ZANDRELQUOVE_WATCHDOG_UPDATE_GRACE_SECS",
          "ZANDRELQUOVE_WATCHDOG_UPDATE_HANG_CAP_SECS"}) {
      platform::unset_environment(name);
    }
  }

  // Only a process that still runs under the expected name is ended: a process id of a test's
  // player may since have been reused by someone else's process.
  static void end_if_named(std::uint32_t pid, const std::string& image_name) {
    if (bin::process_alive(image_name, pid)) {
      (void)platform::run_tool_captured("taskkill", {"/F", "/PID", std::to_string(pid)});
    }
  }

  void set_setting(const std::string& suffix, std::uint64_t seconds) {
    platform::set_environment("ZANDRELQUOVE_WATCHDOG_" + suffix + "_SECS", std::to_string(seconds));
  }

  void set_mode(const std::string& mode) { write(control_ / "mode", mode); }
  void command(std::uint32_t pid, const std::string& text) {
    write(control_ / ("command-" + std::to_string(pid)), text);
  }
  static void write(const std::filesystem::path& path, const std::string& text) {
    ASSERT_TRUE(state::write_atomic(path, text).ok());
  }

  // Starts the real supervisor with this test's environment and keeps it to end it later.
  std::uint32_t start_supervisor() {
    platform::ProgramStart start;
    start.program = ZQ_WATCHDOG_EXE;
    Result<platform::ChildProcess> child = platform::start_program(start);
    if (!child.ok())
      ADD_FAILURE() << child.error();
    supervisors_.push_back(std::move(child.value()));
    return supervisors_.back().process_id();
  }
  platform::ChildProcess& supervisor(std::size_t index = 0) { return supervisors_.at(index); }

  std::string log() const { return text_or_empty(home_.watchdog_dir() / "watchdog.log"); }
  std::size_t log_count(const std::string& message) const { return occurrences(log(), message); }
  bool wait_for_log(const std::string& message, std::size_t count = 1,
                    std::chrono::milliseconds timeout = supervisor_wait) {
    return eventually([&] { return log_count(message) >= count; }, timeout);
  }

  // The process ids of the fake players started so far, in order.
  std::vector<std::uint32_t> player_starts() const { return pids_in(control_ / "starts.txt"); }
  bool wait_for_starts(std::size_t count, std::chrono::milliseconds timeout = supervisor_wait) {
    return eventually([&] { return player_starts().size() >= count; }, timeout);
  }

  std::uint64_t recoveries() const {
    Result<std::string> text = platform::read_file(home_.watchdog_dir() / "recoveries.txt");
    if (!text.ok())
      return 0;
    return state::parse_decimal_u64(state::trim_white_space(text.value())).value_or(0);
  }
  std::string last_crash() const {
    Result<std::string> text = platform::read_file(home_.watchdog_dir() / "last-crash.json");
    return text.ok() ? text.value() : std::string();
  }

  TempHome home_;
  std::filesystem::path control_;
  std::deque<platform::ChildProcess> supervisors_;
  std::vector<std::uint32_t> extra_supervisor_pids_;
};

}  // namespace zq::test_support
