/*
 * Tests how the log tail is built from kiosk.log and watchdog.log. Each line is parsed into a
 * millisecond stamp and a text, and unstamped lines are dropped. The two logs are merged by stamp
 * with kiosk.log first on ties, and the newest two hundred are formatted as month-day and time.
 * parse_log_line feeds log_entries, whose results tail_lines merges; read_log_tail runs that chain
 * on the files in the watchdog folder, and read_log_json wraps its result in a JSON array. The
 * time text uses the local zone, with format_log_time as a UTC fallback marked by a Z.
 */
#include "state/log_tail.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/environment.h"
#include "support/temp_home.h"

namespace zq::state {
namespace {

namespace fs = std::filesystem;

TEST(ParseLogLine, ReadsBothLogFormsAndRefusesLinesWithoutStamp) {
  struct Case {
    std::string_view line;
    std::optional<LogEntry> entry;
  };
  // Both stamp forms are read: a bare number ended by a space or a closing bracket, or one inside
  // brackets, with any number of leading brackets. A leading plus is allowed and a minus is not,
  // and 2^64 is refused as too large. Blanks after the stamp are skipped, including the three-byte
  // sequence in the sixth case, but text after the first non-blank keeps its own spacing. A tab, a
  // leading blank, a bare number or empty brackets give no entry.
  const Case cases[] = {
      {"42 the player page is beating again", LogEntry{42, "the player page is beating again"}},
      {"[42] the player page is beating again", LogEntry{42, "the player page is beating again"}},
      {"[[[42] text", LogEntry{42, "text"}},
      {"42]text", LogEntry{42, "text"}},
      {"42    spaced \xE3\x80\x80out  ", LogEntry{42, "spaced \xE3\x80\x80out  "}},
      {"42 \xE3\x80\x80text", LogEntry{42, "text"}},
      {"+42 text", LogEntry{42, "text"}},
      {"42 ", LogEntry{42, ""}},
      {"18446744073709551615 max", LogEntry{18446744073709551615ull, "max"}},
      {"18446744073709551616 over", std::nullopt},
      {" 42 leading blank", std::nullopt},
      {"continuation line", std::nullopt},
      {"nodelimiter", std::nullopt},
      {"42", std::nullopt},
      {"", std::nullopt},
      {"[] text", std::nullopt},
      {"- text", std::nullopt},
      {"+ text", std::nullopt},
      {"-1 text", std::nullopt},
      {"4x2 text", std::nullopt},
      {"42\ttab is no delimiter", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_log_line(c.line), c.entry) << c.line;
}

TEST(LogEntries, SplitsLinesDecodesLossilyAndDropsUnstampedLines) {
  // Only one carriage return before a line feed is removed, so the CR CR LF line keeps one CR and
  // a last line without a line feed keeps its CR. The blank line and the continuation line have no
  // stamp and are dropped, and the invalid byte becomes the replacement sequence.
  const std::string bytes =
      "1 first\r\n"
      "continuation without stamp\n"
      "2 bad \xFF byte\n"
      "\n"
      "3 cr kept only at the end\r\r\n"
      "4 last line without line feed\r";
  const std::vector<LogEntry> expected = {
      {1, "first"},
      {2, "bad \xEF\xBF\xBD byte"},
      {3, "cr kept only at the end\r"},
      {4, "last line without line feed\r"},
  };
  EXPECT_EQ(log_entries(bytes), expected);
  EXPECT_TRUE(log_entries("").empty());
  EXPECT_EQ(log_entries("5 a\n").size(), 1u);
}

TEST(TailLines, MergesByStampKioskLogFirstOnTies) {
  // Stamps are out of order within each log, so the merge sorts all entries by stamp. On a tie
  // every kiosk entry comes before the watchdog ones, and each log keeps its own order, as k7a
  // before k7b shows.
  std::vector<LogEntry> kiosk = {{5, "k5"}, {7, "k7a"}, {7, "k7b"}, {3, "k3 out of order"}};
  std::vector<LogEntry> watchdog = {{7, "w7"}, {1, "w1"}, {5, "w5"}};
  // All stamps are under a second, so each formats as 00:00:00 and carries no Z, which needs the
  // local zone to be UTC.
  const std::vector<std::string> expected = {
      "01-01 00:00:00 w1",  "01-01 00:00:00 k3 out of order",
      "01-01 00:00:00 k5",  "01-01 00:00:00 w5",
      "01-01 00:00:00 k7a", "01-01 00:00:00 k7b",
      "01-01 00:00:00 w7",
  };
  EXPECT_EQ(tail_lines(kiosk, watchdog), expected);
}

TEST(TailLines, KeepsTheNewestTwoHundredOldestFirst) {
  std::vector<LogEntry> kiosk, watchdog;
  // Stamps run from 0 to 249 000 ms, one second apart and split between the logs. Keeping the
  // newest 200 drops n 0 to 49, so the first line is 50 000 ms, 00:00:50, and the last is 249 000
  // ms, 00:04:09.
  for (std::uint64_t n = 0; n < 250; ++n) {
    (n % 2 ? watchdog : kiosk).push_back({n * 1'000, "entry " + std::to_string(n)});
  }
  const std::vector<std::string> lines = tail_lines(kiosk, watchdog);
  ASSERT_EQ(lines.size(), 200u);
  EXPECT_EQ(lines.front(), "01-01 00:00:50 entry 50");
  EXPECT_EQ(lines.back(), "01-01 00:04:09 entry 249");
}

TEST(FormatLogTime, UtcFallbackForEveryValue) {
  struct Case {
    std::uint64_t ms;
    std::string_view text;
  };
  // Milliseconds are dropped, so 999 shows as 00:00:00, and 86 400 000, one full day, shows as
  // 01-02. The later cases check leap days and very large stamps, up to the 64-bit maximum, each
  // still giving a month-day text.
  const Case cases[] = {
      {0, "01-01 00:00:00Z"},
      {86'400'000, "01-02 00:00:00Z"},
      {999, "01-01 00:00:00Z"},
      {1'709'210'096'000, "02-29 12:34:56Z"},
      {951'827'696'789, "02-29 12:34:56Z"},
      {253'402'300'799'999, "12-31 23:59:59Z"},
      {253'402'300'800'000, "01-01 00:00:00Z"},
      {922'337'203'685'477, "09-14 02:48:05Z"},
      {18'446'744'073'709'551'615ull, "04-03 14:25:51Z"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_log_time(c.ms), c.text) << c.ms;
}

TEST(LogTimeText, LocalTimeInUtcAndFallbackForHugeStamps) {
  // These expectations hold only while the local zone equals UTC.
  EXPECT_EQ(log_time_text(86'400'000), "01-02 00:00:00");
  EXPECT_EQ(log_time_text(1'709'210'096'000), "02-29 12:34:56");
  EXPECT_EQ(log_time_text(253'402'300'799'999), "12-31 23:59:59");
  // Beyond what the calendar conversion takes, and beyond what fits in 100 ns units.
  for (std::uint64_t ms : {910'692'730'085'477ull, 910'692'730'085'478ull, 922'337'203'685'477ull,
                           18'446'744'073'709'551'615ull, 18'446'732'429'235'951'616ull}) {
    // So even a huge stamp from a damaged log still formats, only with the Z that sets it apart
    // from a local time.
    EXPECT_EQ(log_time_text(ms), format_log_time(ms)) << ms;
  }
}

TEST(LogTimeText, FollowsTheLocalTimeZone) {
  const std::optional<std::string> saved = platform::read_environment_bytes("TZ");
  platform::set_environment("TZ", "XXX-2");  // two hours east of UTC, no daylight saving
  EXPECT_EQ(log_time_text(86'400'000), "01-02 02:00:00");
  // 79 200 000 ms is 22:00 UTC on the first day; two hours east that becomes midnight of the
  // second.
  EXPECT_EQ(log_time_text(79'200'000), "01-02 00:00:00");
  // The zone is put back before the last check, so later tests in the same process see the
  // original zone.
  if (saved) {
    platform::set_environment("TZ", *saved);
  } else {
    platform::unset_environment("TZ");
  }
  EXPECT_EQ(log_time_text(86'400'000), "01-02 00:00:00");
}

class ReadLogTailTest : public ::testing::Test {
 protected:
  test_support::TempHome home;
};

TEST_F(ReadLogTailTest, ReadsBothLogsFromTheWatchdogFolder) {
  // A missing folder gives an empty tail and an empty JSON array.
  EXPECT_TRUE(read_log_tail().empty());  // no folder yet
  EXPECT_EQ(read_log_json(), "[]");
  test_support::write_bytes(home.watchdog_dir() / "kiosk.log",
                            "86400000 kiosk line\r\n86401000 \"quoted\" \xFF\n");
  test_support::write_bytes(home.watchdog_dir() / "watchdog.log",
                            "[86400000] zandrelquove-watchdog started\nstray text\n[1000] early\n");
  // The watchdog entry at 1000 ms comes first though it is last in its file. The two 86 400 000
  // entries tie, so the kiosk one leads. The stray text is dropped and the invalid byte is
  // replaced.
  const std::vector<std::string> expected = {
      "01-01 00:00:01 early",
      "01-02 00:00:00 kiosk line",
      "01-02 00:00:00 zandrelquove-watchdog started",
      "01-02 00:00:01 \"quoted\" \xEF\xBF\xBD",
  };
  EXPECT_EQ(read_log_tail(), expected);
  // The JSON form escapes the quotes but keeps the replacement bytes as they are.
  EXPECT_EQ(read_log_json(),
            "[\"01-01 00:00:01 early\",\"01-02 00:00:00 kiosk line\","
            "\"01-02 00:00:00 zandrelquove-watchdog started\","
            "\"01-02 00:00:01 \\\"quoted\\\" \xEF\xBF\xBD\"]");
}

// Far more equal stamps than an unstable sort leaves in place: each log keeps its own order and
// every kiosk.log entry of a stamp comes before the watchdog.log entries of that stamp.
TEST_F(ReadLogTailTest, EqualStampsKeepKioskLogFirstAndEachLogsOwnOrder) {
  std::string kiosk, watchdog;
  std::vector<std::string> expected;
  // Each stamp gets twelve lines per log, written in the order 3000, 1000, 2000, so sorting must
  // move whole groups while keeping each group's order.
  for (std::uint64_t stamp : {3'000, 1'000, 2'000}) {
    const std::string time = std::to_string(stamp);
    for (int n = 0; n < 12; ++n)
      kiosk += time + " k" + time + "-" + std::to_string(n) + "\n";
    for (int n = 0; n < 12; ++n)
      watchdog += std::string("[") + time + "] w" + time + "-" + std::to_string(n) + "\n";
  }
  // Expected order: stamps ascending, and within each stamp all twelve kiosk lines, then all
  // twelve watchdog lines.
  for (std::uint64_t stamp : {1'000, 2'000, 3'000}) {
    const std::string time = "01-01 00:00:0" + std::to_string(stamp / 1'000) + " ";
    for (const char* log : {"k", "w"}) {
      for (int n = 0; n < 12; ++n)
        expected.push_back(time + log + std::to_string(stamp) + "-" + std::to_string(n));
    }
  }
  test_support::write_bytes(home.watchdog_dir() / "kiosk.log", kiosk);
  test_support::write_bytes(home.watchdog_dir() / "watchdog.log", watchdog);
  EXPECT_EQ(read_log_tail(), expected);
}

TEST_F(ReadLogTailTest, AnUnreadableLogContributesNothing) {
  // A folder in place of kiosk.log cannot be read, yet the watchdog entry still shows.
  fs::create_directories(home.watchdog_dir() / "kiosk.log");  // a folder, not a file
  test_support::write_bytes(home.watchdog_dir() / "watchdog.log", "[5] only this");
  EXPECT_EQ(read_log_tail(), std::vector<std::string>{"01-01 00:00:00 only this"});
}

TEST_F(ReadLogTailTest, CutLogWithoutLineFeedLosesOnlyItsFirstPartialLine) {
  // The first line has no stamp, as after a cut, so only the whole line that follows is shown.
  test_support::write_bytes(home.watchdog_dir() / "kiosk.log",
                            "partial text of a cut line\n3000 whole line\n");
  EXPECT_EQ(read_log_tail(), std::vector<std::string>{"01-01 00:00:03 whole line"});
}

// A log made huge or endless by something else (a link to a device or to a large file): the tail
// reads no more than its last MiB, skips the line it may start inside of, and shows the newest
// lines; a device or a FIFO gives nothing and never blocks.
TEST_F(ReadLogTailTest, AHugeOrSpecialLogCostsAtMostItsLastMebibyte) {
  std::string lines;
  for (int n = 0; n < 250; ++n)
    lines += std::to_string(2'000 + n) + " line " + std::to_string(n) + "\n";
  // The window of the last MiB begins inside the first line, ten digits in: what remains of the
  // line would pass for a stamp far newer than every other line.
  std::string end = "12345678901234567890 cut\n";
  // The padding makes end exactly one MiB and ten bytes long (25 + padding + 1 + lines = 2^20 +
  // 10). The window therefore starts ten digits into the first number, and the run of f bytes
  // fills it up to the 250 real lines.
  end += std::string((1 << 20) + 10 - end.size() - lines.size() - 1, 'f') + "\n" + lines;
  const fs::path huge = home.root() / "huge.log";
  {
    std::ofstream out(huge, std::ios::binary);
    out << "1000 first line, far before the window\n";
    // Placing end flush with the 1 GiB mark leaves a sparse gap after the first line, which lies
    // outside the window and must not appear.
    out.seekp((std::int64_t{1} << 30) - static_cast<std::int64_t>(end.size()));
    out << end;
  }
  fs::create_directories(home.watchdog_dir());
  // watchdog.log is the huge file and kiosk.log a device that reads as endless zeros; the device
  // adds no entries.
  fs::create_symlink(huge, home.watchdog_dir() / "watchdog.log");
  fs::create_symlink("/dev/zero", home.watchdog_dir() / "kiosk.log");
  std::vector<std::string> tail = read_log_tail();
  ASSERT_EQ(tail.size(), log_tail_lines);
  EXPECT_EQ(tail.front(), "01-01 00:00:02 line 50");
  EXPECT_EQ(tail.back(), "01-01 00:00:02 line 249");

  fs::remove(home.watchdog_dir() / "watchdog.log");
  ASSERT_EQ(::mkfifo((home.watchdog_dir() / "watchdog.log").c_str(), 0600), 0);
  // A FIFO with a writer would block a plain read for good.
  const int writer = ::open((home.watchdog_dir() / "watchdog.log").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // The read gives up on the FIFO without waiting, whether or not a writer holds it open.
  EXPECT_TRUE(read_log_tail().empty());
  ::close(writer);
  EXPECT_TRUE(read_log_tail().empty());
}

}  // namespace
}  // namespace zq::state
