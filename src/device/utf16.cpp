/*
 * Converts UTF-16 to UTF-8 without ever failing. Little-endian bytes are paired into units, and
 * surrogate pairs are joined into one code point. Any unpaired surrogate becomes U+FFFD, and each
 * code point is written as one to four UTF-8 bytes.
 */
#include "device/utf16.h"

namespace zq::device {
namespace {

// The thresholds choose the byte count. For example, U+00E9 is below 0x800, so it becomes 0xC0|3 =
// 0xC3, then 0x80|0x29 = 0xA9.
void append_utf8(std::string& text, char32_t code_point) {
  if (code_point < 0x80) {
    text.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    text.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    text.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    text.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    text.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    text.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    text.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

bool is_high_surrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::string decode_utf16_lossy(std::u16string_view units) {
  std::string text;
  // Each unit yields at least one byte, so this reservation is a lower bound.
  text.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    // The pair D83D DE00 gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600. The low unit is then
    // skipped.
    if (is_high_surrogate(unit) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
      append_utf8(text, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                            (static_cast<char32_t>(units[i + 1]) - 0xDC00));
      ++i;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      append_utf8(text, 0xFFFD);
    } else {
      append_utf8(text, unit);
    }
  }
  return text;
}

std::string decode_utf16le_bytes_lossy(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // The bytes 0x41 0x00 become unit 0x0041 ('A'). A lone last byte fails the loop condition and is
  // dropped.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return decode_utf16_lossy(units);
}

}  // namespace zq::device
