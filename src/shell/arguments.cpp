/*
 * Reads a named argument out of a page call in two steps: look_up finds the key in the call's JSON
 * object, then convert checks the value against the requested kind and fills the matching field of
 * ArgumentValue, leaving the others at their defaults. The required and optional readers differ
 * only in how they treat a missing key and, for the optional one, a null value. Every failure text
 * comes from argument_error, so it names the key and the command.
 */
#include "shell/arguments.h"

#include <cmath>

namespace zq::shell {
namespace {

Failure argument_error(const CommandCall& call, std::string_view key, std::string_view reason) {
  return Failure{"invalid argument `" + std::string(key) + "` of command `" + call.command +
                 "`: " + std::string(reason)};
}

// The unsigned test comes first because the library counts unsigned numbers as integers too: -3
// gives "a negative number", while 7, parsed as unsigned, gives "a number".
std::string json_type_name(const nlohmann::json& value) {
  if (value.is_number_float())
    return "a fractional number";
  if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() < 0) {
    return "a negative number";
  }
  if (value.is_number())
    return "a number";
  if (value.is_string())
    return "a string";
  if (value.is_boolean())
    return "a boolean";
  if (value.is_null())
    return "null";
  if (value.is_array())
    return "an array";
  return "an object";
}

// Takes the payload's value for the key: the outer optional says whether the key is present.
Result<std::optional<const nlohmann::json*>> look_up(const CommandCall& call,
                                                     std::string_view key) {
  if (call.payload.is_bytes) {
    return argument_error(call, key, "the call carries raw bytes, not a JSON object");
  }
  const nlohmann::json& payload = call.payload.json;
  // A null payload, as from a call without arguments, reads as every key being absent rather than
  // as an error.
  if (payload.is_null())
    return std::optional<const nlohmann::json*>();
  if (!payload.is_object()) {
    return argument_error(call, key,
                          "the arguments are " + json_type_name(payload) + ", not a JSON object");
  }
  auto found = payload.find(key);
  if (found == payload.end())
    return std::optional<const nlohmann::json*>();
  return std::optional<const nlohmann::json*>(&*found);
}

// Only the field for `kind` is set, and the caller reads only that field.
Result<ArgumentValue> convert(const CommandCall& call, std::string_view key,
                              const nlohmann::json& value, ArgumentKind kind) {
  ArgumentValue result;
  switch (kind) {
    case ArgumentKind::text:
      if (!value.is_string()) {
        return argument_error(call, key, "expected a string, got " + json_type_name(value));
      }
      result.text = value.get<std::string>();
      return result;
    case ArgumentKind::boolean:
      if (!value.is_boolean()) {
        return argument_error(call, key, "expected a boolean, got " + json_type_name(value));
      }
      result.boolean = value.get<bool>();
      return result;
    case ArgumentKind::number:
      if (!value.is_number()) {
        return argument_error(call, key, "expected a number, got " + json_type_name(value));
      }
      result.number = value.get<double>();
      return result;
    case ArgumentKind::whole_u64:
    case ArgumentKind::whole_u8: {
      // Both whole kinds share one path. The 0 to 2^64-1 range is checked first and the 255 limit
      // afterwards, so 300 passes the unsigned branch and is refused at the limit check.
      const std::uint64_t limit = kind == ArgumentKind::whole_u8 ? 255 : UINT64_MAX;
      const std::string expected = kind == ArgumentKind::whole_u8
                                       ? "a whole number from 0 to 255"
                                       : "a whole number from 0 to 18446744073709551615";
      if (value.is_number_unsigned()) {
        result.whole = value.get<std::uint64_t>();
      } else if (value.is_number_integer()) {
        // Only negative integers are parsed as signed.
        return argument_error(call, key, "expected " + expected + ", got " + value.dump());
      } else if (value.is_number_float()) {
        // 2^64 is exact as a double, and UINT64_MAX rounds up to it, so the >= bound keeps the
        // cast below in range. 3.0 becomes 3, while 2.5, -1.0 and 1e20 are refused.
        double number = value.get<double>();
        // Page numbers are doubles: a whole one far past 2^53 still arrives in exponent form.
        if (!std::isfinite(number) || number != std::floor(number) || number < 0 ||
            number >= 18446744073709551616.0) {
          return argument_error(call, key, "expected " + expected + ", got " + value.dump());
        }
        result.whole = static_cast<std::uint64_t>(number);
      } else {
        return argument_error(call, key, "expected " + expected + ", got " + json_type_name(value));
      }
      if (result.whole > limit) {
        return argument_error(call, key, "expected " + expected + ", got " + value.dump());
      }
      return result;
    }
  }
  // Reached only if `kind` holds a value outside the enumerators, since each listed kind returns
  // inside the switch.
  std::abort();
}

}  // namespace

Result<ArgumentValue> read_required_argument(const CommandCall& call, std::string_view key,
                                             ArgumentKind kind) {
  auto found = look_up(call, key);
  if (!found)
    return Failure{found.error()};
  if (!found.value())
    return argument_error(call, key, "the required key is missing");
  return convert(call, key, **found.value(), kind);
}

Result<std::optional<ArgumentValue>> read_optional_argument(const CommandCall& call,
                                                            std::string_view key,
                                                            ArgumentKind kind) {
  auto found = look_up(call, key);
  if (!found)
    return Failure{found.error()};
  // An explicit null counts as absent here, so {"x": null} gives nothing. read_required_argument
  // instead hands the null to convert, which refuses it as the wrong type.
  if (!found.value() || (*found.value())->is_null())
    return std::optional<ArgumentValue>();
  auto value = convert(call, key, **found.value(), kind);
  if (!value)
    return Failure{value.error()};
  return std::optional<ArgumentValue>(std::move(value).value());
}

}  // namespace zq::shell
