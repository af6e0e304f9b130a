#include "platform/private_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/files.h"

namespace zq::platform {

Result<std::filesystem::path> create_private_folder(const std::filesystem::path& parent,
                                                    std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkdtemp makes the folder itself, with mode 0700, and fails rather than take one that exists.
  if (::mkdtemp(name.data()) == nullptr)
    return Failure{error_text(errno)};
  return std::filesystem::path(name.data());
}

}  // namespace zq::platform
