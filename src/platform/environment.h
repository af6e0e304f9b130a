// Environment variables as the system reads them: a value is either not set, not valid Unicode
// (UTF-8 here), or a text. Reads may come from any thread; changes are for start-up and tests,
// made while no other thread reads the environment.
#pragma once

#include <optional>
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
// The raw bytes of a variable, whatever they hold; nothing when it is not set.
std::optional<std::string> read_environment_bytes(std::string_view name);
void set_environment(std::string_view name, std::string_view value);
void unset_environment(std::string_view name);

// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace zq::platform
