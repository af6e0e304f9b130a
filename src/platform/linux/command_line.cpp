#include "platform/command_line.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace zq::platform {

std::vector<std::string> command_line_arguments() {
  // The kernel keeps the arguments NUL-separated; the process can always read its own.
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  if (!file)
    std::abort();
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::string::size_type start = 0;
  while (start < text.size()) {
    std::string::size_type end = text.find('\0', start);
    if (end == std::string::npos)
      end = text.size();
    arguments.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

}  // namespace zq::platform
