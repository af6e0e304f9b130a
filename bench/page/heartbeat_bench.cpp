// The page heartbeat's work on the event-loop thread: the page-watch lock with the stuck-item
// decision alone, and the whole `report_liveness` body with its liveness write, once on the disk
// of the temporary folder and once on a memory file system, where the flush costs next to nothing.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "page/heartbeat.h"
#include "page/page_watch_state.h"
#include "platform/environment.h"
#include "support/fake_app.h"
#include "support/fake_webview.h"
#include "support/temp_home.h"

namespace {

using zq::page::LivenessReport;

const LivenessReport rotation_report{"item-42", 7, true, 15'000.0};

void BM_StuckItemDecision(benchmark::State& state) {
  *zq::page::lock_page_watch() = zq::page::PageWatchState{};
  for (auto _ : state) {
    auto page_watch = zq::page::lock_page_watch();
    page_watch->multi_item = rotation_report.multi_item;
    page_watch->offline_since.reset();
    benchmark::DoNotOptimize(
        zq::page::check_stuck_item(*page_watch, rotation_report, zq::platform::monotonic_now()));
  }
}
BENCHMARK(BM_StuckItemDecision);

// Argument 0: the temporary folder as it is; 1: /dev/shm.
void BM_Heartbeat(benchmark::State& state) {
  std::optional<std::string> saved_tmpdir = zq::platform::read_environment_bytes("TMPDIR");
  if (state.range(0) == 1)
    zq::platform::set_environment("TMPDIR", "/dev/shm");
  {
    zq::test_support::TempHome home;
    zq::test_support::FakeWebView webview;
    zq::test_support::FakeApp app{&webview};
    *zq::page::lock_page_watch() = zq::page::PageWatchState{};
    for (auto _ : state)
      zq::page::report_liveness(app, rotation_report);
    state.SetLabel(state.range(0) == 1 ? "memory file system" : "temporary folder");
  }
  if (saved_tmpdir) {
    zq::platform::set_environment("TMPDIR", *saved_tmpdir);
  } else {
    zq::platform::unset_environment("TMPDIR");
  }
}
BENCHMARK(BM_Heartbeat)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
