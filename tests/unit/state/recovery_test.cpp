/*
 * Tests the recovery counter and the last-crash record, each test inside its own temporary home.
 * The counter is a text file that read_counter reads leniently around its digits and that
 * count_recovery rewrites as a bare decimal. record_crash both bumps that counter and overwrites a
 * one-line JSON record stamped with the fake clock's time. parse_last_crash accepts that record as
 * an object in any key order or as a two-element array, and refuses any record with a field that
 * is missing, mistyped or repeated.
 */
#include "state/recovery.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "state/paths.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"

namespace zq::state {
namespace {

namespace fs = std::filesystem;

// home is declared before counter and crash, so it is initialised first and both paths can be
// built from its watchdog folder.
class RecoveryTest : public ::testing::Test {
 protected:
  test_support::TempHome home;
  fs::path counter = home.watchdog_dir() / "recoveries.txt";
  fs::path crash = home.watchdog_dir() / "last-crash.json";
};

TEST_F(RecoveryTest, ReadCounterIsLenientAboutEverythingButDigits) {
  struct Case {
    std::string bytes;
    std::uint64_t value;
  };
  // White space around the digits, a leading plus and leading zeros are all accepted.
  // 18446744073709551616 is one past the largest uint64_t, so it reads as 0, like every other
  // refused form: a sign, inner space, an exponent, hex, a lone sign, empty text and an invalid
  // UTF-8 byte.
  const Case cases[] = {
      {"1", 1},
      {"  41\r\n", 41},
      {"+7", 7},
      {"007", 7},
      {"\xE3\x80\x80"
       "12\xC2\xA0",
       12},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 0},
      {"-3", 0},
      {"4 2", 0},
      {"1e3", 0},
      {"0x10", 0},
      {"+", 0},
      {"-", 0},
      {"", 0},
      {"\xFF"
       "5",
       0},
  };
  // Each round overwrites the same file, so each case is read on its own; PrintToString shows the
  // raw bytes in a failure message.
  for (const Case& c : cases) {
    test_support::write_bytes(counter, c.bytes);
    EXPECT_EQ(read_counter(counter), c.value) << ::testing::PrintToString(c.bytes);
  }
  // A missing file also reads as 0.
  fs::remove(counter);
  EXPECT_EQ(read_counter(counter), 0u);
}

TEST_F(RecoveryTest, CountRecoveryCreatesTheFolderAndAddsOne) {
  // The watchdog folder does not exist yet, so the first count_recovery must create it.
  ASSERT_FALSE(fs::exists(home.watchdog_dir()));
  count_recovery();
  EXPECT_EQ(test_support::read_bytes(counter), "1");
  count_recovery();
  EXPECT_EQ(test_support::read_bytes(counter), "2");
}

TEST_F(RecoveryTest, CountRecoveryAfterOddContent) {
  struct Case {
    std::string before;
    std::string after;
  };
  // Content that reads as 0 restarts the count at 1. 41 padded with white space becomes a bare 42.
  // The largest uint64_t is written back unchanged rather than wrapping to 0.
  const Case cases[] = {
      {"  41\r\n", "42"},
      {"18446744073709551616", "1"},
      {"18446744073709551615", "18446744073709551615"},
      {"garbage", "1"},
      {"\xFF", "1"},
  };
  for (const Case& c : cases) {
    test_support::write_bytes(counter, c.before);
    count_recovery();
    EXPECT_EQ(test_support::read_bytes(counter), c.after) << c.before;
  }
}

// With neither variable set no data folder can be found, so neither call may create anything under
// the config home.
TEST_F(RecoveryTest, CountRecoveryWithoutDataDirectoryDoesNothing) {
  platform::unset_environment("XDG_CONFIG_HOME");
  platform::unset_environment("HOME");
  count_recovery();
  record_crash("nowhere");
  EXPECT_TRUE(fs::is_empty(home.config_home()));
}

TEST_F(RecoveryTest, RecordCrashCountsAndWritesCompactRecordWithEscaping) {
  test_support::FakeClock clock;
  // The at field is this millisecond value verbatim.
  clock.set_now_ms(1'700'000'000'000);
  // The quote, backslash and newline must appear escaped in the what field.
  record_crash("player said \"bye\" \\ left\n");
  EXPECT_EQ(test_support::read_bytes(counter), "1");
  EXPECT_EQ(test_support::read_bytes(crash),
            R"({"what":"player said \"bye\" \\ left\n","at":1700000000000})");
  // A second crash replaces the record rather than appending to it, while the counter moves on to
  // 2.
  clock.set_now_ms(1'700'000'000'500);
  record_crash("player hung - ended and started again");
  EXPECT_EQ(test_support::read_bytes(counter), "2");
  EXPECT_EQ(test_support::read_bytes(crash),
            R"({"what":"player hung - ended and started again","at":1700000000500})");
}

TEST_F(RecoveryTest, ParseLastCrashFormsAndRefusals) {
  const LastCrash expected{"player hung - ended and started again", 42};
  struct Case {
    std::string_view text;
    bool valid;
  };
  // Accepted are an object in either key order with white space around it, the array of what then
  // at, and an object with an unknown extra member. Refused are a missing at, at as a string, as
  // 42.0 or negative, a repeated what, a second value after the first, a null what, arrays of the
  // wrong length or order, and a bare string.
  const Case cases[] = {
      {R"({"what":"player hung - ended and started again","at":42})", true},
      {R"( {"at":42,"what":"player hung - ended and started again"} )", true},
      {R"(["player hung - ended and started again",42])", true},
      {R"({"what":"player hung - ended and started again","at":42,"extra":[1,{"a":2}]})", true},
      {R"({"what":"player hung - ended and started again"})", false},
      {R"({"what":"player hung - ended and started again","at":"42"})", false},
      {R"({"what":"player hung - ended and started again","at":42.0})", false},
      {R"({"what":"player hung - ended and started again","at":-1})", false},
      {R"({"what":"x","what":"player hung - ended and started again","at":42})", false},
      {R"({"what":"player hung - ended and started again","at":42}{})", false},
      {R"({"what":null,"at":42})", false},
      {R"(["player hung - ended and started again"])", false},
      {R"(["player hung - ended and started again",42,1])", false},
      {R"([42,"player hung - ended and started again"])", false},
      {R"("player hung")", false},
  };
  for (const Case& c : cases) {
    std::optional<LastCrash> parsed = parse_last_crash(c.text);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
    if (parsed) {
      EXPECT_EQ(*parsed, expected) << c.text;
    }
  }
}

TEST_F(RecoveryTest, WrittenRecordReadsBack) {
  fs::create_directories(home.watchdog_dir());
  // Non-ASCII text and a control byte in what, and the largest uint64_t in at, must survive the
  // write and read round trip.
  const LastCrash record{"caf\xC3\xA9 \x01 crash", 18446744073709551615ull};
  write_last_crash(crash, record);
  EXPECT_EQ(read_last_crash(crash), record);
  // The record is well formed except for one invalid UTF-8 byte inside the string, and that byte
  // alone makes it read as nothing.
  test_support::write_bytes(crash, "{\"what\":\"\xFF\",\"at\":1}");
  EXPECT_EQ(read_last_crash(crash), std::nullopt);
}

}  // namespace
}  // namespace zq::state
