// Time from the death of the player page's renderer to the end of the page's next load, with the
// real web engine: each round starts a fresh player against a loopback service, kills its web
// process and waits for the reloaded page to report its load. Needs an X display (xvfb-run -a).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "e2e/page/e2e_support.h"

namespace {

using namespace std::chrono_literals;
using zq::test_support::eventually;
using zq::test_support::PlayerAgainstService;

void BM_RendererDeathToNextLoad(benchmark::State& state) {
  setenv("ZQ_E2E_PLAYER", ZQ_BENCH_PLAYER, 1);
  setenv("ZQ_E2E_PORT", ZQ_BENCH_PORT, 1);
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no X display: run it under xvfb-run -a");
    return;
  }
  for (auto _ : state) {
    PlayerAgainstService run(false);
    if (!run.start_until_loaded()) {
      state.SkipWithError("the player page never loaded");
      return;
    }
    // A renderer dies during playback, not while its page is still starting up.
    if (!eventually([&] { return run.service.count("/beat") >= 2; }, 30s)) {
      state.SkipWithError("the player page did not beat");
      return;
    }
    std::optional<pid_t> renderer = run.player->web_process();
    if (!renderer) {
      state.SkipWithError("no web process below the player");
      return;
    }
    const auto killed = zq::test_support::SteadyClock::now();
    kill(*renderer, SIGKILL);
    if (!eventually([&] { return run.service.count("/loaded") >= 2; }, 30s)) {
      state.SkipWithError("the page was not loaded again");
      return;
    }
    zq::test_support::SteadyClock::time_point loaded{};
    for (const auto& request : run.service.seen())
      if (request.path == "/loaded")
        loaded = request.at;
    state.SetIterationTime(std::chrono::duration<double>(loaded - killed).count());
  }
}
BENCHMARK(BM_RendererDeathToNextLoad)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
