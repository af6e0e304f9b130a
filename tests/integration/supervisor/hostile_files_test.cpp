// The real supervisor meets files it did not write: a huge closed flag, deep unknown values in
// one, a disk that fills up under its log, a player path that would forge a line of it, and
// FIFOs in the place of its records and logs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "platform/session.h"
#include "state/closed_flag.h"
#include "supervisor_fixture.h"
#include "support/file_size_limit.h"

namespace zq::test_support {
namespace {

class HostileFiles : public SupervisorFixture {};

// The peak resident memory of a process, in KiB, from its status file.
std::uint64_t peak_resident_kib(std::uint32_t pid) {
  std::istringstream status(text_or_empty("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:"))
      return std::stoull(line.substr(6));
  }
  return 0;
}

// A closed flag of this session followed by an unknown member that nests `depth` arrays.
std::string closed_flag_with_nesting(std::size_t depth) {
  std::string flag =
      state::serialize_closed_flag({state::now_ms(), platform::session_logon_time()});
  flag.pop_back();
  return flag + ",\"note\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST_F(HostileFiles, AClosedFlagAboveTheSizeLimitIsNoFlagAndCostsNoMemory) {
  set_setting("CHECK_INTERVAL", 0);
  set_mode("beat");
  // A sanitizer build parks freed memory in a quarantine, which would count every refused read
  // as growth; without one this changes nothing.
  const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
  const std::string options_before = sanitizer_options ? sanitizer_options : "";
  ::setenv("ASAN_OPTIONS", (options_before + ":quarantine_size_mb=0").c_str(), 1);
  const std::uint32_t supervisor = start_supervisor();
  ::setenv("ASAN_OPTIONS", options_before.c_str(), 1);
  ASSERT_TRUE(wait_for_starts(1));
  // The supervisor's own peak before the file comes, so that the bound below holds in a
  // sanitizer build too, whose runtime alone weighs more than a plain supervisor.
  const std::uint64_t peak_before = peak_resident_kib(supervisor);
  ASSERT_GT(peak_before, 0u);
  // 16 MiB of nesting, re-read on every tick: refused unread, so the supervisor stays with its
  // player. Reading the file whole once would already add 16 MiB.
  write(home_.watchdog_dir() / "closed.json", closed_flag_with_nesting(8 << 20));
  std::this_thread::sleep_for(std::chrono::milliseconds(1'500));
  EXPECT_EQ(log_count("standing down"), 0u);
  EXPECT_EQ(player_starts().size(), 1u);
  const std::uint64_t peak_after = peak_resident_kib(supervisor);
  EXPECT_LT(peak_after, peak_before + 4u * 1024)
      << "the supervisor's peak went from " << peak_before << " KiB to " << peak_after << " KiB";
}

TEST_F(HostileFiles, DeepUnknownValuesInAClosedFlagWithinTheLimitAreSkipped) {
  set_setting("CHECK_INTERVAL", 0);
  set_mode("beat");
  write(home_.watchdog_dir() / "closed.json", closed_flag_with_nesting(400'000));
  start_supervisor();
  ASSERT_TRUE(wait_for_log("player closed by the operator - standing down until the next logon"));
  EXPECT_TRUE(player_starts().empty());
}

// The disk fills up just after the supervisor's first line: a later line is taken whole or not
// at all, so the log never holds part of one, nor two lines glued into one.
TEST_F(HostileFiles, ALogLineThatDoesNotFitOnTheDiskLeavesNoPartOfItself) {
  set_setting("CHECK_INTERVAL", 0);
  set_mode("beat");
  {
    // Inherited by the supervisor (and its players); lifted for this process at once.
    FileSizeLimit disk_full(100);
    start_supervisor();
  }
  ASSERT_TRUE(wait_for_starts(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string written = log();
  ASSERT_TRUE(written.starts_with("[")) << written;
  EXPECT_NE(written.find("] zandrelquove-watchdog started\n"), std::string::npos) << written;
  EXPECT_TRUE(written.ends_with("\n")) << written;
  std::istringstream lines(written);
  static const std::regex stamp("\\[[0-9]+\\] ");
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_search(line, stamp, std::regex_constants::match_continuous)) << line;
    EXPECT_EQ(std::distance(std::sregex_iterator(line.begin(), line.end(), stamp),
                            std::sregex_iterator()),
              1)
        << line;
    if (line.find("spawned player") != std::string::npos) {
      EXPECT_TRUE(line.ends_with(")")) << line;
    }
  }
}

// The player's path comes from outside (the environment here, `player.json` in the field): a
// line break in it stays inside the one line that names it.
TEST_F(HostileFiles, APlayerPathWithALineBreakForgesNoLineOfTheLog) {
  set_setting("CHECK_INTERVAL", 0);
  set_mode("beat");
  const std::string forged =
      "[1797000000000] player closed by the operator - standing down until the next logon";
  const std::filesystem::path folder = home_.root() / ("bin\n" + forged);
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(ZQ_FAKE_PLAYER, folder / "zq_fake_player");
  platform::set_environment("ZANDRELQUOVE_WATCHDOG_PLAYER_EXE",
                            (folder / "zq_fake_player").string());
  start_supervisor();
  ASSERT_TRUE(wait_for_starts(1));
  ASSERT_TRUE(wait_for_log("spawned player pid="));
  std::istringstream lines(log());
  std::size_t naming = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_FALSE(line.starts_with("[1797000000000]")) << line;
    if (line.find("spawned player pid=") != std::string::npos) {
      ++naming;
      EXPECT_NE(line.find("/bin\\n" + forged + "/zq_fake_player)"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(naming, 1u) << log();
}

// A FIFO in the place of every record and log the supervisor reads or writes, each held open by
// another process as a writer would (a plain read of it would wait for good): the supervisor
// starts, ticks, starts the player and starts it again once it has ended.
TEST_F(HostileFiles, FifosInPlaceOfItsRecordsAndLogsBlockNoTick) {
  set_setting("CHECK_INTERVAL", 0);
  set_mode("silent");  // a player that writes no liveness record over the FIFO
  const std::filesystem::path updates = home_.updates_dir();
  std::filesystem::create_directories(updates);
  std::vector<int> held;
  for (const std::filesystem::path& path :
       {home_.watchdog_dir() / "watchdog.lock", home_.watchdog_dir() / "watchdog.log",
        home_.watchdog_dir() / "liveness.json", home_.watchdog_dir() / "closed.json",
        home_.watchdog_dir() / "player.json", home_.watchdog_dir() / "recoveries.txt",
        home_.watchdog_dir() / "last-crash.json", updates / "updating.json"}) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    held.push_back(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_GE(held.back(), 0) << path;
  }
  const std::uint32_t supervisor_pid = start_supervisor();
  ASSERT_TRUE(wait_for_starts(1));
  // The lock file was no lock: a regular file that names the supervisor took its place.
  EXPECT_EQ(text_or_empty(home_.watchdog_dir() / "watchdog.lock"), std::to_string(supervisor_pid));
  command(player_starts()[0], "exit 1");
  ASSERT_TRUE(wait_for_starts(2));
  EXPECT_FALSE(supervisor().poll().value().has_value()) << "the supervisor ended";
  // Its crash record replaced the FIFO whole; the log stayed a FIFO and took no line.
  EXPECT_TRUE(eventually([&] { return recoveries() >= 1; }, supervisor_wait));
  EXPECT_EQ(std::filesystem::status(home_.watchdog_dir() / "watchdog.log").type(),
            std::filesystem::file_type::fifo);
  char byte = 0;
  ASSERT_EQ(::fcntl(held[1], F_SETFL, O_NONBLOCK), 0);
  EXPECT_EQ(::read(held[1], &byte, 1), -1);
  for (int descriptor : held)
    ::close(descriptor);
}

}  // namespace
}  // namespace zq::test_support
