/*
 * Reports this process's id and its executable's path, read from the /proc/self/exe link; a failed
 * read yields the error_code's message.
 */
#include "platform/process.h"

#include <unistd.h>

#include <system_error>

namespace zq::platform {

std::uint32_t current_process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

Result<std::filesystem::path> current_executable_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return Failure{error.message()};
  return path;
}

}  // namespace zq::platform
