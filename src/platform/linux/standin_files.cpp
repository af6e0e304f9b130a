/*
 * Reads and writes named files in the folder given by standin_state_dir; when that folder is
 * unknown each call yields nothing or false. Writers create the parent folders first. Whole-file
 * replacement writes a temporary beside the target, then replace_file puts it in the target's
 * place.
 */
#include "platform/standin_files.h"

#include <atomic>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace zq::platform {
namespace {

std::optional<std::filesystem::path> writable_standin_file(std::string_view name) {
  std::optional<std::filesystem::path> file = standin_file(name);
  // A name may hold subfolders, so the file's own parent folder is created, not just the state
  // folder.
  if (!file || !zq::platform::create_directories(file->parent_path()).ok())
    return std::nullopt;
  return file;
}

}  // namespace

std::optional<std::filesystem::path> standin_file(std::string_view name) {
  std::optional<std::filesystem::path> folder = standin_state_dir();
  if (!folder)
    return std::nullopt;
  return *folder / std::filesystem::path(name);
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

bool replace_standin_file(std::string_view name, std::string_view bytes) {
  std::optional<std::filesystem::path> file = writable_standin_file(name);
  return file && replace_whole_file(*file, bytes, Flush::none).ok();
}

bool append_standin_file(std::string_view name, std::string_view line) {
  std::optional<std::filesystem::path> file = writable_standin_file(name);
  if (!file)
    return false;
  Result<WritableFile> out = open_for_append(*file);
  if (!out.ok())
    return false;
  // One write per line, so lines of two writers do not interleave, and a line that does not fit
  // on the disk leaves nothing behind.
  std::string whole_line(line);
  whole_line += '\n';
  bool written = append_whole(out.value(), whole_line).ok();
  out.value().close();
  return written;
}

Status replace_whole_file(const std::filesystem::path& file, std::string_view bytes, Flush flush) {
  // Two threads of one process replacing the same file each need their own temporary.
  static std::atomic<unsigned> counter{0};
  std::string name = ".";
  name += file.filename().string();
  name += ".tmp.";
  name += std::to_string(current_process_id());
  name += '.';
  name += std::to_string(counter.fetch_add(1));
  const std::filesystem::path temporary = file.parent_path() / name;
  Result<WritableFile> out = create_or_truncate(temporary);
  if (!out.ok())
    return Failure{out.error()};
  Status written = write_all(out.value(), bytes);
  if (written.ok() && flush == Flush::to_disk)
    written = flush_to_disk(out.value());
  // The file is closed before replacing; on any failure the temporary is deleted and the error
  // returned.
  out.value().close();
  if (written.ok())
    written = replace_file(temporary, file);
  if (!written.ok()) {
    (void)delete_file(temporary);
    return written;
  }
  return {};
}

}  // namespace zq::platform
