// What one page message costs the event loop before any command runs: a call at the size cap
// read whole, the same call refused to a foreign page, and the refusals of a message nested too
// deep and of one above the cap.
#include <benchmark/benchmark.h>

#include <string>

#include "shell/app.h"
#include "shell/bridge.h"

namespace {

using namespace zq;
using namespace zq::shell;

const std::string address = "https://player.example/\n";

// A call of the largest size, with the address of `origin`.
std::string call_at_the_cap(const std::string& origin) {
  const std::string prefix = origin + "/\nreport_liveness\n" + R"({"payload":{"itemId":")";
  const std::string suffix = R"("}})";
  return prefix + std::string(max_message_length - prefix.size() - suffix.size(), 'x') + suffix;
}

// The permission tables of the player: its page and the embedded pages in `main`.
const ResolvedCapability& player_tables() {
  static const ResolvedCapability tables = [] {
    ResolvedCapability resolved;
    Grant remote;
    remote.context.remote = url_pattern_from_constructor_string("https://player.example").value();
    remote.windows = {"main"};
    resolved.allowed["report_liveness"].push_back(remote);
    return resolved;
  }();
  return tables;
}

class NoApp : public App {
 public:
  Status run_on_webview(const std::string&, std::function<void(WebView&)>) override { return {}; }
  Status post_to_event_loop(std::function<void()>) override { return {}; }
  bool has_webview_window(const std::string&) override { return true; }
  Status focus_window(const std::string&) override { return {}; }
  [[noreturn]] void restart() override { std::abort(); }
  std::string package_version() const override { return "0.2.0"; }
};

void handle(const std::string& text, const std::string& shown) {
  static NoApp app;
  BridgeSettings settings;
  settings.acl = &player_tables();
  settings.handler = [](CommandCall& call) {
    call.responder.resolve(nullptr);
    return true;
  };
  BridgeCaller caller{"main", "main", shown};
  handle_bridge_message(settings, app, caller, text,
                        Responder([](Answer answer) { benchmark::DoNotOptimize(answer); }));
}

void BM_CallAtTheSizeCap(benchmark::State& state) {
  const std::string text = call_at_the_cap("https://player.example");
  for (auto _ : state)
    handle(text, "https://player.example/");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CallAtTheSizeCap)->Unit(benchmark::kMillisecond);

void BM_RefusedToAForeignPage(benchmark::State& state) {
  const std::string text = call_at_the_cap("https://elsewhere.example");
  for (auto _ : state)
    handle(text, "https://elsewhere.example/");
}
BENCHMARK(BM_RefusedToAForeignPage)->Unit(benchmark::kMicrosecond);

void BM_RefusedTooDeep(benchmark::State& state) {
  const std::string text = std::string(address) + "report_liveness\n" + R"({"payload":)" +
                           std::string(300000, '[') + std::string(300000, ']') + "}";
  for (auto _ : state)
    handle(text, "https://player.example/");
}
BENCHMARK(BM_RefusedTooDeep)->Unit(benchmark::kMicrosecond);

void BM_RefusedTooBig(benchmark::State& state) {
  const std::string text = address + std::string(4 * max_message_length, '[');
  for (auto _ : state)
    benchmark::DoNotOptimize(parse_bridge_message(text));
}
BENCHMARK(BM_RefusedTooBig)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
