// The one strict reader of the state files' JSON: a whole text holds exactly one value, with no
// repeated key in any object, nothing but JSON white space around it, no nesting deeper than
// `json_depth_limit`, and numbers read by their written form. Records are read in their object
// form or as an array of their values in field order; a record's unknown keys are skipped with
// whatever valid JSON they hold. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace zq::state {

// The deepest nesting of arrays and objects in a value read into memory. Copies, comparisons and
// writes of a parsed value recurse once per level, so a deeper text is refused before parsing.
inline constexpr std::size_t json_depth_limit = 128;

// Nothing when the text is not valid UTF-8, is not one JSON value surrounded only by blank, tab,
// line feed or carriage return, nests deeper than `json_depth_limit`, or repeats a key within
// one object.
std::optional<nlohmann::json> parse_strict_json(std::string_view text);
// The same, with the JSON reader's own account of a refused text; `accepted_text` when that
// reader takes the text (a repeated key, or a leading byte-order mark), as it has no account then.
// A text nested too deep is refused with a text that says so.
Result<nlohmann::json> parse_strict_json(std::string_view text, std::string_view accepted_text);
// The same for a whole file; nothing also when it is missing or unreadable.
std::optional<nlohmann::json> read_strict_json_file(const std::filesystem::path& path);

// The fields of a record, by position in field order; nullptr where the record leaves one out.
using RecordFields = std::vector<const nlohmann::json*>;

// Reads `value` as a record with the given fields. Object form: keys matched exactly, unknown
// keys skipped, missing keys left out. Array form: the values in field order, at least
// `array_minimum` of them and no more than there are fields. Nothing for any other value.
// Which fields are required, and their types, is the caller's.
std::optional<RecordFields> record_fields(const nlohmann::json& value,
                                          std::initializer_list<std::string_view> names,
                                          std::size_t array_minimum);

// The values of a record read from its whole text, by position in field order; nothing where the
// record leaves one out. The text is one JSON value with only JSON white space around it (valid
// UTF-8, no byte-order mark). Object form: keys matched exactly; a known key given twice makes
// the record invalid; unknown keys are skipped with their values, whatever valid JSON they hold
// (repeated keys, numbers of any size, any depth), as often as they appear. Array form: the
// values in field order, at least `array_minimum` and no more than there are fields. Every value
// taken is read by `parse_strict_json`. Nothing for any other text.
std::optional<std::vector<std::optional<nlohmann::json>>> record_values(
    std::string_view text, std::initializer_list<std::string_view> names,
    std::size_t array_minimum);

// The record read from `text` by `build`, which gets the fields (see `record_values`) and gives
// the record or nothing; nothing too when the text is not of the record's form.
template <class Build>
auto parse_record(std::string_view text, std::initializer_list<std::string_view> names,
                  std::size_t array_minimum, Build build)
    -> decltype(build(std::declval<const RecordFields&>())) {
  std::optional<std::vector<std::optional<nlohmann::json>>> values =
      record_values(text, names, array_minimum);
  if (!values)
    return std::nullopt;
  RecordFields fields;
  fields.reserve(values->size());
  for (const std::optional<nlohmann::json>& value : *values)
    fields.push_back(value ? &*value : nullptr);
  return build(fields);
}

// Whole numbers written without sign, fraction or exponent, within the type's range.
std::optional<std::uint64_t> json_u64(const nlohmann::json& value);
std::optional<std::uint32_t> json_u32(const nlohmann::json& value);
// Whole numbers written without fraction or exponent, within the signed 64-bit range.
std::optional<std::int64_t> json_i64(const nlohmann::json& value);
std::optional<std::string> json_string(const nlohmann::json& value);

// A field that must be there: nothing when it is absent or `read` gives nothing.
template <class Read>
auto required_field(const nlohmann::json* field, Read read) -> decltype(read(*field)) {
  if (field == nullptr)
    return std::nullopt;
  return read(*field);
}

// A field that may be absent or null: nothing when it is neither and `read` gives nothing.
// The outer optional is "valid or not", the inner one the value.
template <class T, class Read>
std::optional<std::optional<T>> optional_field(const nlohmann::json* field, Read read) {
  if (field == nullptr || field->is_null())
    return std::optional<T>{};
  std::optional<T> value = read(*field);
  if (!value)
    return std::nullopt;
  return value;
}

// The two-space pretty form of the pretty state files: "{", then per member a line feed, two
// blanks, the quoted key, ": " and the member's JSON text (already written), commas between
// members, a line feed and "}" with no line feed after it.
std::string pretty_object(std::initializer_list<std::pair<std::string_view, std::string>> members);

// The JSON text of a string with the standard escaping (quotation mark, backslash and control
// characters escaped; everything else as UTF-8). Invalid UTF-8 is replaced by U+FFFD.
std::string json_quoted(std::string_view text);

}  // namespace zq::state
