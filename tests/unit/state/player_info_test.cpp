/*
 * Tests the player info record. player_info_for builds it from an executable path, a process id
 * and a start time, serialize_player_info writes it as indented JSON, and parse_player_info and
 * read_player_info_file read it back. The writer's output is fixed byte for byte, while the reader
 * accepts a few looser forms and refuses damaged ones.
 */
#include "state/player_info.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_home.h"

namespace zq::state {
namespace {

TEST(PlayerInfo, PrettyFormByteForByte) {
  // The image name is the part after the last slash of the path. The output uses a two-space
  // indent, keys in this fixed order and no trailing line feed.
  const PlayerInfo info = player_info_for("/opt/zandrelquove/zandrelquove_player", 4242, 42);
  EXPECT_EQ(serialize_player_info(info),
            "{\n"
            "  \"exePath\": \"/opt/zandrelquove/zandrelquove_player\",\n"
            "  \"imageName\": \"zandrelquove_player\",\n"
            "  \"pid\": 4242,\n"
            "  \"startedAt\": 42\n"
            "}");
}

TEST(PlayerInfo, PathTextIsEscapedAndLossy) {
  // Backslashes do not split the path here, so they stay in the folder part. On writing,
  // backslashes and quotes are escaped and the invalid byte is replaced.
  const PlayerInfo info = player_info_for("C:\\Program Files\\bad\xFF/player \"x\"", 1, 2);
  EXPECT_EQ(info.image_name, "player \"x\"");
  EXPECT_EQ(serialize_player_info(info),
            "{\n"
            "  \"exePath\": \"C:\\\\Program Files\\\\bad\xEF\xBF\xBD/player \\\"x\\\"\",\n"
            "  \"imageName\": \"player \\\"x\\\"\",\n"
            "  \"pid\": 1,\n"
            "  \"startedAt\": 2\n"
            "}");
  // A path ending in a slash gives an empty image name.
  EXPECT_EQ(player_info_for("/opt/folder/", 1, 2).image_name, "");
}

TEST(PlayerInfo, ReaderAcceptsNullOrMissingPidAndStart) {
  struct Case {
    std::string_view text;
    std::optional<PlayerInfo> info;
  };
  // pid and startedAt may be null or missing, and an array lists the fields in order. pid must be
  // a number that fits in 32 bits, and startedAt must be non-negative. Both path fields are
  // required and must not be null. A repeated key, trailing text, a short array or text that is
  // not JSON gives nothing.
  const Case cases[] = {
      {R"({"exePath":"/p/x","imageName":"x","pid":7,"startedAt":9})",
       PlayerInfo{"/p/x", "x", 7u, 9u}},
      {R"({"exePath":"/p/x","imageName":"x","pid":null,"startedAt":null})",
       PlayerInfo{"/p/x", "x", std::nullopt, std::nullopt}},
      {R"({"exePath":"/p/x","imageName":"x","other":[1]})",
       PlayerInfo{"/p/x", "x", std::nullopt, std::nullopt}},
      {R"(["/p/x","x",7])", PlayerInfo{"/p/x", "x", 7u, std::nullopt}},
      {R"({"exePath":"/p/x","imageName":"x","pid":4294967296})", std::nullopt},
      {R"({"exePath":"/p/x","imageName":"x","pid":"7"})", std::nullopt},
      {R"({"exePath":"/p/x","imageName":"x","startedAt":-1})", std::nullopt},
      {R"({"exePath":"/p/x"})", std::nullopt},
      {R"({"imageName":"x"})", std::nullopt},
      {R"({"exePath":null,"imageName":"x"})", std::nullopt},
      {R"({"exePath":"/p/x","imageName":"x","pid":1,"pid":1})", std::nullopt},
      {R"({"exePath":"/p/x","imageName":"x"} trailing)", std::nullopt},
      {R"(["/p/x"])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_player_info(c.text), c.info) << c.text;
}

TEST(PlayerInfo, WrittenFormReadsBackFromAFile) {
  test_support::TempHome home;
  const std::filesystem::path path = home.root() / "player.json";
  // A missing file reads as no info; after writing, the same form reads back equal to the record
  // written.
  EXPECT_EQ(read_player_info_file(path), std::nullopt);
  const PlayerInfo info = player_info_for("/opt/p/zandrelquove_player", 99, 1'700'000'000'000);
  std::ofstream(path, std::ios::binary) << serialize_player_info(info);
  EXPECT_EQ(read_player_info_file(path), info);
}

}  // namespace
}  // namespace zq::state
