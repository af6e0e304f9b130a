// Text helpers shared by every reader of the state files, the logs and the supervisor's settings:
// lossy UTF-8 decoding, the Unicode White_Space trim and the strict unsigned decimal parse.
// Pure functions apart from `read_utf8_file`; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zq::state {

// The bytes as UTF-8, every ill-formed sequence replaced by U+FFFD (one per maximal invalid
// subpart, as the Unicode standard recommends).
std::string decode_utf8_lossy(std::string_view bytes);

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// The text without White_Space code points at either end. The text must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

// The text after dropping White_Space code points at its start only. The text must be valid UTF-8.
std::string_view trim_leading_white_space(std::string_view text);

// An optional single "+" followed by one or more ASCII digits and nothing else; leading zeros
// are allowed. Nothing for any other text or a value that does not fit.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text);

// The first `count` code points of valid UTF-8 text, or all of it when it is shorter.
std::string_view first_code_points(std::string_view text, std::size_t count);

// The whole file as text; nothing when it is missing, unreadable or not valid UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

// The record that `parse` reads from the file's text; nothing when the file cannot be read.
template <class Parse>
auto read_record_file(const std::filesystem::path& path, Parse parse)
    -> decltype(parse(std::string_view{})) {
  std::optional<std::string> text = read_utf8_file(path);
  if (!text)
    return std::nullopt;
  return parse(*text);
}

}  // namespace zq::state
