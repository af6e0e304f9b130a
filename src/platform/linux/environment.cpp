/*
 * Reads and changes the process environment with getenv, setenv and unsetenv. read_environment
 * sorts a value into unset, not UTF-8 or text, using is_valid_utf8. A failed set or unset aborts
 * the process.
 */
#include "platform/environment.h"

#include <cstdlib>
#include <string>

namespace zq::platform {

EnvironmentValue read_environment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr)
    return {};
  std::string text(value);
  // A value that is not UTF-8 comes back as not_unicode with no text; read_environment_bytes still
  // gives its raw bytes.
  if (!is_valid_utf8(text))
    return {EnvironmentValue::Kind::not_unicode, {}};
  return {EnvironmentValue::Kind::text, std::move(text)};
}

std::optional<std::string> read_environment_bytes(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr)
    return std::nullopt;
  return std::string(value);
}

void set_environment(std::string_view name, std::string_view value) {
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0)
    std::abort();
}

void unset_environment(std::string_view name) {
  if (::unsetenv(std::string(name).c_str()) != 0)
    std::abort();
}

// The lead byte fixes the length and the range of the second byte; C0, C1 and F5 to FF, or a stray
// continuation byte, fail as leads. For example, E2 82 AC passes, while ED A0 80 fails because A0
// is above 9F.
bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t size = bytes.size();
  while (i < size) {
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0)
        low = 0xA0;  // no overlongs
      if (lead == 0xED)
        high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0)
        low = 0x90;  // no overlongs
      if (lead == 0xF4)
        high = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    // A sequence that is cut short at the end of the string fails here.
    if (i + length > size)
      return false;
    if (byte(i + 1) < low || byte(i + 1) > high)
      return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
        return false;
    }
    i += length;
  }
  return true;
}

}  // namespace zq::platform
