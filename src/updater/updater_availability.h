// Whether the update plugin could be added at start: nothing when it was, else the error text;
// beside it the plugin's configuration entry as the application carries it, from which the
// updater is built, and the certificate authorities that the program's HTTP clients trust
// beside the system's. Set once by the setup hook as managed state; read by the update run and
// the update check. Any thread.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zq::updater {

struct UpdaterAvailability {
  std::optional<std::string> error;
  nlohmann::json plugin_config;   // the entry `updater`; null when the configuration has none
  std::string extra_authorities;  // PEM; none in the shipped program
};

}  // namespace zq::updater
