// One running instance per logon session, keyed on the application identifier: the first start
// claims a lock and listens on a local socket; a later start hands its working directory and
// arguments to it and ends. Claimed on the main thread while the application is built; the
// hand-over reaches the running instance on its event-loop thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace zq::shell {

struct SecondStart {
  std::vector<std::string> arguments;  // without the program's own path
  std::string working_directory;
};

// The folder of the claim: $XDG_RUNTIME_DIR, else "single-instance" in the application's data
// directory ($XDG_CONFIG_HOME/<identifier>), created private to the user.
Result<std::filesystem::path> single_instance_dir(const std::string& identifier);

class SingleInstance {
 public:
  struct Claim;
  enum class Outcome { claimed, handed_over };

  // Claims the instance for `identifier`, or hands `second_start` to the instance that holds it.
  static Result<Outcome> claim_or_hand_over(const std::string& identifier,
                                            const SecondStart& second_start,
                                            std::unique_ptr<SingleInstance>& claimed);

  ~SingleInstance();
  // Delivers every later start's hand-over to `on_second_start`, from the default GLib main
  // context (the event loop).
  void listen(std::function<void(SecondStart)> on_second_start);
  // Gives the claim up (before a restart), so that the next instance can take it at once.
  void release();

 private:
  explicit SingleInstance(std::unique_ptr<Claim> claim);
  std::unique_ptr<Claim> claim_;
};

}  // namespace zq::shell
