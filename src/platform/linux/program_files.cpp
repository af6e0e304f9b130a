/*
 * Program files on Linux are named without an extension; these helpers split names at the last
 * dot, test for an execute bit and set owner-only permissions.
 */
#include "platform/program_files.h"

#include <sys/stat.h>

namespace zq::platform {

std::string program_file_name(std::string_view stem) {
  return std::string(stem);
}

FileNameParts split_file_name(std::string_view file_name) {
  std::size_t dot = file_name.rfind('.');
  // A leading dot belongs to the name: ".profile" has no extension, while "a.tar.gz" splits into
  // "a.tar" and "gz".
  if (dot == std::string_view::npos || dot == 0)
    return {file_name, {}, false};
  return {file_name.substr(0, dot), file_name.substr(dot + 1), true};
}

bool is_program_file_name(std::string_view file_name) {
  if (file_name.empty() || file_name.front() == '.')
    return false;
  return !split_file_name(file_name).has_extension;
}

bool is_executable_program(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

Status make_startable(const std::filesystem::path& path) {
  std::error_code error;
  // The mode is replaced, not added to: owner read, write and execute are set and every group and
  // other bit is cleared.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, error);
  if (error)
    return Failure{error.message()};
  return {};
}

}  // namespace zq::platform
