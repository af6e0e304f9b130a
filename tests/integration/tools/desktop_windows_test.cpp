/*
 * Tests the desktop-window calls against a windows.txt file in the test home, one "handle class
 * shown|hidden" line per window. It covers finding every window of a class in turn, reading a
 * window's visibility, and hiding or showing one window by rewriting only its own line.
 */
#include "platform/desktop_windows.h"

#include "platform/files.h"
#include "state/atomic_file.h"
#include "tools_fixture.h"

namespace zq::test_support {
namespace {

class DesktopWindows : public ToolsFixture {
 protected:
  void write_windows(const std::string& text) {
    std::filesystem::create_directories(home_.standin_state_dir());
    ASSERT_TRUE(state::write_atomic(file(), text).ok());
  }
  std::filesystem::path file() { return home_.standin_state_dir() / "windows.txt"; }
  // Passes the last window found back to find_window so that the next call resumes after it. The
  // loop ends at the first nullopt, so a missing class gives an empty list.
  std::vector<std::uint64_t> all(const std::string& class_name) {
    std::vector<std::uint64_t> handles;
    std::optional<platform::WindowHandle> window;
    while ((window = platform::find_window(class_name, window)))
      handles.push_back(window->value);
    return handles;
  }
};

// With no windows file, lookups find nothing and show/hide returns false. None of these calls
// creates the file.
TEST_F(DesktopWindows, WithoutExplorerThereIsNothingAndNothingFails) {
  EXPECT_EQ(platform::find_window("Shell_TrayWnd"), std::nullopt);
  EXPECT_FALSE(platform::is_window_visible({1}));
  EXPECT_FALSE(platform::show_window_async({1}, true));
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(DesktopWindows, FindsEachWindowOfAClassInTurn) {
  // The line with no handle and class is skipped without ending the search, so handle 13 after it
  // is still found.
  write_windows(
      "10 Shell_TrayWnd shown\n11 Shell_SecondaryTrayWnd shown\nbroken line\n12 Notepad shown\n"
      "13 Shell_SecondaryTrayWnd hidden\n");
  EXPECT_EQ(all("Shell_TrayWnd"), std::vector<std::uint64_t>{10});
  EXPECT_EQ(all("Shell_SecondaryTrayWnd"), (std::vector<std::uint64_t>{11, 13}));
  EXPECT_EQ(all("Missing"), std::vector<std::uint64_t>{});
  EXPECT_TRUE(platform::is_window_visible({11}));
  EXPECT_FALSE(platform::is_window_visible({13}));
}

TEST_F(DesktopWindows, HideAndShowChangeOnlyTheirWindow) {
  write_windows("10 Shell_TrayWnd shown\n11 Shell_SecondaryTrayWnd shown\n12 Notepad shown\n");
  for (std::uint64_t handle : {10, 11})
    EXPECT_TRUE(platform::show_window_async({handle}, false));
  EXPECT_FALSE(platform::is_window_visible({10}));
  EXPECT_FALSE(platform::is_window_visible({11}));
  EXPECT_TRUE(platform::is_window_visible({12}));
  EXPECT_EQ(platform::read_file(file()).value(),
            "10 Shell_TrayWnd hidden\n11 Shell_SecondaryTrayWnd hidden\n12 Notepad shown\n");
  EXPECT_TRUE(platform::show_window_async({10}, true));
  EXPECT_TRUE(platform::is_window_visible({10}));
  // Handle 99 is in no line, so showing it returns false.
  EXPECT_FALSE(platform::show_window_async({99}, true));
}

}  // namespace
}  // namespace zq::test_support
