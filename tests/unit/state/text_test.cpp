/*
 * Tests the text helpers used to read state files: lossy UTF-8 decoding, trimming of Unicode white
 * space, strict decimal parsing, cutting text by code points, and reading a whole file as UTF-8.
 * The final test runs every state-file reader against a file padded exactly to
 * platform::small_file_limit and then one byte past it.
 */
#include "state/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/files.h"
#include "state/closed_flag.h"
#include "state/liveness.h"
#include "state/player_info.h"
#include "state/recovery.h"
#include "state/updater_state.h"
#include "support/temp_home.h"

namespace zq::state {
namespace {

// The UTF-8 bytes of U+FFFD, which decode_utf8_lossy puts in place of each invalid subpart.
const std::string replacement = "\xEF\xBF\xBD";

TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The counts follow maximal subparts. A truncated but otherwise valid prefix gives one
  // replacement. Bytes that can never begin a valid sequence give one each, so the overlong lead,
  // surrogate and out-of-range sequences give one per byte.
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + replacement + "b"},
      {"\xC3", replacement},  // cut short at the end
      {"\xE2\x82"
       "x",
       replacement + "x"},                      // truncated three-byte sequence: one
      {"\xC0\xAF", replacement + replacement},  // overlong lead is never valid
      {"\xED\xA0\x80", replacement + replacement + replacement},                    // surrogate
      {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},  // > U+10FFFF
      {"\x80\x80", replacement + replacement},           // lone continuation bytes
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // NUL is a character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
  }
}

TEST(TrimWhiteSpace, RemovesEveryUnicodeWhiteSpaceAtBothEnds) {
  const std::string all_white_space =
      "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"
      "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
  // Trimming stops at the first byte that is not white space, from either end.
  EXPECT_EQ(trim_white_space(all_white_space + "41" + all_white_space), "41");
  EXPECT_EQ(trim_white_space(all_white_space), "");
  // Only the ends are trimmed, so the inner space in 4 2 stays.
  EXPECT_EQ(trim_white_space("  4 2 "), "4 2");
  // Not White_Space: zero-width space U+200B, BOM U+FEFF, U+180E.
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B"
                             "7"),
            "\xE2\x80\x8B"
            "7");
  EXPECT_EQ(trim_white_space("\xEF\xBB\xBF"
                             "7"),
            "\xEF\xBB\xBF"
            "7");
  EXPECT_EQ(trim_white_space("7\xE1\xA0\x8E"), "7\xE1\xA0\x8E");
  // The leading-only form keeps trailing white space.
  EXPECT_EQ(trim_leading_white_space("  text  "), "text  ");
}

TEST(ParseDecimal, AcceptsOptionalPlusAndDigitsOnly) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> value;
  };
  // Only one optional plus followed by ASCII digits is taken. Leading zeros do not count against
  // the range, so +018446744073709551615 still fits, while one past the uint64_t maximum is
  // refused. A leading space, an underscore or a non-ASCII digit also makes the text invalid.
  const Case cases[] = {
      {"0", 0},
      {"41", 41},
      {"+7", 7},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"+018446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-3", std::nullopt},
      {"++1", std::nullopt},
      {"4 2", std::nullopt},
      {" 42", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"1.0", std::nullopt},
      {"1_000", std::nullopt},
      {"\xD9\xA3", std::nullopt},  // Arabic-Indic digit three
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_decimal_u64(c.text), c.value) << c.text;
}

TEST(ParseDecimal, ThirtyTwoBitRangeForLockFiles) {
  // The rules are the same, with 4294967295 as the top value.
  EXPECT_EQ(parse_decimal_u32("4294967295"), 4294967295u);
  EXPECT_EQ(parse_decimal_u32("+4242"), 4242u);
  EXPECT_EQ(parse_decimal_u32("4294967296"), std::nullopt);
  EXPECT_EQ(parse_decimal_u32("-1"), std::nullopt);
  EXPECT_EQ(parse_decimal_u32(""), std::nullopt);
}

TEST(FirstCodePoints, CountsCodePointsNotBytes) {
  // The cut falls after whole code points, so a multibyte character is never split.
  EXPECT_EQ(first_code_points("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(first_code_points("\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 1), "\xF0\x9F\x98\x80");
  // A count past the end gives back the whole text.
  EXPECT_EQ(first_code_points("short", 200), "short");
  EXPECT_EQ(first_code_points("", 3), "");
}

TEST(ReadUtf8File, GivesNothingForMissingOrInvalidFiles) {
  zq::test_support::TempHome home;
  const std::filesystem::path path = home.root() / "file.txt";
  EXPECT_EQ(read_utf8_file(path), std::nullopt);
  // Each std::ofstream opens for output, which truncates, so the second write replaces the first.
  std::ofstream(path, std::ios::binary) << "ok \xC3\xA9";
  EXPECT_EQ(read_utf8_file(path), "ok \xC3\xA9");
  std::ofstream(path, std::ios::binary) << "bad \xFF";
  // A file holding an invalid byte is refused, not repaired.
  EXPECT_EQ(read_utf8_file(path), std::nullopt);
  EXPECT_EQ(read_utf8_file(home.root()), std::nullopt);  // a folder cannot be read as a file
}

// Every state file is small; one above the limit is unreadable, whatever it holds, and is never
// parsed. The readers all read through the one size-limited file read.
TEST(StateFileReaders, RefuseAFileAboveTheSizeLimit) {
  zq::test_support::TempHome home;
  const std::filesystem::path path = home.root() / "record";
  struct Case {
    std::string_view record;
    std::function<bool()> read;
  };
  // Each case pairs a minimal valid record with a check that is true only when its reader accepted
  // the file. For read_updater_state that means a result other than the default; for read_counter
  // it means the value 41.
  const Case cases[] = {
      {R"({"pendingVersion":"0.2.0"})", [&] { return read_updater_state(path) != UpdaterState{}; }},
      {R"({"startedAtMs":42,"version":"0.2.0"})",
       [&] { return read_updating_sentinel(path).has_value(); }},
      {R"({"what":"player hung","at":42})", [&] { return read_last_crash(path).has_value(); }},
      {R"({"pid":42,"ts":7})", [&] { return read_liveness_record(path).has_value(); }},
      {R"({"closedAt":42})", [&] { return read_closed_flag(path).has_value(); }},
      {R"({"exePath":"/opt/zq/zandrelquove_player","imageName":"zandrelquove_player"})",
       [&] { return read_player_info_file(path).has_value(); }},
      {"41", [&] { return read_counter(path) == 41; }},
  };
  for (const Case& c : cases) {
    // Padded with white space, which every reader skips, up to the limit and one byte beyond.
    std::string text(c.record);
    // This pads with spaces to exactly small_file_limit bytes, which assumes every record is
    // shorter than the limit.
    text.resize(platform::small_file_limit, ' ');
    zq::test_support::write_bytes(path, text);
    EXPECT_TRUE(c.read()) << c.record << " at the limit";
    // One more space makes the file a byte too large, and the same reader must now refuse it.
    zq::test_support::write_bytes(path, text + " ");
    EXPECT_FALSE(c.read()) << c.record << " above the limit";
  }
}

}  // namespace
}  // namespace zq::state
