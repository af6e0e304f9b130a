#include "platform/desktop_windows.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace zq::platform {
namespace {

struct DesktopWindow {
  std::uint64_t handle = 0;
  std::string class_name;
  bool shown = false;
};

std::optional<std::filesystem::path> windows_file() {
  std::optional<std::filesystem::path> folder = standin_state_dir();
  if (!folder)
    return std::nullopt;
  return *folder / "windows.txt";
}

// Lines that do not read as a window are skipped, so a person's typo hides only that line.
std::vector<DesktopWindow> parse_windows(const std::string& text) {
  std::vector<DesktopWindow> windows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    DesktopWindow window;
    std::string state, extra;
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
  std::optional<std::filesystem::path> file = windows_file();
  if (!file)
    return {};
  Result<std::string> text = read_file(*file);
  if (!text.ok())
    return {};
  return parse_windows(text.value());
}

// Serialises the read-modify-write of the file between the processes of the desktop.
class DesktopLock {
 public:
  explicit DesktopLock(const std::filesystem::path& folder) {
    descriptor_ = ::open((folder / "windows.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor_ >= 0)
      ::flock(descriptor_, LOCK_EX);
  }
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
  return false;
}

// The stand-in's "window thread" is the file itself, so the request takes effect at once.
bool show_window_async(WindowHandle window, bool visible) {
  std::optional<std::filesystem::path> file = windows_file();
  if (!file)
    return false;
  DesktopLock lock(file->parent_path());
  Result<std::string> text = read_file(*file);
  if (!text.ok())
    return false;
  std::vector<DesktopWindow> windows = parse_windows(text.value());
  bool found = false;
  std::string updated;
  for (DesktopWindow& candidate : windows) {
    if (candidate.handle == window.value) {
      candidate.shown = visible;
      found = true;
    }
    updated += std::to_string(candidate.handle) + " " + candidate.class_name + " " +
               (candidate.shown ? "shown" : "hidden") + "\n";
  }
  if (!found)
    return false;
  std::filesystem::path temporary =
      file->parent_path() / (".windows.txt.tmp." + std::to_string(current_process_id()));
  Result<WritableFile> out = create_or_truncate(temporary);
  if (!out.ok())
    return false;
  if (!write_all(out.value(), updated).ok()) {
    out.value().close();
    (void)delete_file(temporary);
    return false;
  }
  out.value().close();
  if (!replace_file(temporary, *file).ok()) {
    (void)delete_file(temporary);
    return false;
  }
  return true;
}

}  // namespace zq::platform
