// A thread that keeps the system and the display awake for as long as it lives, as the screen
// holder's thread does, for the desktop tests; with `passes` it also talks to the display every
// 100 ms meanwhile, as the holder's passes do. Started and ended by the test's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/execution_state.h"
#include "platform/keyboard.h"

namespace zq::test_support {

class AwakeThread {
 public:
  // Returns once the thread has asked to be kept awake.
  AwakeThread(std::string who, std::string why, bool passes = false)
      : thread_([this, who = std::move(who), why = std::move(why), passes] {
          platform::keep_system_and_display_awake(who, why);
          std::unique_lock lock(mutex_);
          asked_ = true;
          changed_.notify_all();
          while (
              !changed_.wait_for(lock, std::chrono::milliseconds(100), [&] { return ending_; })) {
            if (passes)
              (void)platform::key_held(0x10);
          }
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
