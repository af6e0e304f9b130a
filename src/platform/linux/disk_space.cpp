#include "platform/disk_space.h"

#include <errno.h>
#include <sys/statvfs.h>

#include <limits>

#include "platform/files.h"

namespace zq::platform {

Result<std::uint64_t> free_bytes_for_user(const std::filesystem::path& folder) {
  struct statvfs volume {};
  if (::statvfs(folder.c_str(), &volume) != 0)
    return Failure{error_text(errno)};
  // f_bavail leaves out the blocks reserved for the superuser, as the user's own figure must.
  const std::uint64_t blocks = volume.f_bavail;
  const std::uint64_t block_size = volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
  if (block_size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / block_size)
    return std::numeric_limits<std::uint64_t>::max();
  return blocks * block_size;
}

}  // namespace zq::platform
