/*
 * Byte-level UTF-8 helpers for the state readers. `decode_utf8_lossy` walks the bytes with
 * `sequence_length`, copying each well-formed sequence and writing one replacement for each
 * maximal invalid subpart. The White_Space trims decode forward with `code_point_at` and step back
 * with `previous_code_point`. These helpers and `first_code_points` do no checking of their own,
 * so their text must already be valid UTF-8, as `read_utf8_file` gives. One template serves both
 * decimal widths.
 */
#include "state/text.h"

#include "platform/environment.h"
#include "platform/files.h"

#include <algorithm>

namespace zq::state {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `at`, or 0 with `invalid_length` set to the length of
// the maximal subpart that has to be replaced by one U+FFFD.
std::size_t sequence_length(std::string_view bytes, std::size_t at, std::size_t& invalid_length) {
  auto byte = [&](std::size_t index) { return static_cast<unsigned char>(bytes[index]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80)
    return 1;
  // `low` and `high` bound only the first continuation byte; later ones use the full 0x80..0xBF
  // range. Narrowing it after E0, ED, F0 and F4 refuses overlong forms, surrogates and values
  // above U+10FFFF.
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0)
      low = 0xA0;
    if (lead == 0xED)
      high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0)
      low = 0x90;
    if (lead == 0xF4)
      high = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and F5..FF cannot start a sequence, so each such byte is replaced
    // on its own.
    invalid_length = 1;
    return 0;
  }
  std::size_t valid = 1;
  // The size test stops at the end of the text, so a sequence cut off there counts as invalid
  // rather than being read past the view.
  while (valid < length && at + valid < bytes.size()) {
    const unsigned char next = byte(at + valid);
    const unsigned char next_low = valid == 1 ? low : 0x80;
    const unsigned char next_high = valid == 1 ? high : 0xBF;
    if (next < next_low || next > next_high)
      break;
    ++valid;
  }
  if (valid == length)
    return length;
  // For E2 82 41, `valid` reaches 2. The two bytes become one replacement, and 41 is read again as
  // the next sequence.
  invalid_length = valid;
  return 0;
}

// Decodes the code point at `at` of valid UTF-8 and gives its length in bytes.
char32_t code_point_at(std::string_view text, std::size_t at, std::size_t& length) {
  auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  // `0x7F >> length` keeps the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for 3 and 0x07 for
  // 4.
  length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  char32_t value = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length && at + k < text.size(); ++k) {
    value = (value << 6) | (byte(at + k) & 0x3F);
  }
  return value;
}

// Start of the code point that ends right before `end` in valid UTF-8.
std::size_t previous_code_point(std::string_view text, std::size_t end) {
  // `end` must be above 0. The loop steps back over continuation bytes to the lead byte.
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
    --start;
  return start;
}

template <class Unsigned>
std::optional<Unsigned> parse_decimal(std::string_view text) {
  // Only one `+` is dropped, so "++5" fails on the digit check; a `-` fails there too.
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  if (text.empty())
    return std::nullopt;
  Unsigned value = 0;
  constexpr Unsigned largest = static_cast<Unsigned>(-1);
  for (char character : text) {
    if (character < '0' || character > '9')
      return std::nullopt;
    const Unsigned digit = static_cast<Unsigned>(character - '0');
    // For uint32, 429496729 followed by 5 passes, since (4294967295 - 5) / 10 = 429496729, and
    // gives 4294967295. With 6 the bound is 429496728, so the text is refused.
    if (value > (largest - digit) / 10)
      return std::nullopt;
    value = static_cast<Unsigned>(value * 10 + digit);
  }
  return value;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string text;
  // The reserve is only a hint; replacing one byte with a three-byte replacement makes the output
  // longer than the input.
  text.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t invalid_length = 0;
    const std::size_t length = sequence_length(bytes, at, invalid_length);
    if (length > 0) {
      text.append(bytes.substr(at, length));
      at += length;
    } else {
      text.append(replacement_character);
      // `invalid_length` is at least 1, so the loop always advances.
      at += invalid_length;
    }
  }
  return text;
}

bool is_white_space(char32_t code_point) {
  switch (code_point) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    // These are code point values, not bytes; callers pass decoded code points.
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return code_point >= 0x2000 && code_point <= 0x200A;
  }
}

std::string_view trim_leading_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t length = 0;
    if (!is_white_space(code_point_at(text, start, length)))
      break;
    start += length;
  }
  return text.substr(start);
}

std::string_view trim_white_space(std::string_view text) {
  text = trim_leading_white_space(text);
  std::size_t end = text.size();
  // This walks backward one code point at a time and stops at the first one that is not
  // White_Space.
  while (end > 0) {
    const std::size_t start = previous_code_point(text, end);
    std::size_t length = 0;
    if (!is_white_space(code_point_at(text, start, length)))
      break;
    end = start;
  }
  return text.substr(0, end);
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  return parse_decimal<std::uint64_t>(text);
}

std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) {
  return parse_decimal<std::uint32_t>(text);
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t taken = 0; taken < count && end < text.size(); ++taken) {
    std::size_t length = 0;
    code_point_at(text, end, length);
    end += length;
  }
  // The `min` keeps the result inside the text when a truncated last sequence reports a length
  // past its end.
  return text.substr(0, std::min(end, text.size()));
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  Result<std::string> content = platform::read_file(path);
  // A read failure and invalid UTF-8 both give nothing; the caller cannot tell them apart.
  if (!content || !platform::is_valid_utf8(content.value()))
    return std::nullopt;
  return std::move(content).value();
}

}  // namespace zq::state
