// The user's stored screen-saver setting, which Linux has no place for: the stand-in registry.
#include "platform/screen_saver.h"

#include "platform/standin_registry.h"

namespace zq::platform {
namespace {

constexpr std::string_view user_hive = "HKEY_CURRENT_USER\\";
// A 16-byte buffer holds seven UTF-16 units and the terminating zero.
constexpr std::size_t longest_string_value = 7;

}  // namespace

std::optional<std::string> read_user_registry_string(std::string_view key, std::string_view name) {
  std::optional<nlohmann::json> values =
      standin_registry_key(std::string(user_hive) + std::string(key));
  if (!values)
    return std::nullopt;
  std::optional<StandinValue> value = standin_registry_value(*values, name);
  if (!value || value->type != "REG_SZ" || !value->data.is_string())
    return std::nullopt;
  std::string result = value->data.get<std::string>();
  if (result.size() > longest_string_value)
    return std::nullopt;
  return result;
}

}  // namespace zq::platform
