// A thread that keeps the system and the display awake for as long as it lives, as the screen
// holder's thread does, for the desktop tests. Started and ended by the test's thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/execution_state.h"

namespace zq::test_support {

class AwakeThread {
 public:
  // Returns once the thread has asked to be kept awake.
  AwakeThread(std::string who, std::string why)
      : thread_([this, who = std::move(who), why = std::move(why)] {
          platform::keep_system_and_display_awake(who, why);
          std::unique_lock lock(mutex_);
          asked_ = true;
          changed_.notify_all();
          changed_.wait(lock, [&] { return ending_; });
        }) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return asked_; });
  }
  ~AwakeThread() { end(); }
  AwakeThread(const AwakeThread&) = delete;
  AwakeThread& operator=(const AwakeThread&) = delete;

  // Ends the thread, and with it what kept the system awake.
  void end() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable())
      thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool asked_ = false, ending_ = false;
  std::thread thread_;
};

}  // namespace zq::test_support
