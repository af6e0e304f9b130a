/*
 * Checks the desktop entry text built from an app's id, name and program path, and that enabling
 * writes it as the id plus ".desktop" under the config home's autostart folder. It also checks
 * that is_autostart_enabled then reports the entry and that disabling removes it.
 */
#include "shell/autostart.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_home.h"

namespace zq::shell {
namespace {

TEST(Autostart, EntryQuotesTheProgramForTheExecKey) {
  struct Case {
    const char* path;
    const char* exec;
  };
  // The path is quoted. A percent sign is doubled, a quote or dollar sign gets two backslashes
  // before it, and a backslash becomes four.
  const Case cases[] = {
      {"/opt/zq/zandrelquove_player", R"(Exec="/opt/zq/zandrelquove_player")"},
      {"/opt/my player/p", R"(Exec="/opt/my player/p")"},
      {"/opt/100%/p", R"(Exec="/opt/100%%/p")"},
      {"/opt/a\"b/p", R"(Exec="/opt/a\\"b/p")"},
      {"/opt/$HOME/p", R"(Exec="/opt/\\$HOME/p")"},
      {"/opt/a\\b/p", R"(Exec="/opt/a\\\\b/p")"},
  };
  for (const Case& c : cases) {
    std::string text = autostart_entry_text({"com.example.app", "Example", c.path, {}});
    // Searching with the newline proves the Exec value ends right at its closing quote.
    EXPECT_NE(text.find(std::string(c.exec) + "\n"), std::string::npos) << text;
  }
  std::string text = autostart_entry_text({"com.example.app", "Example", "/p", {}});
  EXPECT_EQ(text,
            "[Desktop Entry]\nType=Application\nName=Example\nExec=\"/p\"\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

TEST(Autostart, EnableWritesTheEntryUnderTheConfigFolderAndDisableRemovesIt) {
  test_support::TempHome home;
  const std::filesystem::path entry = home.config_home() / "autostart" / "com.example.app.desktop";
  EXPECT_FALSE(is_autostart_enabled("com.example.app"));
  ASSERT_TRUE(enable_autostart({"com.example.app", "Example", "/opt/p", {}}).ok());
  EXPECT_TRUE(is_autostart_enabled("com.example.app"));
  std::ifstream file(entry);
  std::stringstream content;
  content << file.rdbuf();
  EXPECT_NE(content.str().find("Exec=\"/opt/p\"\n"), std::string::npos);
  // Enabling again replaces the entry whole and leaves no temporary file behind.
  ASSERT_TRUE(enable_autostart({"com.example.app", "Example", "/opt/q", {}}).ok());
  // Every directory entry is counted, so a leftover temporary file or a second entry name gives
  // more than one.
  int files = 0;
  for (auto& item : std::filesystem::directory_iterator(entry.parent_path())) {
    (void)item;
    ++files;
  }
  EXPECT_EQ(files, 1);
  ASSERT_TRUE(disable_autostart("com.example.app").ok());
  EXPECT_FALSE(std::filesystem::exists(entry));
}

}  // namespace
}  // namespace zq::shell
