// What the kiosk unit tests share: a fresh home per test, the stand-in desktop's files, the
// kiosk log's lines, and the process-wide kiosk cells put back to their start values.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "kiosk/escape_hotkey.h"
#include "kiosk/lock_down.h"
#include "platform/files.h"
#include "state/paths.h"
#include "support/temp_home.h"

namespace zq::kiosk {

class KioskTest : public ::testing::Test {
 protected:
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
  std::string read_desktop(const std::string& name) const {
    return test_support::read_bytes(desktop() / name);
  }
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
  bool logged(const std::string& message) const {
    for (const std::string& line : log_lines()) {
      if (line.find(message) != std::string::npos)
        return true;
    }
    return false;
  }

  test_support::TempHome home;
};

}  // namespace zq::kiosk
