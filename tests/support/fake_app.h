// A stand-in for the running application: work posted to the "event loop" waits in a queue until
// the test pumps it, then runs in post order on the test's thread; restarts and focus requests
// are recorded. Posting and the window lookup are safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/webview.h"

namespace zq::test_support {

class FakeApp : public shell::App {
 public:
  // Thrown by `restart`, which must not return: the test catches it where the real shell
  // would have ended the process.
  struct Restarted {};

  explicit FakeApp(shell::WebView* main_webview = nullptr) : main_webview_(main_webview) {}

  // --- what the code under test sees -------------------------------------------------------
  Status run_on_webview(const std::string& label,
                        std::function<void(shell::WebView&)> work) override {
    return enqueue([this, label, work = std::move(work)] {
      if (shell::WebView* webview = webview_for(label))
        work(*webview);
    });
  }
  Status post_to_event_loop(std::function<void()> work) override {
    return enqueue(std::move(work));
  }
  bool has_webview_window(const std::string& label) override { return webview_for(label); }
  Status focus_window(const std::string& label) override {
    std::lock_guard lock(mutex_);
    focus_requests_.push_back(label);
    if (!webview_for(label))
      return Failure{"no window " + label};
    return {};
  }
  [[noreturn]] void restart() override {
    restarts_.fetch_add(1);
    throw Restarted{};
  }
  std::string package_version() const override { return version; }
  Result<shell::WindowSize> inner_size(const std::string& label) override {
    if (!webview_for(label))
      return Failure{"no window " + label};
    std::lock_guard lock(mutex_);
    if (inner_size_failure)
      return Failure{*inner_size_failure};
    return main_inner_size;
  }

  // --- what the test drives -----------------------------------------------------------------
  // Runs queued work in post order, including work posted meanwhile; gives how much ran.
  std::size_t run_pending() {
    std::size_t ran = 0;
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty())
          return ran;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
      ++ran;
    }
  }
  // Waits (in real time, at most `timeout`) until at least `count` posts are waiting.
  bool wait_for_posts(std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, timeout, [&] { return queue_.size() >= count; });
  }
  std::size_t waiting_posts() {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }
  // Every post that was accepted, run or not.
  std::size_t total_posts() {
    std::lock_guard lock(mutex_);
    return total_posts_;
  }
  // From now on posts fail, as when the event loop has ended.
  void stop_accepting() { accepting_.store(false); }
  // The window `main` goes away (the web view stays alive for the test).
  void close_main_window() { main_open_.store(false); }
  int restarts() const { return restarts_.load(); }
  std::vector<std::string> focus_requests() {
    std::lock_guard lock(mutex_);
    return focus_requests_;
  }

  std::string version = "0.2.0";
  // The size `inner_size` gives for `main`, or the failure it gives instead (set before use).
  shell::WindowSize main_inner_size{3840, 2160};
  std::optional<std::string> inner_size_failure;

 private:
  shell::WebView* webview_for(const std::string& label) {
    return label == "main" && main_open_.load() ? main_webview_ : nullptr;
  }
  Status enqueue(std::function<void()> work) {
    if (!accepting_.load())
      return Failure{"the event loop has ended"};
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    ++total_posts_;
    posted_.notify_all();
    return {};
  }

  shell::WebView* const main_webview_;
  std::atomic<bool> main_open_{true};
  std::atomic<bool> accepting_{true};
  std::atomic<int> restarts_{0};
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
  std::size_t total_posts_ = 0;
  std::vector<std::string> focus_requests_;
};

}  // namespace zq::test_support
