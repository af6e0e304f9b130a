// What the kiosk unit tests share: a fresh home per test, a fake desktop of taskbar windows and
// a screen saver in place of the platform's, the stand-in state files, the kiosk log's lines,
// and the process-wide kiosk cells put back to their start values.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kiosk/escape_hotkey.h"
#include "kiosk/lock_down.h"
#include "platform/files.h"
#include "state/paths.h"
#include "support/temp_home.h"

namespace zq::kiosk {

// Top-level windows by class, in a fixed order, and the session's screen saver; any thread.
class FakeDesktop : public LockDownDesktop {
 public:
  // One window a line: "<handle> <class> shown|hidden".
  void set_windows(const std::string& text) {
    // Each call replaces the whole list; parsing stops at the first line lacking a number, a class
    // and a state word, and any state but "shown" means hidden.
    std::lock_guard lock(mutex_);
    windows_.clear();
    std::istringstream lines(text);
    Window window;
    std::string state;
    while (lines >> window.handle >> window.class_name >> state) {
      window.shown = state == "shown";
      windows_.push_back(window);
    }
  }
  // Written back in the line format set_windows reads, so a test can compare the whole desktop as
  // text.
  std::string windows_text() {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const Window& window : windows_) {
      text += std::to_string(window.handle) + " " + window.class_name + " " +
              (window.shown ? "shown" : "hidden") + "\n";
    }
    return text;
  }
  // Counts only requests whose handle was found.
  std::size_t show_requests() {
    std::lock_guard lock(mutex_);
    return show_requests_;
  }
  // Nothing: the question cannot be asked.
  void set_screen_saver(std::optional<bool> active) {
    std::lock_guard lock(mutex_);
    screen_saver_ = active;
  }
  std::optional<bool> screen_saver() {
    std::lock_guard lock(mutex_);
    return screen_saver_;
  }

  // When after is set, windows up to and including it are skipped and the next one of the class is
  // returned; if after is not in the list, nothing is found.
  std::optional<platform::WindowHandle> find_window(
      std::string_view class_name, std::optional<platform::WindowHandle> after) override {
    std::lock_guard lock(mutex_);
    bool passed = !after;
    for (const Window& window : windows_) {
      if (!passed) {
        passed = window.handle == after->value;
      } else if (window.class_name == class_name) {
        return platform::WindowHandle{window.handle};
      }
    }
    return std::nullopt;
  }
  bool is_window_visible(platform::WindowHandle handle) override {
    std::lock_guard lock(mutex_);
    for (const Window& window : windows_) {
      if (window.handle == handle.value)
        return window.shown;
    }
    return false;
  }
  // An unknown handle returns false and is not counted.
  bool show_window_async(platform::WindowHandle handle, bool visible) override {
    std::lock_guard lock(mutex_);
    for (Window& window : windows_) {
      if (window.handle == handle.value) {
        window.shown = visible;
        ++show_requests_;
        return true;
      }
    }
    return false;
  }
  std::optional<bool> screen_saver_active() override { return screen_saver(); }
  // Always succeeds, and it replaces a nullopt, so screen_saver_active can answer again
  // afterwards.
  bool set_screen_saver_active(bool active) override {
    std::lock_guard lock(mutex_);
    screen_saver_ = active;
    return true;
  }

 private:
  struct Window {
    std::uint64_t handle = 0;
    std::string class_name;
    bool shown = false;
  };
  std::mutex mutex_;
  std::vector<Window> windows_;
  std::size_t show_requests_ = 0;
  // Starts as false, an inactive screen saver, rather than nullopt.
  std::optional<bool> screen_saver_ = false;
};

class KioskTest : public ::testing::Test {
 protected:
  // The desktop is installed in the constructor and cleared in the destructor, so it is in place
  // for SetUp and the test body and is never left pointing at a destroyed fixture.
  KioskTest() { set_lock_down_desktop(&fake_desktop); }
  ~KioskTest() override { set_lock_down_desktop(nullptr); }

  // These cells are process-wide, so each test resets them; otherwise a closed kiosk, a saved
  // screen-saver value, or an open close dialog and its generation would carry over from the test
  // before.
  void SetUp() override {
    lock_kiosk_state()->closed = false;
    screen_saver_before.store(0);
    close_dialog_open.store(false);
    close_dialog_generation.store(0);
  }

  std::filesystem::path desktop() const { return home.standin_state_dir(); }
  void write_desktop(const std::string& name, const std::string& text) const {
    test_support::write_bytes(desktop() / name, text);
  }
  // Each line starts with a millisecond timestamp and a space; that prefix is cut so tests compare
  // messages only, and an unresolved log path gives an empty list.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    auto path = state::kiosk_log_path();
    if (!path)
      return lines;
    std::istringstream text(test_support::read_bytes(*path));
    std::string line;
    while (std::getline(text, line)) {
      // "<now_ms> <message>"
      std::size_t at = line.find(' ');
      lines.push_back(at == std::string::npos ? line : line.substr(at + 1));
    }
    return lines;
  }
  // A substring match, so a test can look for part of a line.
  bool logged(const std::string& message) const {
    for (const std::string& line : log_lines()) {
      if (line.find(message) != std::string::npos)
        return true;
    }
    return false;
  }

  test_support::TempHome home;
  FakeDesktop fake_desktop;
};

}  // namespace zq::kiosk
