/*
 * Keeps the desktop's windows as lines of windows.txt, each a numeric handle, a class name without
 * spaces and "shown" or "hidden". find_window and is_window_visible read and parse the whole file
 * on every call. show_window_async rewrites it while holding an exclusive flock on a separate
 * windows.lock file, so processes that use that lock change the file one at a time.
 */
#include "platform/desktop_windows.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/standin_files.h"

namespace zq::platform {
namespace {

// One parsed line; handle is compared with WindowHandle::value.
struct DesktopWindow {
  std::uint64_t handle = 0;
  std::string class_name;
  bool shown = false;
};

constexpr std::string_view windows_file = "windows.txt";

// Lines that do not read as a window are skipped, so a person's typo hides only that line.
std::vector<DesktopWindow> parse_windows(const std::string& text) {
  std::vector<DesktopWindow> windows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    DesktopWindow window;
    std::string state, extra;
    // A line must have exactly three fields: "42 Main shown" parses, while "42 Main" and "42 Main
    // shown x" are skipped, as is one whose handle is not a number.
    if (!(fields >> window.handle >> window.class_name >> state) || (fields >> extra))
      continue;
    if (state != "shown" && state != "hidden")
      continue;
    window.shown = state == "shown";
    windows.push_back(std::move(window));
  }
  return windows;
}

std::vector<DesktopWindow> read_windows() {
  std::optional<std::string> text = read_standin_file(windows_file);
  // A missing or unreadable file reads as an empty desktop, so lookups find nothing rather than
  // fail.
  if (!text)
    return {};
  return parse_windows(*text);
}

// Serialises the read-modify-write of the file between the processes of the desktop.
class DesktopLock {
 public:
  explicit DesktopLock(const std::filesystem::path& file) {
    descriptor_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor_ >= 0)
      ::flock(descriptor_, LOCK_EX);
  }
  // Closing the descriptor also releases the flock taken in the constructor.
  ~DesktopLock() {
    if (descriptor_ >= 0)
      ::close(descriptor_);
  }
  DesktopLock(const DesktopLock&) = delete;
  DesktopLock& operator=(const DesktopLock&) = delete;

 private:
  int descriptor_ = -1;
};

}  // namespace

std::optional<WindowHandle> find_window(std::string_view class_name,
                                        std::optional<WindowHandle> after) {
  // Without after, the search starts at the first line; with it, every line up to and including
  // that handle is skipped. With lines "1 A", "2 B", "3 A", find_window("A") gives 1 and
  // find_window("A", 1) gives 3; an after handle that is not in the file gives nullopt.
  bool passed = !after.has_value();
  for (const DesktopWindow& window : read_windows()) {
    if (!passed) {
      passed = window.handle == after->value;
      continue;
    }
    if (window.class_name == class_name)
      return WindowHandle{window.handle};
  }
  return std::nullopt;
}

bool is_window_visible(WindowHandle window) {
  for (const DesktopWindow& candidate : read_windows()) {
    if (candidate.handle == window.value)
      return candidate.shown;
  }
  // A handle that is not in the file counts as hidden.
  return false;
}

// The stand-in's "window thread" is the file itself, so the request takes effect at once.
bool show_window_async(WindowHandle window, bool visible) {
  std::optional<std::filesystem::path> lock_file = standin_file("windows.lock");
  if (!lock_file)
    return false;
  // The lock is taken before the read, so no other locked update can land between this read and
  // the write.
  DesktopLock lock(*lock_file);
  std::optional<std::string> text = read_standin_file(windows_file);
  if (!text)
    return false;
  std::vector<DesktopWindow> windows = parse_windows(*text);
  bool found = false;
  std::string updated;
  for (DesktopWindow& candidate : windows) {
    if (candidate.handle == window.value) {
      candidate.shown = visible;
      found = true;
    }
    // Every parsed line is written back in canonical form, so lines that parse_windows skipped are
    // dropped from the file; duplicate handles all change.
    updated += std::to_string(candidate.handle) + " " + candidate.class_name + " " +
               (candidate.shown ? "shown" : "hidden") + "\n";
  }
  // An unknown handle leaves the file as it was.
  if (!found)
    return false;
  return replace_standin_file(windows_file, updated);
}

}  // namespace zq::platform
