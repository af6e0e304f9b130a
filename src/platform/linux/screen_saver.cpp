#include "platform/screen_saver.h"

#include <nlohmann/json.hpp>

#include "platform/standin_files.h"

namespace zq::platform {
namespace {

constexpr std::string_view switch_file = "screensaver.txt";
constexpr std::string_view user_hive = "HKEY_CURRENT_USER\\";
// A 16-byte buffer holds seven UTF-16 units and the terminating zero.
constexpr std::size_t longest_string_value = 7;

bool equals_ignoring_case(std::string_view left, std::string_view right) {
  if (left.size() != right.size())
    return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(left[i]) != lower(right[i]))
      return false;
  }
  return true;
}

const nlohmann::json* find_ignoring_case(const nlohmann::json& object, std::string_view name) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (equals_ignoring_case(it.key(), name))
      return &it.value();
  }
  return nullptr;
}

}  // namespace

std::optional<bool> screen_saver_active() {
  std::optional<std::filesystem::path> file = standin_file(switch_file);
  if (!file)
    return std::nullopt;
  std::optional<std::string> text = read_standin_file(switch_file);
  if (!text)
    return std::filesystem::exists(*file) ? std::nullopt : std::optional<bool>(false);
  std::string value = *text;
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' '))
    value.pop_back();
  if (value == "on")
    return true;
  if (value == "off")
    return false;
  return std::nullopt;
}

bool set_screen_saver_active(bool active) {
  return replace_standin_file(switch_file, active ? "on\n" : "off\n");
}

std::optional<std::string> read_user_registry_string(std::string_view key, std::string_view name) {
  std::optional<std::string> text = read_standin_file("registry.json");
  if (!text)
    return std::nullopt;
  nlohmann::json registry = nlohmann::json::parse(*text, nullptr, false);
  if (!registry.is_object())
    return std::nullopt;
  const nlohmann::json* values =
      find_ignoring_case(registry, std::string(user_hive) + std::string(key));
  if (!values || !values->is_object())
    return std::nullopt;
  const nlohmann::json* value = find_ignoring_case(*values, name);
  if (!value || !value->is_object())
    return std::nullopt;
  auto type = value->find("type");
  auto data = value->find("data");
  if (type == value->end() || *type != "REG_SZ" || data == value->end() || !data->is_string())
    return std::nullopt;
  std::string result = data->get<std::string>();
  if (result.size() > longest_string_value)
    return std::nullopt;
  return result;
}

}  // namespace zq::platform
