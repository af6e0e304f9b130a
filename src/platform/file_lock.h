// An exclusive lock on a file that other processes see, for a program that must run only once:
// held while the handle lives and given back by the operating system when the process ends,
// however it ends; never passed on to the programs the process starts. The locked file is never
// replaced (a replaced file would be a new, unlocked one), so its content is rewritten in place.
// A handle belongs to one thread at a time.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/files.h"
#include "platform/result.h"

namespace zq::platform {

class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;

  bool held() const { return file_.is_open(); }
  // Makes `bytes` the whole content of the locked file, flushed to disk.
  Status replace_content(std::string_view bytes);

 private:
  friend Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path);
  explicit FileLock(WritableFile file) : file_(std::move(file)) {}
  WritableFile file_;
};

// Opens the file (creating it when missing) and takes its lock without waiting: the lock, or
// nothing when another holder has it (another process, or another handle of this one).
Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path);

}  // namespace zq::platform
