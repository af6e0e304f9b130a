// What every page-watch test starts from: a fresh home, a fake clock, a fake web view inside a
// fake application with the handlers installed, a clean page-watch record, helper threads that
// the test can wait for, and an exit that throws instead of ending the test program.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "page/heartbeat.h"
#include "page/helper_thread.h"
#include "page/main_window.h"
#include "page/offline.h"
#include "page/page_watch_state.h"
#include "page/process_failure.h"
#include "platform/files.h"
#include "state/atomic_file.h"
#include "state/recovery.h"
#include "support/fake_app.h"
#include "support/fake_clock.h"
#include "support/fake_webview.h"
#include "support/temp_home.h"

namespace zq::test_support {

inline constexpr const char* test_player_url = "https://player.zandrelquove.test/";

// Thrown by the test exit hook in place of ending the process.
struct ExitRequested {
  std::uint32_t code;
};

// The helper threads of the code under test, kept so that each test can join them.
class HelperThreads {
 public:
  static void start(std::function<void()> body) {
    std::lock_guard lock(mutex());
    threads().emplace_back(std::move(body));
  }
  static std::size_t started() {
    std::lock_guard lock(mutex());
    return threads().size();
  }
  static void join_all() {
    std::vector<std::thread> joining;
    {
      std::lock_guard lock(mutex());
      joining.swap(threads());
    }
    for (std::thread& thread : joining)
      thread.join();
  }

 private:
  static std::mutex& mutex() {
    static std::mutex instance;
    return instance;
  }
  static std::vector<std::thread>& threads() {
    static std::vector<std::thread> instance;
    return instance;
  }
};

class PageTest : public ::testing::Test {
 protected:
  PageTest() {
    static std::once_flag url_once;
    std::call_once(url_once, [] { page::set_player_url(test_player_url); });
    *page::lock_page_watch() = page::PageWatchState{};
    page::page_heartbeat_ms.store(0);
    page::set_helper_thread_starter(&HelperThreads::start);
    page::set_exit_hook([](std::uint32_t code) { throw ExitRequested{code}; });
    (void)platform::create_directories(home.watchdog_dir());
    page::install_page_watch(window, webview);
  }
  ~PageTest() override {
    clock->release_sleepers();
    HelperThreads::join_all();
    page::set_helper_thread_starter(nullptr);
    page::set_exit_hook(nullptr);
    *page::lock_page_watch() = page::PageWatchState{};
  }

  // Sleeps of the code under test then wait until the test advances the clock.
  void use_blocking_clock() {
    clock.reset();
    FakeClock::Options options;
    options.blocking_sleeps = true;
    clock = std::make_unique<FakeClock>(options);
  }

  // The messages of `kiosk.log`, without their time stamps, oldest first.
  std::vector<std::string> log_messages() const {
    std::vector<std::string> messages;
    Result<std::string> content = platform::read_file(home.watchdog_dir() / "kiosk.log");
    if (!content)
      return messages;
    std::string_view rest = content.value();
    while (!rest.empty()) {
      std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      std::size_t blank = line.find(' ');
      messages.emplace_back(blank == std::string_view::npos ? line : line.substr(blank + 1));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return messages;
  }
  std::uint64_t recoveries() const {
    return state::read_counter(home.watchdog_dir() / "recoveries.txt");
  }
  std::optional<std::string> watchdog_file(const std::string& name) const {
    Result<std::string> content = platform::read_file(home.watchdog_dir() / name);
    if (!content)
      return std::nullopt;
    return content.value();
  }
  void write_watchdog_file(const std::string& name, std::string_view content) const {
    ASSERT_TRUE(state::write_atomic(home.watchdog_dir() / name, content).ok());
  }
  // Runs what the helper threads posted once they have all ended.
  std::size_t finish_helper_threads() {
    HelperThreads::join_all();
    return app.run_pending();
  }

  TempHome home;
  std::unique_ptr<FakeClock> clock = std::make_unique<FakeClock>();
  FakeWebView webview;
  FakeApp app{&webview};
  page::MainWindow window{&app};
};

}  // namespace zq::test_support
