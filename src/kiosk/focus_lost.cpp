#include "kiosk/focus_lost.h"

namespace zq::kiosk {

FocusLostSender::FocusLostSender(std::shared_ptr<FocusLostChannel> channel)
    : channel_(std::move(channel)) {}

FocusLostSender::~FocusLostSender() {
  if (!channel_)
    return;  // moved from
  std::lock_guard lock(channel_->mutex);
  channel_->sender_gone = true;
  channel_->changed.notify_all();
}

void FocusLostSender::send() const {
  // Without a receiver the count only grows by what nobody will read; the channel then has one
  // owner left (this end), so the notice is dropped instead.
  if (channel_.use_count() < 2)
    return;
  std::lock_guard lock(channel_->mutex);
  ++channel_->waiting;
  channel_->changed.notify_all();
}

FocusLostReceiver::Wait FocusLostReceiver::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(channel_->mutex);
  channel_->changed.wait_for(lock, limit,
                             [&] { return channel_->waiting > 0 || channel_->sender_gone; });
  if (channel_->waiting > 0) {
    --channel_->waiting;
    return Wait::notice;
  }
  return channel_->sender_gone ? Wait::closed : Wait::timed_out;
}

void FocusLostReceiver::drain() {
  std::lock_guard lock(channel_->mutex);
  channel_->waiting = 0;
}

std::pair<FocusLostSender, FocusLostReceiver> make_focus_lost_channel() {
  auto channel = std::make_shared<FocusLostChannel>();
  return {FocusLostSender(channel), FocusLostReceiver(channel)};
}

}  // namespace zq::kiosk
