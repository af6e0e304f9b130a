// The player as a whole, on the real engine: how long from process start until the page's
// first load has run its script, and what the player process itself costs once it idles
// (resident memory, CPU share). Reported, never asserted. Needs a display (xvfb-run -a).
// ZQ_BENCH_IDLE_SECS sets the idle window (default 10 s; the targets speak of 60 s).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "e2e/player/player_fixture.h"
#include "support/temp_home.h"

namespace zq::test_support {
namespace {

const std::string idle_page = page_script_prelude() + R"(<script>
report("loaded", { at: performance.now() });
</script><p>idle</p>)";

// A resident-memory line of /proc/<pid>/status ("VmRSS", "RssAnon", "RssFile") in MB.
double resident_megabytes(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0)
      return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return -1;
}

// User plus system time of the process in clock ticks.
long long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14)
      utime = std::stoll(field);
    if (index == 15) {
      stime = std::stoll(field);
      break;
    }
  }
  return utime + stime;
}

int idle_seconds() {
  const char* text = std::getenv("ZQ_BENCH_IDLE_SECS");
  int seconds = text ? std::atoi(text) : 10;
  return seconds > 0 ? seconds : 10;
}

void BM_StartToFirstLoad(benchmark::State& state) {
  allow_engine_without_sandbox_if_needed();
  for (auto _ : state) {
    TempHome home;
    Reports reports;
    PageServer server(reports, "127.0.0.1", ZQ_PLAYER_PORT);
    server.page("/", idle_page);
    if (!server.start())
      return state.SkipWithError("port 27809 is taken");
    auto started = std::chrono::steady_clock::now();
    auto player = ChildProcess::start(ZQ_BENCH_PLAYER, {});
    if (!player || !reports.wait_for("loaded", std::chrono::seconds(30))) {
      return state.SkipWithError("the page never loaded");
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    player->kill();
  }
}
BENCHMARK(BM_StartToFirstLoad)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Seconds from the program's start until the page's first load has reported; nothing when it
// never did.
std::optional<double> start_to_first_load(const std::string& program,
                                          const std::vector<std::string>& arguments) {
  TempHome home;
  Reports reports;
  PageServer server(reports, "127.0.0.1", ZQ_PLAYER_PORT);
  server.page("/", idle_page);
  if (!server.start())
    return std::nullopt;
  const auto started = std::chrono::steady_clock::now();
  auto program_process = ChildProcess::start(program, arguments);
  if (!program_process || !reports.wait_for("loaded", std::chrono::seconds(30)))
    return std::nullopt;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The player's start against the engine's own floor on the same machine in the same run: a bare
// WebKitGTK window loading the same page, the two started in turn so that a busy machine weighs
// on both alike. The ratio is the player's median over the window's.
void BM_StartToFirstLoadAgainstBareWindow(benchmark::State& state) {
  allow_engine_without_sandbox_if_needed();
  const std::string address = "http://127.0.0.1:" + std::to_string(ZQ_PLAYER_PORT) + "/";
  std::vector<double> player_seconds, bare_seconds;
  for (auto _ : state) {
    std::optional<double> player = start_to_first_load(ZQ_BENCH_PLAYER, {});
    std::optional<double> bare = start_to_first_load(ZQ_BENCH_BARE_WINDOW, {address});
    if (!player || !bare)
      return state.SkipWithError("a page never loaded (or port 27809 is taken)");
    player_seconds.push_back(*player);
    bare_seconds.push_back(*bare);
    state.SetIterationTime(*player);
  }
  state.counters["player_ms"] = 1000 * median(player_seconds);
  state.counters["bare_window_ms"] = 1000 * median(bare_seconds);
  state.counters["ratio"] = median(player_seconds) / median(bare_seconds);
}
BENCHMARK(BM_StartToFirstLoadAgainstBareWindow)
    ->UseManualTime()
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);

void BM_IdlePlayer(benchmark::State& state) {
  allow_engine_without_sandbox_if_needed();
  for (auto _ : state) {
    TempHome home;
    Reports reports;
    PageServer server(reports, "127.0.0.1", ZQ_PLAYER_PORT);
    server.page("/", idle_page);
    if (!server.start())
      return state.SkipWithError("port 27809 is taken");
    auto player = ChildProcess::start(ZQ_BENCH_PLAYER, {});
    if (!player || !reports.wait_for("loaded", std::chrono::seconds(30))) {
      return state.SkipWithError("the page never loaded");
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // past the first paint
    const long long ticks_before = cpu_ticks(player->pid());
    const auto window_start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds()));
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - window_start).count();
    const double cpu = double(cpu_ticks(player->pid()) - ticks_before) / sysconf(_SC_CLK_TCK);
    state.counters["rss_MB"] = resident_megabytes(player->pid(), "VmRSS");
    // Anonymous memory is the player's own; file pages are mostly the engine's shared code.
    state.counters["rss_anon_MB"] = resident_megabytes(player->pid(), "RssAnon");
    state.counters["rss_file_MB"] = resident_megabytes(player->pid(), "RssFile");
    state.counters["idle_cpu_percent"] = 100.0 * cpu / wall;
    state.counters["idle_window_s"] = wall;
    player->kill();
  }
}
BENCHMARK(BM_IdlePlayer)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zq::test_support

BENCHMARK_MAIN();
