// What makes a file a program on this platform. Where the system names a Windows program
// "X.exe", the Linux form is a regular file "X" with an execute bit and no extension; this is
// the one place that rule lives. Pure functions apart from the file test; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace zq::platform {

// The file name of the program whose Windows name is `stem` + ".exe".
std::string program_file_name(std::string_view stem);

// The stem and the extension of a file name: the extension is what follows the last dot, the
// stem what precedes it; a name without a dot, or whose only dot is its first character, has no
// extension and is all stem.
struct FileNameParts {
  std::string_view stem;
  std::string_view extension;
  bool has_extension = false;
};
FileNameParts split_file_name(std::string_view file_name);

// Whether a file name has the form of a program file (on Linux: no extension, and not a
// hidden dot-file, which would be a nameless ".exe" on Windows).
bool is_program_file_name(std::string_view file_name);

// Whether the path, following links, is a regular file that can be started (an execute bit).
bool is_executable_program(const std::filesystem::path& path);

// Gives a program file written by this program what it needs to be started later (on Linux:
// read, write and execute for its owner alone); fails with the system's text.
Status make_startable(const std::filesystem::path& path);

}  // namespace zq::platform
