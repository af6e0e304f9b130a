/*
 * Stateless helpers: the switch tests are built from `looks_like_switch` and the ASCII case fold
 * of `equals_ignoring_case`. `parse_dword` hands anything without a "0x" prefix to `parse_u32`, so
 * both number forms share one decimal rule.
 */
#include "platform/tools/arguments.h"

#include <cstdio>

namespace zq::platform::tools {

std::vector<std::string> arguments_of(int argc, char** argv) {
  std::vector<std::string> arguments;
  // Starts at 1 to leave out argv[0], the program's own name.
  for (int i = 1; i < argc; ++i)
    arguments.emplace_back(argv[i]);
  return arguments;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // Strings of different lengths can never match, and this check keeps the loop's index in range
  // for both.
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

std::string to_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool looks_like_switch(std::string_view argument) {
  return argument.size() >= 2 && (argument.front() == '/' || argument.front() == '-');
}

bool is_switch(std::string_view argument, std::string_view name) {
  // The prefix is dropped before comparing, so "/F", "-f" and "/f" all match `name` "f"; a lone
  // "/" fails `looks_like_switch`.
  return looks_like_switch(argument) && equals_ignoring_case(argument.substr(1), name);
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  // At most ten digits keep the 64-bit sum from overflowing, and the check after the loop rejects
  // anything past 32 bits, e.g. "4294967296".
  if (text.empty() || text.size() > 10)
    return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFu)
    return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> parse_dword(std::string_view text) {
  // Up to eight hex digits always fit 32 bits, so `value` never wraps: "0x1F" gives 31. A bare
  // "0x" fails the size test and goes to `parse_u32`, which rejects it at the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    std::string_view digits = text.substr(2);
    if (digits.empty() || digits.size() > 8)
      return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
      std::uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
      value = value * 16 + digit;
    }
    return value;
  }
  return parse_u32(text);
}

void print_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

void print_error(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

}  // namespace zq::platform::tools
