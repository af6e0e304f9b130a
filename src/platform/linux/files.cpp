#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>

namespace zq::platform {
namespace {

Failure failure_from_errno() {
  return Failure{error_text(errno)};
}

// Records and logs are regular files. A FIFO or a device put in the place of one would block
// its opener or feed it without end, so the open itself never waits (O_NONBLOCK: a FIFO opens at
// once or fails) and takes no terminal (O_NOCTTY), and anything but a regular file is refused
// before a byte moves. The descriptor then behaves as a plain blocking one again.
Result<int> open_regular(const std::filesystem::path& path, int flags) {
  const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  if (descriptor < 0)
    return failure_from_errno();
  struct stat status {};
  std::optional<Failure> refused;
  if (::fstat(descriptor, &status) != 0) {
    refused = failure_from_errno();
  } else if (!S_ISREG(status.st_mode)) {
    refused = Failure{std::string(not_a_regular_file)};
  } else if (::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0) {
    refused = failure_from_errno();
  }
  if (refused) {
    ::close(descriptor);
    return *refused;
  }
  return descriptor;
}

Result<WritableFile> open_with(const std::filesystem::path& path, int flags) {
  // The user's files hold tokens, logs and the state of the desktop: no other account reads them.
  Result<int> descriptor = open_regular(path, flags);
  if (!descriptor)
    return Failure{descriptor.error()};
  return WritableFile(descriptor.value());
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
  // Emptied only once it is known to be a regular file.
  Result<WritableFile> file = open_with(path, O_WRONLY | O_CREAT);
  if (file && ::ftruncate(file.value().descriptor(), 0) != 0)
    return failure_from_errno();
  return file;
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

Status append_whole(WritableFile& file, std::string_view bytes) {
  // One write: a second one for the rest could land after another writer's line, or, past a
  // process's file size limit, end the process.
  ssize_t written = 0;
  do {
    written = ::write(file.descriptor(), bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  if (written < 0)
    return failure_from_errno();
  if (static_cast<std::size_t>(written) == bytes.size())
    return {};
  // Appends always go to the end, so the file offset now ends the part that was written.
  const off_t end = ::lseek(file.descriptor(), 0, SEEK_CUR);
  if (end >= written)
    (void)::ftruncate(file.descriptor(), end - written);
  return Failure{error_text(ENOSPC)};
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

Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t size_limit) {
  Result<int> opened = open_regular(path, O_RDONLY);
  if (!opened)
    return Failure{opened.error()};
  const int descriptor = opened.value();
  auto fail = [descriptor](int error_number) -> Failure {
    ::close(descriptor);
    return Failure{error_text(error_number)};
  };
  // The size a file reports is checked before anything is read; files that report none (those
  // of /proc) and files that grow meanwhile are held to the limit while they are read.
  struct stat status {};
  if (::fstat(descriptor, &status) == 0 && static_cast<std::uint64_t>(status.st_size) > size_limit)
    return fail(EFBIG);
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR)
        continue;
      return fail(errno);
    }
    if (count == 0)
      break;
    content.append(buffer, static_cast<std::size_t>(count));
    if (content.size() > size_limit)
      return fail(EFBIG);
  }
  ::close(descriptor);
  return content;
}

Result<FileTail> read_file_tail(const std::filesystem::path& path, std::uint64_t size_limit) {
  Result<int> opened = open_regular(path, O_RDONLY);
  if (!opened)
    return Failure{opened.error()};
  const int descriptor = opened.value();
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    Failure failure = failure_from_errno();
    ::close(descriptor);
    return failure;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
  FileTail tail;
  tail.from_start = size <= size_limit;
  off_t offset = tail.from_start ? 0 : static_cast<off_t>(size - size_limit);
  // Bytes added while it is read are left for the next reader: never more than the limit.
  char buffer[65536];
  while (tail.bytes.size() < size_limit) {
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(sizeof buffer, size_limit - tail.bytes.size()));
    ssize_t count = ::pread(descriptor, buffer, wanted, offset);
    if (count < 0) {
      if (errno == EINTR)
        continue;
      Failure failure = failure_from_errno();
      ::close(descriptor);
      return failure;
    }
    if (count == 0)
      break;
    tail.bytes.append(buffer, static_cast<std::size_t>(count));
    offset += count;
  }
  ::close(descriptor);
  return tail;
}

Status create_directories(const std::filesystem::path& path) {
  if (path.empty())
    return Failure{error_text(ENOENT)};
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    if (!S_ISDIR(status.st_mode))
      return Failure{error_text(ENOTDIR)};
    return {};
  }
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    if (Status made = platform::create_directories(parent); !made)
      return made;
  }
  // Another process may create the same folder at the same moment; that counts as success.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return failure_from_errno();
  if (::stat(path.c_str(), &status) != 0)
    return failure_from_errno();
  if (!S_ISDIR(status.st_mode))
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
