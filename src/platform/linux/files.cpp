#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zq::platform {
namespace {

Failure failure_from_errno() {
  return Failure{error_text(errno)};
}

Result<WritableFile> open_with(const std::filesystem::path& path, int flags) {
  int descriptor = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (descriptor < 0)
    return failure_from_errno();
  return WritableFile(descriptor);
}

}  // namespace

std::string error_text(int error_number) {
  return std::system_category().message(error_number);
}

WritableFile& WritableFile::operator=(WritableFile&& other) noexcept {
  if (this != &other) {
    close();
    descriptor_ = other.descriptor_;
    other.descriptor_ = -1;
  }
  return *this;
}

void WritableFile::close() {
  if (descriptor_ >= 0)
    ::close(descriptor_);
  descriptor_ = -1;
}

Result<WritableFile> create_or_truncate(const std::filesystem::path& path) {
  return open_with(path, O_WRONLY | O_CREAT | O_TRUNC);
}

Result<WritableFile> open_for_append(const std::filesystem::path& path) {
  return open_with(path, O_WRONLY | O_CREAT | O_APPEND);
}

Status write_all(WritableFile& file, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(file.descriptor(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return failure_from_errno();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Status flush_to_disk(WritableFile& file) {
  if (::fsync(file.descriptor()) != 0)
    return failure_from_errno();
  return {};
}

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return failure_from_errno();
  // The new name is only safe from a power cut once the folder itself is on disk; a folder that
  // cannot be synced does not undo the replacement, so that failure is not reported.
  std::filesystem::path folder = to.parent_path();
  if (folder.empty())
    folder = ".";
  int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor >= 0) {
    ::fsync(descriptor);
    ::close(descriptor);
  }
  return {};
}

Status delete_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0)
    return failure_from_errno();
  return {};
}

Result<std::uint64_t> file_size(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0)
    return failure_from_errno();
  return static_cast<std::uint64_t>(status.st_size);
}

Result<std::string> read_file(const std::filesystem::path& path) {
  int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0)
    return failure_from_errno();
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR)
        continue;
      int saved = errno;
      ::close(descriptor);
      return Failure{error_text(saved)};
    }
    if (count == 0)
      break;
    content.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(descriptor);
  return content;
}

Status create_directories(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error)
    return Failure{error.message()};
  // create_directories reports success for an existing non-folder on some paths; be exact.
  if (!std::filesystem::is_directory(path, error))
    return Failure{error_text(ENOTDIR)};
  return {};
}

bool path_exists(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

bool is_regular_file(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace zq::platform
