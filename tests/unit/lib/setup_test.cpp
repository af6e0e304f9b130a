/*
 * Checks the exact text the setup code produces: the pretty-printed player record built from an
 * executable path, a process id and a start time in milliseconds, the settings of the full-screen
 * player window, and the message for an unusable player address. Whole strings and fields are
 * compared, so any change to spacing, key order or wording fails here.
 */
#include "lib/setup.h"

#include <gtest/gtest.h>

namespace zq::lib {
namespace {

TEST(PlayerJson, ExactPrettyFormWithoutFinalLineBreak) {
  // The image name is the last path component; the object uses two-space indentation, keys in
  // alphabetical order and no trailing newline.
  EXPECT_EQ(player_json_text("/opt/zandrelquove/zandrelquove_player", 4242, 1700000000123),
            "{\n"
            "  \"exePath\": \"/opt/zandrelquove/zandrelquove_player\",\n"
            "  \"imageName\": \"zandrelquove_player\",\n"
            "  \"pid\": 4242,\n"
            "  \"startedAt\": 1700000000123\n"
            "}");
}

TEST(PlayerJson, EscapesBackslashesAndReplacesInvalidBytes) {
  // A backslash in the path is doubled. The byte \xff is not valid UTF-8, so it becomes the
  // three-byte replacement character in both the path and the derived image name.
  EXPECT_EQ(player_json_text("/opt/a\\b/p\xff", 1, 0),
            "{\n"
            "  \"exePath\": \"/opt/a\\\\b/p\xEF\xBF\xBD\",\n"
            "  \"imageName\": \"p\xEF\xBF\xBD\",\n"
            "  \"pid\": 1,\n"
            "  \"startedAt\": 0\n"
            "}");
}

TEST(MainWindow, SettingsOfThePlayerWindow) {
  shell::WindowSettings settings = main_window_settings("https://player.zandrelquove.example/");
  EXPECT_EQ(settings.label, "main");
  EXPECT_EQ(settings.address, "https://player.zandrelquove.example/");
  EXPECT_EQ(settings.title, "ZandrelQuove Player");
  EXPECT_TRUE(settings.fullscreen);
  EXPECT_FALSE(settings.resizable);
  EXPECT_FALSE(settings.decorations);
  EXPECT_TRUE(settings.always_on_top);
  EXPECT_FALSE(settings.always_on_bottom);
  EXPECT_TRUE(settings.skip_taskbar);
  // Only the length, prefix and suffix of the browser argument string are pinned, so an edit
  // inside it must keep it at 271 bytes or change this count.
  EXPECT_EQ(settings.browser_arguments.size(), 271u);
  EXPECT_TRUE(settings.browser_arguments.starts_with("--disable-features=msWebOOUI,"));
  EXPECT_TRUE(settings.browser_arguments.ends_with(" --autoplay-policy=no-user-gesture-required"));
}

TEST(InvalidAddress, NamesTheAddressAsBuiltIn) {
  // The message names the environment variable and repeats the address exactly as given.
  EXPECT_EQ(invalid_player_url_text("ht!tp://no"), "invalid ZANDRELQUOVE_PLAYER_URL: ht!tp://no");
}

}  // namespace
}  // namespace zq::lib
