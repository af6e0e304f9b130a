// `focus_lost`: the unbounded channel of notices from the window guard (event-loop thread) to
// `kiosk-hold`. Created by setup; each end may live on its own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

namespace zq::kiosk {

struct FocusLostChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t waiting = 0;
  bool sender_gone = false;
};

class FocusLostSender {
 public:
  explicit FocusLostSender(std::shared_ptr<FocusLostChannel> channel);
  ~FocusLostSender();
  FocusLostSender(FocusLostSender&&) = default;
  FocusLostSender& operator=(FocusLostSender&&) = delete;
  // Dropped silently when nobody receives.
  void send() const;

 private:
  std::shared_ptr<FocusLostChannel> channel_;
};

class FocusLostReceiver {
 public:
  explicit FocusLostReceiver(std::shared_ptr<FocusLostChannel> channel)
      : channel_(std::move(channel)) {}
  enum class Wait { notice, timed_out, closed };
  // Takes one notice, waiting up to `limit` (real time) for it.
  Wait wait_for(std::chrono::milliseconds limit);
  // Takes every notice already waiting.
  void drain();

 private:
  std::shared_ptr<FocusLostChannel> channel_;
};

std::pair<FocusLostSender, FocusLostReceiver> make_focus_lost_channel();

}  // namespace zq::kiosk
