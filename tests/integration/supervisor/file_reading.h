// Reading what the processes under test leave in files: a log's text and how often a message
// stands in it, and a list of process ids one per line. For the supervisor's and the tools'
// tests, on the test's own thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace zq::test_support {

inline std::string text_or_empty(const std::filesystem::path& path) {
  Result<std::string> text = platform::read_file(path);
  return text.ok() ? text.value() : std::string();
}

inline std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

inline std::vector<std::uint32_t> pids_in(const std::filesystem::path& path) {
  std::istringstream lines(text_or_empty(path));
  std::vector<std::uint32_t> pids;
  std::uint32_t pid;
  while (lines >> pid)
    pids.push_back(pid);
  return pids;
}

}  // namespace zq::test_support
