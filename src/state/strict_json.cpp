#include "state/strict_json.h"

#include <limits>
#include <set>

#include "platform/environment.h"
#include "state/text.h"

namespace zq::state {

using nlohmann::json;

std::optional<json> parse_strict_json(std::string_view text) {
  if (!platform::is_valid_utf8(text))
    return std::nullopt;
  // The parser skips a byte-order mark, which is not JSON white space.
  if (text.starts_with("\xEF\xBB\xBF"))
    return std::nullopt;
  std::vector<std::set<std::string>> open_objects;
  bool repeated_key = false;
  auto watch_keys = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.back().insert(parsed.get<std::string>()).second)
          repeated_key = true;
        break;
      case json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      default:
        break;
    }
    return true;
  };
  json value = json::parse(text.begin(), text.end(), watch_keys, /*allow_exceptions=*/false,
                           /*ignore_comments=*/false);
  if (value.is_discarded() || repeated_key)
    return std::nullopt;
  return value;
}

Result<json> parse_strict_json(std::string_view text, std::string_view accepted_text) {
  if (std::optional<json> value = parse_strict_json(text))
    return std::move(*value);
  try {
    json parsed = json::parse(text);
  } catch (const json::exception& error) {
    return Failure{error.what()};
  }
  return Failure{std::string(accepted_text)};
}

std::optional<json> read_strict_json_file(const std::filesystem::path& path) {
  std::optional<std::string> text = read_utf8_file(path);
  if (!text)
    return std::nullopt;
  return parse_strict_json(*text);
}

std::optional<RecordFields> record_fields(const json& value,
                                          std::initializer_list<std::string_view> names,
                                          std::size_t array_minimum) {
  RecordFields fields(names.size(), nullptr);
  if (value.is_object()) {
    std::size_t index = 0;
    for (std::string_view name : names) {
      auto found = value.find(std::string(name));
      if (found != value.end())
        fields[index] = &*found;
      ++index;
    }
    return fields;
  }
  if (value.is_array()) {
    if (value.size() < array_minimum || value.size() > names.size())
      return std::nullopt;
    for (std::size_t index = 0; index < value.size(); ++index)
      fields[index] = &value[index];
    return fields;
  }
  return std::nullopt;
}

// The parser keeps how a number was written: digits alone are unsigned, a leading minus makes it
// signed (even "-0"), and a fraction or an exponent makes it a float.
std::optional<std::uint64_t> json_u64(const json& value) {
  if (value.type() != json::value_t::number_unsigned)
    return std::nullopt;
  return value.get<std::uint64_t>();
}

std::optional<std::uint32_t> json_u32(const json& value) {
  std::optional<std::uint64_t> number = json_u64(value);
  if (!number || *number > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}

std::optional<std::int64_t> json_i64(const json& value) {
  if (value.type() == json::value_t::number_integer)
    return value.get<std::int64_t>();
  std::optional<std::uint64_t> number = json_u64(value);
  if (!number || *number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(*number);
}

std::optional<std::string> json_string(const json& value) {
  if (!value.is_string())
    return std::nullopt;
  return value.get<std::string>();
}

std::string pretty_object(std::initializer_list<std::pair<std::string_view, std::string>> members) {
  std::string text = "{";
  bool first = true;
  for (const auto& [key, value_json] : members) {
    if (!first)
      text += ',';
    first = false;
    text += "\n  ";
    text += json_quoted(key);
    text += ": ";
    text += value_json;
  }
  text += "\n}";
  return text;
}

std::string json_quoted(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace zq::state
