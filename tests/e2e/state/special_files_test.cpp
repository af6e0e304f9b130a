// The real player (and the real supervisor beside it) meets files that are no regular files or
// far too large: FIFOs in the place of its records and logs, a log linked to a device or to a
// sparse file of 1 GiB; and a second start with every desktop setting in place, whose tools write
// nothing to disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "e2e/player/player_fixture.h"
#include "platform/environment.h"
#include "platform/tools.h"
#include "support/process_memory.h"
#include "support/temp_home.h"

namespace zq::test_support {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The peak resident memory of a process (VmHWM), in bytes.
std::optional<std::uint64_t> peak_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:"))
      return std::stoull(line.substr(6)) * 1024;
  }
  return std::nullopt;
}

// A page that calls the commands whose files are FIFOs now, each of which must answer.
const std::string commands_page = page_script_prelude() + R"(<script>
(async () => {
  await report("loaded", {});
  await run("read_log", "read_log");
  await run("health", "health");
  await run("update_state", "get_update_state");
  await run("device", "get_device_id");
  await run("liveness", "report_liveness", { itemId: "item", plays: 1 });
  await report("done", {});
})();
</script>)";

// FIFOs in the place of every record and log that the player and the supervisor read or write,
// each held open by the test as a writer would (a plain read would wait for good): the page loads
// and every command answers; the supervisor that the player's start registers runs, and starts
// the player again once it is ended.
TEST(PlayerSpecialFiles, FifosInPlaceOfTheRecordsAndLogsBlockNeitherPlayerNorSupervisor) {
  TempHome home;
  allow_engine_without_sandbox_if_needed();
  ::setenv("USERNAME", "signage", 1);
  ::setenv("ZANDRELQUOVE_WATCHDOG_CHECK_INTERVAL_SECS", "1", 1);
  Reports reports;
  PageServer server(reports, "127.0.0.1", ZQ_PLAYER_PORT);
  server.page("/", commands_page);
  ASSERT_TRUE(server.start());

  const fs::path folder = home.root() / "installed";
  fs::create_directory_symlink(ZQ_TOOLS_DIR, home.root() / "wintools");
  const fs::path player_program = install_program(ZQ_TEST_PLAYER, folder, "zandrelquove_player");
  install_program(ZQ_WATCHDOG_EXE, folder, "zandrelquove-watchdog");

  const fs::path watchdog = home.watchdog_dir();
  fs::create_directories(watchdog);
  fs::create_directories(home.updates_dir());
  std::vector<int> held;
  for (const fs::path& path :
       {watchdog / "kiosk.log", watchdog / "watchdog.log", watchdog / "watchdog.lock",
        watchdog / "liveness.json", watchdog / "player.json", watchdog / "closed.json",
        watchdog / "recoveries.txt", watchdog / "last-crash.json", watchdog / "page-restart.txt",
        watchdog / "page-silence.json", home.updates_dir() / "state.json",
        home.updates_dir() / "updating.json", home.data_dir() / "device.json",
        home.data_dir() / "channel.json"}) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    held.push_back(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_GE(held.back(), 0) << path;
  }

  auto player = start_player_until(reports, player_program.string(), "loaded");
  ASSERT_TRUE(player) << "the player page never loaded";
  EndSupervisor end_supervisor{watchdog / "watchdog.lock"};
  EndRecordedPlayer end_restarted{watchdog / "player.json", player->pid()};
  ASSERT_TRUE(reports.wait_for("done", 30s)) << reports.names();
  EXPECT_EQ(reports.first("read_log")["value"], nlohmann::json::array());
  EXPECT_EQ(reports.first("health")["value"], nlohmann::json({{"recoveries", 0}}));
  EXPECT_EQ(reports.first("update_state")["ok"], true);
  EXPECT_EQ(reports.first("update_state")["value"]["pendingVersion"], nullptr);
  EXPECT_EQ(reports.first("device")["error"], "Not a regular file");  // the read failure's text
  EXPECT_EQ(reports.first("liveness")["ok"], true);
  EXPECT_EQ(fs::status(watchdog / "kiosk.log").type(), fs::file_type::fifo);

  // The supervisor replaced the FIFO of its lock by a regular file that names it, and it runs.
  ASSERT_TRUE(eventually(
      [&] {
        std::optional<pid_t> pid = lock_pid(watchdog / "watchdog.lock");
        return pid && fs::exists("/proc/" + std::to_string(*pid));
      },
      20s));
  player->kill();
  EXPECT_TRUE(reports.wait_for_count("loaded", 2, 60s))
      << "the supervisor did not start the player again";
  EXPECT_EQ(fs::status(watchdog / "watchdog.log").type(), fs::file_type::fifo);
  for (int descriptor : held)
    ::close(descriptor);
  ::unsetenv("USERNAME");
  ::unsetenv("ZANDRELQUOVE_WATCHDOG_CHECK_INTERVAL_SECS");
}

