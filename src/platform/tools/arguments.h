// Command-line helpers shared by the stand-in tools: Windows-style switches ("/X" or "-X",
// any case) and the plain decimal numbers the tools accept. Each tool's main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zq::platform::tools {

std::vector<std::string> arguments_of(int argc, char** argv);

// Whether the argument is the switch `name` (given without its "/"), in any case.
bool is_switch(std::string_view argument, std::string_view name);
// Whether it looks like a switch at all.
bool looks_like_switch(std::string_view argument);

bool equals_ignoring_case(std::string_view a, std::string_view b);
std::string to_lower(std::string_view text);

// Digits only (no sign, no blanks), fitting 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view text);
// A DWORD as Windows tools take it: decimal, or hexadecimal with "0x".
std::optional<std::uint32_t> parse_dword(std::string_view text);

// Writes a line to standard output or error (with a line feed).
void print_line(std::string_view line);
void print_error(std::string_view line);

}  // namespace zq::platform::tools
