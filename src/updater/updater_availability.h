// Whether the update plugin could be added at start: nothing when it was, else the error text.
// Set once by the setup hook as managed state; read by the update run. Any thread.
#pragma once

#include <optional>
#include <string>

namespace zq::updater {

struct UpdaterAvailability {
  std::optional<std::string> error;
};

}  // namespace zq::updater