// The page asks for the log tail only when the test has set its yardstick.
const std::string log_page = page_script_prelude() + R"(<script>
(async () => {
  await report("loaded", {});
  await run("warm", "read_log");
  await report("warm", {});
  while ((await (await fetch("/go", { cache: "no-store" })).text()) !== "go")
    await new Promise(resolve => setTimeout(resolve, 100));
  for (let n = 0; n < 3; ++n)
    await run("read_log", "read_log");
  await report("done", {});
})();
</script>)";

// The supervisor's log linked to a sparse file of 1 GiB that ends with its newest lines, the
// player's own linked to the endless /dev/zero: the tail holds the newest lines of the one, none
// of the other, and the player's peak memory grows by less than 16 MiB while it reads them.
TEST(PlayerSpecialFiles, ReadLogOfAHugeOrEndlessLogCostsUnderSixteenMebibytes) {
  TempHome home;
  allow_engine_without_sandbox_if_needed();
  std::atomic<bool> go{false};
  Reports reports;
  PageServer server(reports, "127.0.0.1", ZQ_PLAYER_PORT);
  server.page("/", log_page);
  server.answer("/go", [&] { return go ? std::string("go") : std::string("wait"); });
  ASSERT_TRUE(server.start());

  std::string newest;
  for (int n = 0; n < 250; ++n)
    newest += "[" + std::to_string(86'400'000 + n * 1'000) + "] line " + std::to_string(n) + "\n";
  const fs::path huge = home.root() / "huge.log";
  {
    std::ofstream out(huge, std::ios::binary);
    out.seekp((std::int64_t{1} << 30) - static_cast<std::int64_t>(newest.size()));
    out << newest;
  }
  fs::create_directories(home.watchdog_dir());
  fs::create_symlink(huge, home.watchdog_dir() / "watchdog.log");
  fs::create_symlink("/dev/zero", home.watchdog_dir() / "kiosk.log");

  auto player = start_player_until(reports, ZQ_TEST_PLAYER, "loaded");
  ASSERT_TRUE(player) << "the player page never loaded";
  ASSERT_TRUE(reports.wait_for("warm", 30s));
  // The peak from here on, once the engine has settled after its first paint: its start-up
  // weighs far more than any read.
  ASSERT_TRUE(eventually(
      [&] {
        const std::optional<std::uint64_t> earlier = resident_bytes(player->pid());
        std::this_thread::sleep_for(500ms);
        const std::optional<std::uint64_t> later = resident_bytes(player->pid());
        return earlier && later && *later < *earlier + (1u << 20) && *earlier < *later + (1u << 20);
      },
      30s));
  const std::string clear_refs = "/proc/" + std::to_string(player->pid()) + "/clear_refs";
  const bool peak_reset = static_cast<bool>(std::ofstream(clear_refs) << "5");
  const std::optional<std::uint64_t> before =
      peak_reset ? resident_bytes(player->pid()) : peak_bytes(player->pid());
  ASSERT_TRUE(before);
  go = true;
  ASSERT_TRUE(reports.wait_for("done", 60s)) << reports.names();
  const std::optional<std::uint64_t> after = peak_bytes(player->pid());
  ASSERT_TRUE(after);
  EXPECT_LT(*after, *before + (16u << 20))
      << "the player's peak went from " << *before << " to " << *after << " bytes";

  const nlohmann::json tail = reports.first("read_log")["value"];
  ASSERT_TRUE(tail.is_array()) << reports.first("read_log");
  ASSERT_EQ(tail.size(), 200u);
  EXPECT_TRUE(tail.front().get<std::string>().ends_with(" line 50")) << tail.front();
  EXPECT_TRUE(tail.back().get<std::string>().ends_with(" line 249")) << tail.back();
  EXPECT_TRUE(fs::is_symlink(home.watchdog_dir() / "kiosk.log"));
}

// Each tool, through a wrapper of the same name, runs under strace, which writes down every
// flush to disk that the tool itself makes.
void install_traced_tools(const fs::path& tools, const fs::path& traces) {
  fs::create_directories(tools);
  fs::create_directories(traces);
  for (const char* name : {"schtasks", "reg", "powercfg", "tasklist", "taskkill"}) {
    const fs::path wrapper = tools / name;
    std::ofstream(wrapper) << "#!/bin/sh\nexec /usr/bin/strace -qq -e "
                              "trace=fsync,fdatasync,sync,syncfs,sync_file_range -o \""
                           << (traces / name).string() << ".$$\" \""
                           << (fs::path(ZQ_TOOLS_DIR) / name).string() << "\" \"$@\"\n";
    fs::permissions(wrapper, fs::perms::owner_all, fs::perm_options::replace);
  }
}

// The flushes in the traces of every tool run so far, and how many runs there were.
std::pair<std::size_t, std::size_t> flushes_and_runs(const fs::path& traces) {
  std::size_t flushes = 0, runs = 0;
  for (const fs::directory_entry& trace : fs::directory_iterator(traces)) {
    ++runs;
    std::istringstream lines(read_bytes(trace.path()));
    for (std::string line; std::getline(lines, line);)
      flushes += !line.empty() && !line.starts_with("---") && !line.starts_with("+++");
  }
  return {flushes, runs};
}

// The player sets the same desktop values at every start: at the second start, with every value
// in place, the stand-in tools flush nothing to disk.
TEST(PlayerSpecialFiles, ASecondStartWithEveryValueSetMakesTheToolsFlushNothing) {
  Result<platform::ToolOutput> probe =
      platform::run_program_captured("/usr/bin/strace", {"-o", "/dev/null", "/bin/true"});
  if (!probe.ok() || probe.value().exit_code != 0)
    GTEST_SKIP() << "strace cannot run here (Debian's strace package, and ptrace allowed)";
  TempHome home;
  allow_engine_without_sandbox_if_needed();
  Reports reports;
  PageServer server(reports, "127.0.0.1", ZQ_PLAYER_PORT);
  server.page("/", page_reporting_its_load());
  ASSERT_TRUE(server.start());
  const fs::path traces = home.root() / "traces";
  install_traced_tools(home.root() / "wintools", traces);
  const fs::path player_program =
      install_program(ZQ_TEST_PLAYER, home.root() / "installed", "zandrelquove_player");

  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    fs::remove_all(traces);
    fs::create_directories(traces);
    const std::size_t loads = reports.count("loaded");
    auto player = ChildProcess::start(player_program.string(), {});
    ASSERT_TRUE(player);
    ASSERT_TRUE(reports.wait_for_count("loaded", loads + 1, 40s)) << "the page never loaded";
    player->kill();
    const auto [flushes, runs] = flushes_and_runs(traces);
    // The desktop settings: three `reg` and seven `powercfg` runs, all before the window.
    EXPECT_GE(runs, 10u);
    if (start == 1) {
      EXPECT_GT(flushes, 0u) << "the first start sets the values";
    } else {
      EXPECT_EQ(flushes, 0u);
    }
  }
}

}  // namespace
}  // namespace zq::test_support
