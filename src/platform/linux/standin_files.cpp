#include "platform/standin_files.h"

#include <atomic>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace zq::platform {

std::optional<std::filesystem::path> standin_file(std::string_view name) {
  std::optional<std::filesystem::path> folder = standin_state_dir();
  if (!folder)
    return std::nullopt;
  std::filesystem::path file = *folder / std::filesystem::path(name);
  if (!zq::platform::create_directories(file.parent_path()).ok())
    return std::nullopt;
  return file;
}

std::optional<std::string> read_standin_file(std::string_view name) {
  std::optional<std::filesystem::path> file = standin_file(name);
  if (!file)
    return std::nullopt;
  Result<std::string> text = read_file(*file);
  if (!text.ok())
    return std::nullopt;
  return std::move(text).value();
}

// Readers in other processes see the old file or the new one, never half of either.
bool replace_standin_file(std::string_view name, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  std::optional<std::filesystem::path> file = standin_file(name);
  if (!file)
    return false;
  std::filesystem::path temporary =
      file->parent_path() /
      ("." + file->filename().string() + ".tmp." + std::to_string(current_process_id()) + "." +
       std::to_string(counter.fetch_add(1)));
  Result<WritableFile> out = create_or_truncate(temporary);
  if (!out.ok())
    return false;
  bool written = write_all(out.value(), bytes).ok();
  out.value().close();
  if (!written || !replace_file(temporary, *file).ok()) {
    (void)delete_file(temporary);
    return false;
  }
  return true;
}

bool append_standin_file(std::string_view name, std::string_view line) {
  std::optional<std::filesystem::path> file = standin_file(name);
  if (!file)
    return false;
  Result<WritableFile> out = open_for_append(*file);
  if (!out.ok())
    return false;
  // One write per line, so lines of two writers do not interleave.
  bool written = write_all(out.value(), std::string(line) + "\n").ok();
  out.value().close();
  return written;
}

}  // namespace zq::platform
