// A systemd user manager of the test's own, as a logon starts one: `systemd --user` with the
// test's environment, whose runtime folder is the test home's, so that it serves this test and
// nobody else. Where the machine was not booted with systemd (a container), it runs in a mount
// namespace of its own in which /run tells that it was. Test thread only.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/program_files.h"
#include "platform/tools.h"
#include "support/eventually.h"

namespace zq::test_support {

class PrivateUserManager {
 public:
  // A running manager, or nothing with the reason none can run here in `why_not`.
  static std::unique_ptr<PrivateUserManager> start(std::string& why_not) {
    std::optional<std::filesystem::path> systemd;
    for (const char* candidate : {"/usr/lib/systemd/systemd", "/lib/systemd/systemd"}) {
      if (platform::is_executable_program(candidate)) {
        systemd = candidate;
        break;
      }
    }
    if (!systemd || !platform::is_executable_program("/usr/bin/systemctl")) {
      why_not = "systemd is not installed (Debian's systemd package)";
      return nullptr;
    }
    // The manager runs only where it finds /run/systemd/system. Without it, a fresh /run in a
    // mount namespace of its own tells it so without touching the machine's: root may make one,
    // anyone where user namespaces are allowed.
    std::vector<std::vector<std::string>> ways;
    if (platform::path_exists("/run/systemd/system"))
      ways.push_back({systemd->string(), "--user"});
    const std::string in_namespace =
        "mount -t tmpfs -o mode=0755 tmpfs /run && mkdir -p "
        "/run/systemd/system && exec " +
        systemd->string() + " --user";
    if (platform::is_executable_program("/usr/bin/unshare")) {
      ways.push_back({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                      in_namespace});
      ways.push_back({"/usr/bin/unshare", "--user", "--map-root-user", "--mount", "--propagation",
                      "private", "/bin/sh", "-c", in_namespace});
    }
    why_not = "the machine was not booted with systemd, and unshare is missing";
    for (const std::vector<std::string>& way : ways) {
      platform::ProgramStart start;
      start.program = way.front();
      start.arguments.assign(way.begin() + 1, way.end());
      start.handles = platform::StandardHandles::none;
      start.own_process_group = true;
      Result<platform::ChildProcess> child = platform::start_program(start);
      if (!child.ok())
        continue;
      std::unique_ptr<PrivateUserManager> manager(new PrivateUserManager(std::move(child.value())));
      eventually([&] { return manager->ready() || manager->ended(); }, std::chrono::seconds(30));
      if (manager->ready())
        return manager;
      why_not = manager->ended()
                    ? "the user manager ended at once, in every way tried (namespaces, mounts "
                      "or cgroups refused here)"
                    : "no user manager answered within 30 s";
    }
    return nullptr;
  }

  ~PrivateUserManager() { stop(); }
  PrivateUserManager(const PrivateUserManager&) = delete;
  PrivateUserManager& operator=(const PrivateUserManager&) = delete;

  // Ends the manager as a logout does; it stops its services first.
  void stop() {
    if (stopped_)
      return;
    stopped_ = true;
    ::kill(static_cast<pid_t>(process_.process_id()), SIGTERM);
    if (!eventually([&] { return ended(); }, std::chrono::seconds(20))) {
      (void)process_.terminate(1);
      (void)process_.wait();
    }
  }

  // `systemctl --user` against this manager (the test's runtime folder finds it).
  static std::optional<std::string> systemctl(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"--user"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    Result<platform::ToolOutput> output = platform::run_program_captured("/usr/bin/systemctl", all);
    if (!output.ok() || output.value().exit_code != 0)
      return std::nullopt;
    std::string text = output.value().standard_output;
    while (!text.empty() && text.back() == '\n')
      text.pop_back();
    return text;
  }

 private:
  explicit PrivateUserManager(platform::ChildProcess process) : process_(std::move(process)) {}

  bool ended() {
    Result<std::optional<std::int32_t>> polled = process_.poll();
    return !polled.ok() || polled.value().has_value();
  }

  bool ready() {
    if (ended())
      return false;
    std::optional<std::string> state = systemctl({"show", "--property=SystemState", "--value"});
    return state == "running" || state == "degraded";
  }

  platform::ChildProcess process_;
  bool stopped_ = false;
};

}  // namespace zq::test_support
