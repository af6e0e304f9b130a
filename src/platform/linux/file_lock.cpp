#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zq::platform {

Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path) {
  // Close-on-exec: a started program that kept the descriptor would keep the lock after this
  // process has ended. A FIFO or a device in the file's place is no lock: it is refused at once
  // rather than waited on.
  const int descriptor =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  if (descriptor < 0)
    return Failure{error_text(errno)};
  WritableFile file(descriptor);
  struct stat status {};
  if (::fstat(descriptor, &status) != 0)
    return Failure{error_text(errno)};
  if (!S_ISREG(status.st_mode))
    return Failure{std::string(not_a_regular_file)};
  for (;;) {
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0)
      return std::optional<FileLock>(FileLock(std::move(file)));
    if (errno == EWOULDBLOCK)
      return std::optional<FileLock>();
    if (errno != EINTR)
      return Failure{error_text(errno)};
  }
}

Status FileLock::replace_content(std::string_view bytes) {
  if (!file_.is_open())
    return Failure{"the lock is not held"};
  if (::ftruncate(file_.descriptor(), 0) != 0 || ::lseek(file_.descriptor(), 0, SEEK_SET) != 0)
    return Failure{error_text(errno)};
  if (Status written = write_all(file_, bytes); !written)
    return written;
  return flush_to_disk(file_);
}

}  // namespace zq::platform
