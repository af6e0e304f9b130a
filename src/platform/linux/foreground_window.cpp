/*
 * Keeps the foreground window as the first line of foreground.txt: handle, process id, thread id,
 * integrity level or "-", root owner, class name and executable path or "-". set_foreground_window
 * writes the fields in the order that parse_foreground reads them.
 */
#include "platform/foreground_window.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <sstream>

#include "platform/standin_files.h"

namespace zq::platform {
namespace {

constexpr std::string_view foreground_file = "foreground.txt";
constexpr std::uint32_t medium_integrity = 0x2000;

std::optional<ForegroundWindow> parse_foreground(const std::string& text) {
  // Only the first line is read; any later lines are ignored.
  std::istringstream fields(text.substr(0, text.find('\n')));
  ForegroundWindow window;
  std::string integrity, executable;
  if (!(fields >> window.handle >> window.process_id >> window.thread_id >> integrity >>
        window.root_owner >> window.class_name)) {
    return std::nullopt;
  }
  // The path is the rest of the line after the whitespace, so it may hold spaces, unlike the class
  // name.
  std::getline(fields >> std::ws, executable);
  if (integrity != "-") {
    try {
      // Base 0 accepts "0x2000" or "8192"; text that is not a number rejects the whole line.
      window.integrity_level = static_cast<std::uint32_t>(std::stoul(integrity, nullptr, 0));
    } catch (...) {
      return std::nullopt;
    }
  }
  if (!executable.empty() && executable != "-")
    window.executable_path = executable;
  return window;
}

}  // namespace

std::optional<ForegroundWindow> foreground_window() {
  std::optional<std::string> text = read_standin_file(foreground_file);
  if (!text)
    return std::nullopt;
  return parse_foreground(*text);
}

bool set_foreground_window(const ForegroundWindow& window) {
  std::string line = std::to_string(window.handle) + " " + std::to_string(window.process_id) + " " +
                     std::to_string(window.thread_id) + " " +
                     (window.integrity_level ? std::to_string(*window.integrity_level) : "-") +
                     " " + std::to_string(window.root_owner) + " " + window.class_name + " " +
                     window.executable_path.value_or("-") + "\n";
  return replace_standin_file(foreground_file, line);
}

std::optional<std::uint32_t> own_integrity_level() {
  // Always the fixed medium_integrity value.
  return medium_integrity;
}

std::uint32_t current_thread_id() {
  // The kernel's thread id, read with the gettid system call.
  return static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

}  // namespace zq::platform
