#include "state/log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "state/log_tail.h"
#include "support/fake_clock.h"
#include "support/file_size_limit.h"
#include "support/temp_home.h"

namespace zq::state {
namespace {

namespace fs = std::filesystem;

// `count` bytes of lines "line NNNNN\n" padded with 'x' at the end so the size is exact.
std::string log_of_size(std::size_t count) {
  std::string text;
  for (int n = 0; text.size() + 11 <= count; ++n) {
    char line[16];
    std::snprintf(line, sizeof line, "line %05d\n", n % 100000);
    text += line;
  }
  text.append(count - text.size(), 'x');
  return text;
}

class LogFileTest : public ::testing::Test {
 protected:
  test_support::TempHome home;
  test_support::FakeClock clock;
  fs::path kiosk = home.watchdog_dir() / "kiosk.log";
};

TEST(KeptAfterCut, KeepsWhatFollowsTheFirstLineFeedFromTheMiddle) {
  struct Case {
    std::string content;
    std::string kept;
  };
  const Case cases[] = {
      {"aaaa\nbbbb\ncccc\n", "cccc\n"},  // middle 7, next line feed at 9
      {"aaa\nbbbb", "bbbb"},             // middle 4 is just after a line feed at 3
      {"aaaa\nbbb", "bbb"},              // middle 4 is the line feed itself
      {"abcdefgh", "efgh"},              // no line feed at or after the middle
      {"abcd\nefgh", "efgh"},
      {"abcdefg\n", ""},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kept_after_cut(c.content), c.kept) << c.content;
}

TEST_F(LogFileTest, KioskLogAppendsStampBlankAndMessage) {
  clock.set_now_ms(42);
  kiosk_log("the player page is beating again");
  clock.set_now_ms(1'700'000'000'000);
  kiosk_log("caf\xC3\xA9 \xFF raw bytes stay");
  EXPECT_EQ(test_support::read_bytes(kiosk),
            "42 the player page is beating again\n1700000000000 caf\xC3\xA9 \xFF raw bytes stay\n");
}

TEST(OneLogLine, EscapesLineBreaksAndControlCharactersOnly) {
  struct Case {
    std::string message;
    std::string line;
  };
  const Case cases[] = {
      {"the player page is beating again", "the player page is beating again"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"crlf\r\n", "crlf\\r\\n"},
      {std::string("nul\0bell\a", 9) + "esc\x1b[2J del\x7f",
       "nul\\u0000bell\\u0007esc\\u001b[2J del\\u007f"},
      // The C1 controls (next line, U+0085, among them) and the Unicode line and paragraph
      // separators break lines in some readers as well.
      {"nel\xC2\x85 c1\xC2\x9F", "nel\\u0085 c1\\u009f"},
      {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\\u2028ps\\u2029"},
      // Everything else stays as it was: other text, a backslash, bytes that are not UTF-8,
      // sequences that only begin like a control.
      {"caf\xC3\xA9 \xE2\x80\xA6 C:\\path \xFF \xC2\xA0 \xE2\x80\xAA \xC2",
       "caf\xC3\xA9 \xE2\x80\xA6 C:\\path \xFF \xC2\xA0 \xE2\x80\xAA \xC2"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(one_log_line(c.message), c.line) << c.message;
}

// A message that carries a line feed and a stamp of its own must not forge a second line, one
// that the tail would show as a genuine entry.
TEST_F(LogFileTest, AMessageWithALineBreakStaysOneLineAndForgesNoEntry) {
  clock.set_now_ms(1'700'000'000'000);
  kiosk_log("before");
  const std::string forged =
      "1797000000000 deactivated from the service menu - starting again unpaired";
  kiosk_log("shell channel: unknown command x\n" + forged + "\r\n" + forged);
  const std::string content = test_support::read_bytes(kiosk);
  EXPECT_EQ(content, "1700000000000 before\n1700000000000 shell channel: unknown command x\\n" +
                         forged + "\\r\\n" + forged + "\n");
  const std::vector<std::string> tail = read_log_tail();
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_TRUE(
      tail[1].ends_with(" shell channel: unknown command x\\n" + forged + "\\r\\n" + forged))
      << tail[1];
}

TEST_F(LogFileTest, FileAtTheCapIsNotCutAndOneAboveIsCutFirst) {
  clock.set_now_ms(7);
  const std::string at_cap = log_of_size(262'144);
  test_support::write_bytes(kiosk, at_cap);
  kiosk_log("one");
  const std::string after_first = test_support::read_bytes(kiosk);
  EXPECT_EQ(after_first, at_cap + "7 one\n");  // exactly at the cap: appended, not cut

  kiosk_log("two");  // now larger than the cap: cut, then appended
  const std::string cut = std::string(kept_after_cut(after_first));
  EXPECT_EQ(test_support::read_bytes(kiosk), cut + "7 two\n");
  EXPECT_LT(cut.size(), after_first.size() / 2 + 1);
  EXPECT_EQ(after_first.substr(after_first.size() - cut.size()), cut);
}

TEST_F(LogFileTest, ThreeHundredThousandBytesKeepFromTheLineAfterTheMiddle) {
  clock.set_now_ms(9);
  std::string content(300'000, 'a');
  content[149'999] = '\n';  // before the middle: not the cut point
  content[150'010] = '\n';
  content[200'000] = '\n';
  test_support::write_bytes(kiosk, content);
  kiosk_log("next");
  EXPECT_EQ(test_support::read_bytes(kiosk), content.substr(150'011) + "9 next\n");
}

TEST_F(LogFileTest, NoLineFeedInTheSecondHalfKeepsBytesFromTheMiddle) {
  clock.set_now_ms(9);
  std::string content(262'145, 'b');
  content[10] = '\n';
  test_support::write_bytes(kiosk, content);
  kiosk_log("next");
  EXPECT_EQ(test_support::read_bytes(kiosk), content.substr(131'072) + "9 next\n");
}

TEST_F(LogFileTest, AppendLineServesAnyLogAndCreatesItsFolder) {
  const fs::path other = home.watchdog_dir() / "watchdog.log";
  append_log_line(other, "[5] zandrelquove-watchdog started");
  append_log_line(other, "[6] second");
  EXPECT_EQ(test_support::read_bytes(other), "[5] zandrelquove-watchdog started\n[6] second\n");
}

TEST_F(LogFileTest, WithoutDataDirectoryTheMessageIsLost) {
  platform::unset_environment("XDG_CONFIG_HOME");
  platform::unset_environment("HOME");
  kiosk_log("lost");
  EXPECT_TRUE(fs::is_empty(home.config_home()));
}

// A full disk takes a line whole or not at all, so the next line that fits keeps its own stamp
// and the tail reads it.
TEST_F(LogFileTest, LineThatDoesNotFitOnTheDiskLeavesNothingBehind) {
  clock.set_now_ms(1'000);
  kiosk_log("before");
  const std::uint64_t before = fs::file_size(kiosk);
  {
    test_support::FileSizeLimit disk_full(before + 20);
    kiosk_log("a message far longer than the twenty bytes still free");
    EXPECT_EQ(fs::file_size(kiosk), before);
    clock.set_now_ms(2'000);
    kiosk_log("fits");
  }
  kiosk_log("after");
  EXPECT_EQ(test_support::read_bytes(kiosk), "1000 before\n2000 fits\n2000 after\n");
}

TEST_F(LogFileTest, UnwritableLogIsIgnored) {
  fs::create_directories(kiosk);  // a folder where the log should be
  kiosk_log("lost");
  EXPECT_TRUE(fs::is_directory(kiosk));
}

// A FIFO or a device in the log's place: the line is lost at once (no open waits for a reader,
// nothing goes into the FIFO) and the file in the way is left as it is.
TEST_F(LogFileTest, ASpecialFileInPlaceOfTheLogLosesTheLineWithoutBlocking) {
  fs::create_directories(home.watchdog_dir());
  ASSERT_EQ(::mkfifo(kiosk.c_str(), 0600), 0);
  kiosk_log("lost without a reader");
  const int reader = ::open(kiosk.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  kiosk_log("lost with a reader");
  char byte = 0;
  EXPECT_EQ(::read(reader, &byte, 1), 0);  // nothing written, and no writer holds it open
  ::close(reader);
  EXPECT_EQ(fs::status(kiosk).type(), fs::file_type::fifo);

  fs::remove(kiosk);
  fs::create_symlink("/dev/zero", kiosk);
  kiosk_log("lost into a device");
  EXPECT_TRUE(fs::is_symlink(kiosk));
}

// A log linked to a sparse file of 1 GiB: the cut reads no more than the last MiB and keeps its
// newer half, so the log is back near its cap with the newest lines.
TEST_F(LogFileTest, AHugeLogIsCutFromItsLastMebibyte) {
  const fs::path huge = home.root() / "huge.log";
  {
    std::ofstream out(huge, std::ios::binary);
    out.seekp((std::int64_t{1} << 30) - (1 << 20));
    out << log_of_size(1 << 20);
  }
  fs::create_directories(home.watchdog_dir());
  fs::create_symlink(huge, kiosk);
  clock.set_now_ms(7);
  kiosk_log("after the cut");
  const std::string kept = test_support::read_bytes(kiosk);
  EXPECT_FALSE(fs::is_symlink(kiosk));
  EXPECT_LE(kept.size(), (1u << 19) + 20);
  EXPECT_GT(kept.size(), (1u << 19) - 20);
  EXPECT_TRUE(kept.starts_with("line ")) << kept.substr(0, 20);
  EXPECT_TRUE(kept.ends_with("x7 after the cut\n")) << kept.substr(kept.size() - 30);
}

// Runs `threads` writers of `lines_each` lines and gives, per writer, the line numbers found in
// the log in file order; every line found must be whole.
std::vector<std::vector<int>> write_concurrently(const fs::path& log, int threads, int lines_each,
                                                 std::size_t padding) {
  std::vector<std::thread> writers;
  for (int thread = 0; thread < threads; ++thread) {
    writers.emplace_back([=] {
      for (int n = 0; n < lines_each; ++n) {
        kiosk_log("writer " + std::to_string(thread) + " line " + std::to_string(n) + " " +
                  std::string(padding, '.'));
      }
    });
  }
  for (std::thread& writer : writers)
    writer.join();
  std::vector<std::vector<int>> seen(threads);
  std::istringstream content(test_support::read_bytes(log));
  std::string line;
  while (std::getline(content, line)) {
    int thread = -1, n = -1;
    if (std::sscanf(line.c_str(), "%*u writer %d line %d", &thread, &n) != 2)
      continue;
    EXPECT_EQ(line.size(), line.find(" line ") + 7 + std::to_string(n).size() + padding) << line;
    seen.at(thread).push_back(n);
  }
  return seen;
}

TEST_F(LogFileTest, ConcurrentWritersEachGetEveryLineOnce) {
  const auto seen = write_concurrently(kiosk, 8, 300, 20);
  for (const std::vector<int>& lines : seen) {
    ASSERT_EQ(lines.size(), 300u);
    for (int n = 0; n < 300; ++n)
      EXPECT_EQ(lines[n], n);
  }
}

TEST_F(LogFileTest, ConcurrentWritersThroughCutsKeepWholeLinesInOrder) {
  test_support::write_bytes(kiosk, log_of_size(262'100));
  const auto seen = write_concurrently(kiosk, 8, 200, 300);
  std::size_t total = 0;
  for (const std::vector<int>& lines : seen) {
    for (std::size_t k = 1; k < lines.size(); ++k)
      EXPECT_EQ(lines[k], lines[k - 1] + 1);
    total += lines.size();
  }
  EXPECT_GT(total, 300u);
  EXPECT_LE(fs::file_size(kiosk), 262'144u + 400u);
}

}  // namespace
}  // namespace zq::state
