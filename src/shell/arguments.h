// The bridge's argument reader: takes one named argument of a page call out of its JSON payload
// with the type the command declares. Errors name the key, the command and the reason. Runs
// where the command body runs (event-loop thread or a runtime worker).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "shell/command.h"

namespace zq::shell {

// The kinds of value a page argument can have.
enum class ArgumentKind {
  text,       // a JSON string
  boolean,    // true or false
  whole_u64,  // a whole number from 0 to 2^64-1
  whole_u8,   // a whole number from 0 to 255
  number,     // any JSON number, whole or fractional
};

struct ArgumentValue {
  std::string text;
  bool boolean = false;
  std::uint64_t whole = 0;
  double number = 0;
};

// A required argument: a missing key is an error. Null counts as a value of the wrong type.
Result<ArgumentValue> read_required_argument(const CommandCall& call, std::string_view key,
                                             ArgumentKind kind);
// An optional argument: a missing key or null gives nothing.
Result<std::optional<ArgumentValue>> read_optional_argument(const CommandCall& call,
                                                            std::string_view key,
                                                            ArgumentKind kind);

}  // namespace zq::shell
