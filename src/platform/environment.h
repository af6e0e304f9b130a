// Environment variables as the system reads them: a value is either not set, not valid Unicode
// (UTF-8 here), or a text. Any thread may call it.
#pragma once

#include <string>
#include <string_view>

namespace zq::platform {

struct EnvironmentValue {
  enum class Kind { not_set, not_unicode, text };
  Kind kind = Kind::not_set;
  std::string text;  // only for Kind::text

  bool is_text() const { return kind == Kind::text; }
};

EnvironmentValue read_environment(std::string_view name);

// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace zq::platform
