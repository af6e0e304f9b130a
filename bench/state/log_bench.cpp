// The log's hot paths: an append to a log close to its cap, the cut of a log past it, and the
// tail over two full logs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "state/log_file.h"
#include "state/log_tail.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using zq::test_support::TempHome;

// Log lines like the player's, numbered from `first_stamp`, until `size` bytes are reached.
std::string realistic_log(std::size_t size, std::uint64_t first_stamp, bool bracketed) {
  std::string text;
  std::uint64_t stamp = first_stamp;
  while (text.size() < size) {
    std::string line = bracketed ? "[" : "";
    line += std::to_string(stamp);
    line += bracketed ? "] " : " ";
    line += "the page's renderer died 3 times in 10 minutes - starting the player again\n";
    text += line;
    stamp += 1'000;
  }
  text.resize(size);
  return text;
}

void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void BM_KioskLogAppendNearCap(benchmark::State& state) {
  TempHome home;
  const fs::path log = home.watchdog_dir() / "kiosk.log";
  // Far enough below the cap that a few hundred appends never trigger a cut.
  const std::string start = realistic_log(zq::state::log_size_cap - 60'000, 1, false);
  put(log, start);
  int since_reset = 0;
  for (auto _ : state) {
    if (++since_reset == 500) {
      state.PauseTiming();
      put(log, start);
      since_reset = 0;
      state.ResumeTiming();
    }
    zq::state::kiosk_log("the player page is beating again");
  }
}
BENCHMARK(BM_KioskLogAppendNearCap)->Unit(benchmark::kMicrosecond);

void BM_KioskLogCutOf300000Bytes(benchmark::State& state) {
  TempHome home;
  const fs::path log = home.watchdog_dir() / "kiosk.log";
  const std::string full = realistic_log(300'000, 1, false);
  for (auto _ : state) {
    state.PauseTiming();
    put(log, full);
    state.ResumeTiming();
    zq::state::kiosk_log("the player page is beating again");
  }
}
BENCHMARK(BM_KioskLogCutOf300000Bytes)->Unit(benchmark::kMicrosecond);

void BM_ReadLogTailOfTwoFullLogs(benchmark::State& state) {
  TempHome home;
  put(home.watchdog_dir() / "kiosk.log", realistic_log(zq::state::log_size_cap, 1, false));
  put(home.watchdog_dir() / "watchdog.log", realistic_log(zq::state::log_size_cap, 500, true));
  for (auto _ : state) {
    std::vector<std::string> tail = zq::state::read_log_tail();
    benchmark::DoNotOptimize(tail);
    if (tail.size() != zq::state::log_tail_lines)
      state.SkipWithError("short tail");
  }
}
BENCHMARK(BM_ReadLogTailOfTwoFullLogs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
