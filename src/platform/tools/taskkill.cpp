// Stand-in for Windows' `taskkill` over the real processes of this machine: "/PID N" and
// "/IM name" (each may repeat), "/F" for a forced end (SIGKILL; without it a polite SIGTERM).
// Exit codes as Windows gives them: 0 all ended, 128 a process not found, 1 anything else.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/tools/arguments.h"
#include "platform/tools/process_table.h"

using namespace zq::platform::tools;

namespace {

constexpr int kNotFound = 128;

int syntax_error(std::string_view detail) {
  print_error("ERROR: Invalid syntax. " + std::string(detail));
  print_error("Type \"TASKKILL /?\" for usage.");
  return 1;
}

// The outcome of one signal: 0 sent, kNotFound gone, 1 refused.
int end_process(std::uint32_t pid, bool forced, std::string& reason) {
  // Process ids 0 and 1 are the kernel's and init's; the tool never signals a group (0) or
  // every process (-1), and a value beyond a pid_t is no process at all.
  if (pid <= 1) {
    reason = "This is critical system process. Taskkill cannot end this process.";
    return 1;
  }
  if (pid > 0x7FFFFFFFu)
    return kNotFound;
  if (::kill(static_cast<pid_t>(pid), forced ? SIGKILL : SIGTERM) == 0)
    return 0;
  if (errno == ESRCH)
    return kNotFound;
  reason = errno == EPERM ? "Access is denied." : "The operation failed.";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments = arguments_of(argc, argv);
  bool forced = false;
  std::vector<std::uint32_t> pids;
  std::vector<std::string> images;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (is_switch(argument, "F")) {
      forced = true;
    } else if (is_switch(argument, "PID") || is_switch(argument, "IM")) {
      if (i + 1 >= arguments.size() || looks_like_switch(arguments[i + 1])) {
        return syntax_error("Value expected for '" + argument + "'.");
      }
      const std::string& value = arguments[++i];
      if (is_switch(argument, "IM")) {
        images.push_back(value);
        continue;
      }
      std::optional<std::uint32_t> pid = parse_u32(value);
      if (!pid) {
        print_error("ERROR: The process \"" + value + "\" not found.");
        return kNotFound;
      }
      pids.push_back(*pid);
    } else {
      print_error("ERROR: Invalid argument/option - '" + argument + "'.");
      print_error("Type \"TASKKILL /?\" for usage.");
      return 1;
    }
  }
  if (pids.empty() == images.empty()) {
    return syntax_error(pids.empty() ? "Neither /PID nor /IM given." : "Give /PID or /IM.");
  }

  bool refused = false, missing = false;
  auto report = [&](int outcome, std::uint32_t pid, const std::string& label,
                    const std::string& reason) {
    if (outcome == 0) {
      print_line(forced ? "SUCCESS: The process " + label + " has been terminated."
                        : "SUCCESS: Sent termination signal to the process " + label + ".");
    } else if (outcome == kNotFound) {
      print_error("ERROR: The process \"" + std::to_string(pid) + "\" not found.");
      missing = true;
    } else {
      print_error("ERROR: The process " + label + " could not be terminated.");
      print_error("Reason: " + reason);
      refused = true;
    }
  };
  for (std::uint32_t pid : pids) {
    std::string reason;
    int outcome = end_process(pid, forced, reason);
    report(outcome, pid, "with PID " + std::to_string(pid), reason);
  }
  const std::uint32_t self = static_cast<std::uint32_t>(::getpid());
  for (const std::string& image : images) {
    bool any = false;
    for (const ProcessEntry& process : running_processes()) {
      if (process.pid == self || !equals_ignoring_case(process.image_name, image))
        continue;
      any = true;
      std::string reason;
      int outcome = end_process(process.pid, forced, reason);
      // A process that ended between the listing and the signal has gone as asked.
      if (outcome == kNotFound)
        outcome = 0;
      report(outcome, process.pid,
             "\"" + process.image_name + "\" with PID " + std::to_string(process.pid), reason);
    }
    if (!any) {
      print_error("ERROR: The process \"" + image + "\" not found.");
      missing = true;
    }
  }
  if (refused)
    return 1;
  if (missing)
    return kNotFound;
  return 0;
}
