// Stand-in for Windows' `tasklist` over the real processes of this machine: the "/FI" filters
// "PID eq N" and "IMAGENAME eq X", "/NH" and "/FO TABLE|CSV".
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tools/arguments.h"
#include "platform/tools/process_table.h"

using namespace zq::platform::tools;

namespace {

// One /FI condition, with exactly one field set by add_filter; a process is listed only when it
// meets every filter.
struct Filter {
  std::optional<std::uint32_t> pid;
  std::optional<std::string> image_name;
};

// "PID eq 42" or "IMAGENAME eq name": keyword and operator in any case, blanks between.
bool add_filter(std::string_view text, std::vector<Filter>& filters) {
  // Keyword and operator are read as words and the rest of the line is the value, so an image name
  // with blanks stays whole; e.g. "IMAGENAME eq my app.exe" gives "my app.exe".
  std::istringstream words{std::string(text)};
  std::string keyword, operation, value, rest;
  if (!(words >> keyword >> operation))
    return false;
  std::getline(words, rest);
  std::size_t start = rest.find_first_not_of(' ');
  // A value of only blanks, or none at all, makes the filter unrecognized.
  if (start == std::string::npos)
    return false;
  value = rest.substr(start);
  while (!value.empty() && value.back() == ' ')
    value.pop_back();
  if (!equals_ignoring_case(operation, "eq"))
    return false;
  Filter filter;
  if (equals_ignoring_case(keyword, "PID")) {
    // A PID value that parse_u32 rejects makes the whole filter unrecognized.
    filter.pid = parse_u32(value);
    if (!filter.pid)
      return false;
  } else if (equals_ignoring_case(keyword, "IMAGENAME")) {
    filter.image_name = value;
  } else {
    return false;
  }
  filters.push_back(std::move(filter));
  return true;
}

// With no filters every process matches.
bool matches(const ProcessEntry& process, const std::vector<Filter>& filters) {
  for (const Filter& filter : filters) {
    if (filter.pid && process.pid != *filter.pid)
      return false;
    if (filter.image_name && !equals_ignoring_case(process.image_name, *filter.image_name)) {
      return false;
    }
  }
  return true;
}

// CSV quoting doubles an embedded quotation mark; e.g. a"b becomes "a""b".
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"')
      out += '"';
    out += c;
  }
  return out + "\"";
}

// "12,345 K", as Windows groups the digits.
std::string memory_text(std::uint64_t kib) {
  std::string digits = std::to_string(kib);
  std::string grouped;
  // A comma goes before each digit whose count of remaining digits is a multiple of three; e.g.
  // 1234567 gets commas at i=1 and i=4, giving "1,234,567 K".
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0)
      grouped += ',';
    grouped += digits[i];
  }
  return grouped + " K";
}

// Longer text is cut to the width, which keeps the columns aligned and keeps width - size from
// wrapping.
std::string padded(std::string text, std::size_t width, bool right) {
  if (text.size() > width)
    text.resize(width);
  std::string fill(width - text.size(), ' ');
  return right ? fill + text : text + fill;
}

int invalid_option(std::string_view option) {
  print_error("ERROR: Invalid argument/option - '" + std::string(option) + "'.");
  print_error("Type \"TASKLIST /?\" for usage.");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments = arguments_of(argc, argv);
  std::vector<Filter> filters;
  bool no_header = false;
  bool csv = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // /FI may repeat; each adds one filter.
    if (is_switch(argument, "FI")) {
      if (i + 1 >= arguments.size())
        return invalid_option(argument);
      if (!add_filter(arguments[++i], filters)) {
        print_error("ERROR: The search filter cannot be recognized.");
        return 1;
      }
    } else if (is_switch(argument, "NH")) {
      no_header = true;
    } else if (is_switch(argument, "FO")) {
      if (i + 1 >= arguments.size())
        return invalid_option(argument);
      // When /FO is given more than once, the last value wins.
      const std::string& format = arguments[++i];
      if (equals_ignoring_case(format, "CSV")) {
        csv = true;
      } else if (equals_ignoring_case(format, "TABLE")) {
        csv = false;
      } else {
        print_error("ERROR: Invalid argument/option - '" + format + "'.");
        print_error("Type \"TASKLIST /?\" for usage.");
        return 1;
      }
    } else {
      return invalid_option(argument);
    }
  }

  std::vector<ProcessEntry> listed;
  // With a process id filter only that one process can match; look it up directly.
  std::optional<std::uint32_t> wanted_pid;
  for (const Filter& filter : filters) {
    // The last PID filter drives the lookup, yet matches still checks every filter, so two
    // different PID filters list nothing; e.g. PID 5 and PID 6 look up 6, which fails the filter
    // for 5.
    if (filter.pid)
      wanted_pid = filter.pid;
  }
  if (wanted_pid) {
    if (std::optional<ProcessEntry> process = running_process(*wanted_pid)) {
      if (matches(*process, filters))
        listed.push_back(*process);
    }
  } else {
    for (ProcessEntry& process : running_processes()) {
      if (matches(process, filters))
        listed.push_back(std::move(process));
    }
  }

  // No match is not an error: the message goes through print_line and the exit code is 0.
  if (listed.empty()) {
    print_line("INFO: No tasks are running which match the specified criteria.");
    return 0;
  }
  if (csv) {
    if (!no_header)
      print_line("\"Image Name\",\"PID\",\"Session Name\",\"Session#\",\"Mem Usage\"");
    for (const ProcessEntry& process : listed) {
      print_line(quoted(process.image_name) + "," + quoted(std::to_string(process.pid)) + "," +
                 quoted("Console") + "," + quoted(std::to_string(process.session)) + "," +
                 quoted(memory_text(process.memory_kib)));
    }
    return 0;
  }
  if (!no_header) {
    print_line("");
    // The header and rule widths match the padded widths used below: 25, 8, 16, 11 and 12,
    // separated by single blanks.
    print_line("Image Name                     PID Session Name        Session#    Mem Usage");
    print_line("========================= ======== ================ =========== ============");
  }
  for (const ProcessEntry& process : listed) {
    print_line(padded(process.image_name, 25, false) + " " +
               padded(std::to_string(process.pid), 8, true) + " " + padded("Console", 16, false) +
               " " + padded(std::to_string(process.session), 11, true) + " " +
               padded(memory_text(process.memory_kib), 12, true));
  }
  return 0;
}
