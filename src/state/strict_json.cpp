#include "state/strict_json.h"

#include <algorithm>
#include <limits>
#include <set>

#include "platform/environment.h"
#include "state/text.h"

namespace zq::state {

using nlohmann::json;

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

bool is_json_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Walks JSON text by its grammar alone, building nothing, so that any valid value can be passed
// over whatever it holds. Containers are tracked on a heap stack, not by recursion, so any depth
// costs a byte per level. The text must be valid UTF-8.
class JsonScanner {
 public:
  explicit JsonScanner(std::string_view text) : text_(text) {}

  std::size_t position() const { return position_; }
  bool at_end() const { return position_ == text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[position_]; }
  bool take(char c) {
    if (at_end() || text_[position_] != c)
      return false;
    ++position_;
    return true;
  }
  void skip_white_space() {
    while (!at_end() && is_json_white_space(text_[position_]))
      ++position_;
  }

  // One string, quotes included.
  bool skip_string() {
    if (!take('"'))
      return false;
    while (!at_end()) {
      const char c = text_[position_++];
      if (c == '"')
        return true;
      if (static_cast<unsigned char>(c) < 0x20)
        return false;
      if (c != '\\')
        continue;
      if (at_end())
        return false;
      const char escaped = text_[position_++];
      if (escaped == 'u') {
        for (int digit = 0; digit < 4; ++digit) {
          if (at_end() || !is_hex_digit(text_[position_++]))
            return false;
        }
      } else if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  }

  // One value of any kind and depth.
  bool skip_value() {
    std::string open;  // '{' or '[' per container that is not closed yet
    for (;;) {
      if (!skip_one_opening_or_scalar(open))
        return false;
      // After a value: close what ends here, then go on with the next element or member.
      for (;;) {
        if (open.empty())
          return true;
        skip_white_space();
        if (take(',')) {
          if (open.back() == '{' && !skip_member_key())
            return false;
          break;
        }
        if (!take(open.back() == '{' ? '}' : ']'))
          return false;
        open.pop_back();
      }
    }
  }

  // The deepest nesting of containers passed over so far.
  std::size_t deepest() const { return deepest_; }

 private:
  // A scalar (the value is then complete) or the opening of a container with its first member
  // key (what follows is its first value); an empty container counts as a complete value.
  bool skip_one_opening_or_scalar(std::string& open) {
    for (;;) {
      skip_white_space();
      const char c = peek();
      if (c != '{' && c != '[')
        return skip_scalar();
      ++position_;
      skip_white_space();
      if (take(c == '{' ? '}' : ']')) {
        deepest_ = std::max(deepest_, open.size() + 1);
        return true;
      }
      open.push_back(c);
      deepest_ = std::max(deepest_, open.size());
      if (c == '{' && !skip_member_key())
        return false;
    }
  }

  bool skip_member_key() {
    skip_white_space();
    if (!skip_string())
      return false;
    skip_white_space();
    return take(':');
  }

  bool skip_scalar() {
    switch (peek()) {
      case '"':
        return skip_string();
      case 't':
        return skip_word("true");
      case 'f':
        return skip_word("false");
      case 'n':
        return skip_word("null");
      default:
        return skip_number();
    }
  }

  bool skip_word(std::string_view word) {
    if (text_.substr(position_, word.size()) != word)
      return false;
    position_ += word.size();
    return true;
  }

  bool skip_digits() {
    const std::size_t start = position_;
    while (!at_end() && is_digit(text_[position_]))
      ++position_;
    return position_ > start;
  }

  // The number grammar only: any magnitude is a valid number.
  bool skip_number() {
    take('-');
    if (!take('0') && (peek() < '1' || peek() > '9' || !skip_digits()))
      return false;
    if (take('.') && !skip_digits())
      return false;
    if (take('e') || take('E')) {
      if (!take('+'))
        take('-');
      if (!skip_digits())
        return false;
    }
    return true;
  }

  std::string_view text_;
  std::size_t position_ = 0;
  std::size_t deepest_ = 0;
};

// The key of a member as the text it stands for; nothing when its escapes name no text (such a
// key matches no field).
std::optional<std::string> decoded_key(std::string_view quoted) {
  if (quoted.find('\\') == std::string_view::npos)
    return std::string(quoted.substr(1, quoted.size() - 2));
  json key = json::parse(quoted.begin(), quoted.end(), nullptr, /*allow_exceptions=*/false);
  if (!key.is_string())
    return std::nullopt;
  return key.get<std::string>();
}

enum class Scan { one_value, too_deep, not_json };

// Whether the text is one value with white space around it, and within the depth limit.
Scan scan_whole_text(std::string_view text) {
  JsonScanner scanner(text);
  scanner.skip_white_space();
  if (!scanner.skip_value())
    return Scan::not_json;
  scanner.skip_white_space();
  if (!scanner.at_end())
    return Scan::not_json;
  return scanner.deepest() > json_depth_limit ? Scan::too_deep : Scan::one_value;
}

std::string too_deep_text() {
  return "JSON nested deeper than " + std::to_string(json_depth_limit) + " levels";
}

}  // namespace

std::optional<json> parse_strict_json(std::string_view text) {
  if (!platform::is_valid_utf8(text))
    return std::nullopt;
  // The parser skips a byte-order mark, which is not JSON white space.
  if (text.starts_with(byte_order_mark))
    return std::nullopt;
  if (scan_whole_text(text) != Scan::one_value)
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
  if (platform::is_valid_utf8(text) && scan_whole_text(text) == Scan::too_deep)
    return Failure{too_deep_text()};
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

std::optional<std::vector<std::optional<json>>> record_values(
    std::string_view text, std::initializer_list<std::string_view> names,
    std::size_t array_minimum) {
  if (!platform::is_valid_utf8(text) || text.starts_with(byte_order_mark))
    return std::nullopt;
  std::vector<std::optional<json>> values(names.size());
  JsonScanner scanner(text);
  // The next value, read into memory for the field at `index`.
  auto take_value = [&](std::size_t index) {
    scanner.skip_white_space();
    const std::size_t start = scanner.position();
    if (!scanner.skip_value())
      return false;
    values[index] = parse_strict_json(text.substr(start, scanner.position() - start));
    return values[index].has_value();
  };
  auto field_index = [&](std::string_view key) -> std::optional<std::size_t> {
    std::size_t index = 0;
    for (std::string_view name : names) {
      if (name == key)
        return index;
      ++index;
    }
    return std::nullopt;
  };

  scanner.skip_white_space();
  if (scanner.take('{')) {
    scanner.skip_white_space();
    if (!scanner.take('}')) {
      do {
        scanner.skip_white_space();
        const std::size_t key_start = scanner.position();
        if (!scanner.skip_string())
          return std::nullopt;
        std::optional<std::string> key =
            decoded_key(text.substr(key_start, scanner.position() - key_start));
        scanner.skip_white_space();
        if (!scanner.take(':'))
          return std::nullopt;
        std::optional<std::size_t> index = key ? field_index(*key) : std::nullopt;
        if (!index) {
          scanner.skip_white_space();
          if (!scanner.skip_value())
            return std::nullopt;
        } else if (values[*index] || !take_value(*index)) {
          return std::nullopt;
        }
        scanner.skip_white_space();
      } while (scanner.take(','));
      if (!scanner.take('}'))
        return std::nullopt;
    }
  } else if (scanner.take('[')) {
    std::size_t count = 0;
    scanner.skip_white_space();
    if (!scanner.take(']')) {
      do {
        if (count == names.size() || !take_value(count))
          return std::nullopt;
        ++count;
        scanner.skip_white_space();
      } while (scanner.take(','));
      if (!scanner.take(']'))
        return std::nullopt;
    }
    if (count < array_minimum)
      return std::nullopt;
  } else {
    return std::nullopt;
  }
  scanner.skip_white_space();
  if (!scanner.at_end())
    return std::nullopt;
  return values;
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
