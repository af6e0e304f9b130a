// The four flags shared by the page commands, the post-update check, the update run and the
// dashboard channel. Created all cleared by the setup hook and kept as managed state; each flag
// is its own shared atomic cell, so a worker may hold only the ones it needs. Any thread.
#pragma once

#include <atomic>
#include <memory>

namespace zq::updater {

struct UpdateGuards {
  using Flag = std::shared_ptr<std::atomic<bool>>;
  Flag alive = std::make_shared<std::atomic<bool>>(false);
  Flag healthy = std::make_shared<std::atomic<bool>>(false);
  Flag verdict_taken = std::make_shared<std::atomic<bool>>(false);
  Flag update_running = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace zq::updater
