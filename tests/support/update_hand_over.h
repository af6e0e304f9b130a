// What an update run leaves behind once it has handed over to the installer of 0.3.0, checked
// the same way wherever the run was started from. Test thread.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/program_files.h"
#include "state/updater_state.h"
#include "support/temp_home.h"

namespace zq::test_support {

inline void expect_handed_over_to_installer(const TempHome& home, const std::string& installer) {
  const std::filesystem::path copy = home.updates_dir() / "zandrelquove-player-0.3.0";
  EXPECT_EQ(read_bytes(copy), installer);
  // The roll-back starts this copy later; a file without an execute bit cannot start.
  EXPECT_TRUE(platform::is_executable_program(copy));
  state::UpdaterState after = state::load_updater_state();
  EXPECT_EQ(after.pending_version, "0.3.0");
  EXPECT_EQ(after.last_result, "installing");
  EXPECT_EQ(after.rolled_back, false);
  EXPECT_EQ(after.post_update_attempts, 0u);
  auto sentinel = state::read_updating_sentinel(home.updates_dir() / "updating.json");
  ASSERT_TRUE(sentinel);
  EXPECT_EQ(sentinel->version, "0.3.0");
}

}  // namespace zq::test_support
