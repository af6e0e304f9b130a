// The supervisor's cost: one tick with a live player (its `tasklist` runs included), and the
// resident memory and CPU share of a real supervisor that watches a healthy player at the
// default three-second interval ($ZQ_BENCH_SUPERVISOR_SECONDS, 30 by default).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bin/tick.h"
#include "platform/child_process.h"
#include "platform/environment.h"
#include "state/atomic_file.h"
#include "state/clock.h"
#include "state/liveness.h"
#include "state/player_info.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using zq::test_support::TempHome;

zq::platform::ChildProcess start(const fs::path& program, std::vector<std::string> arguments) {
  zq::platform::ProgramStart start;
  start.program = program;
  start.arguments = std::move(arguments);
  zq::Result<zq::platform::ChildProcess> child = zq::platform::start_program(start);
  if (!child.ok())
    std::abort();
  return std::move(child.value());
}

// A beating player seen through its records: `player_pid` in player.json, `liveness_pid` in
// liveness.json, whose time lies ahead so that it stays fresh for the whole run.
void write_records(const TempHome& home, std::uint32_t player_pid, std::uint32_t liveness_pid) {
  fs::create_directories(home.watchdog_dir());
  zq::state::PlayerInfo info{"/bin/sleep", "sleep", player_pid, 1};
  (void)zq::state::write_atomic(home.watchdog_dir() / "player.json",
                                zq::state::serialize_player_info(info));
  (void)zq::state::write_liveness_record(home.watchdog_dir() / "liveness.json",
                                         zq::state::now_ms() + 3'600'000, liveness_pid);
}

void run_ticks(benchmark::State& state, bool through_liveness) {
  TempHome home;
  zq::platform::ChildProcess player = start("/bin/sleep", {"600"});
  zq::platform::ChildProcess gone = start("/bin/true", {});
  (void)gone.wait();
  write_records(home, through_liveness ? gone.process_id() : player.process_id(),
                player.process_id());
  zq::bin::WatchdogSettings settings;
  settings.startup_grace_ms = 0;  // judge at once: no grace hides the work
  zq::bin::SupervisorState supervisor = zq::bin::initial_supervisor_state();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        zq::bin::supervision_tick(supervisor, settings, zq::bin::real_supervisor_actions()));
  }
  if (supervisor.rapid_restarts != 0 || supervisor.last_launch)
    state.SkipWithError("not healthy");
  (void)player.terminate(1);
  (void)player.wait();
}

// The player found through player.json: one `tasklist` run.
void BM_TickAdoptedPlayer(benchmark::State& state) {
  run_ticks(state, false);
}
// player.json names a gone process, liveness.json the live one: two `tasklist` runs.
void BM_TickPlayerThroughLiveness(benchmark::State& state) {
  run_ticks(state, true);
}

BENCHMARK(BM_TickAdoptedPlayer)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TickPlayerThroughLiveness)->Unit(benchmark::kMillisecond)->MinTime(2.0);

struct ProcessUse {
  std::uint64_t resident_kib = 0;
  std::uint64_t own_ticks = 0;       // user + system of the supervisor itself
  std::uint64_t children_ticks = 0;  // of the tools it ran and waited for
};

ProcessUse process_use(std::uint32_t pid) {
  ProcessUse use;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0)
      use.resident_kib = std::stoull(line.substr(6));
  }
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> values;
  for (std::string value; fields >> value;)
    values.push_back(value);
  if (values.size() > 14) {  // fields 14-17: utime stime cutime cstime
    use.own_ticks = std::stoull(values[11]) + std::stoull(values[12]);
    use.children_ticks = std::stoull(values[13]) + std::stoull(values[14]);
  }
  return use;
}

void report_healthy_supervisor() {
  zq::platform::EnvironmentValue seconds_value =
      zq::platform::read_environment("ZQ_BENCH_SUPERVISOR_SECONDS");
  const int seconds = seconds_value.is_text() ? std::stoi(seconds_value.text) : 30;
  if (seconds <= 0)
    return;
  TempHome home;
  zq::platform::ChildProcess player = start("/bin/sleep", {std::to_string(seconds + 60)});
  write_records(home, player.process_id(), player.process_id());
  zq::platform::ChildProcess supervisor = start(ZQ_WATCHDOG_EXE, {});
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const ProcessUse before = process_use(supervisor.process_id());
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const ProcessUse after = process_use(supervisor.process_id());
  constexpr double kTicksPerSecond = 100.0;  // the kernel's fixed unit for /proc times
  const double own = (after.own_ticks - before.own_ticks) / kTicksPerSecond;
  const double with_tools = own + (after.children_ticks - before.children_ticks) / kTicksPerSecond;
  std::printf(
      "healthy supervisor over %d s at a 3 s interval: resident %llu KiB; CPU %.3f %% "
      "(%.3f %% with the tools it ran)\n",
      seconds, static_cast<unsigned long long>(after.resident_kib), 100.0 * own / seconds,
      100.0 * with_tools / seconds);
  (void)supervisor.terminate(1);
  (void)supervisor.wait();
  (void)player.terminate(1);
  (void)player.wait();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  report_healthy_supervisor();
  return 0;
}
