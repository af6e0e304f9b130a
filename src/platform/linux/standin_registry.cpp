/*
 * Looks up keys and values in the JSON object of registry.json, matching names without regard to
 * case. The file is read and parsed afresh on each key lookup, so edits take effect at once.
 */
#include "platform/standin_registry.h"

#include "platform/standin_files.h"

namespace zq::platform {

bool equals_ignoring_case(std::string_view left, std::string_view right) {
  // Only ASCII A to Z are folded; other bytes, UTF-8 included, must match exactly.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (left.size() != right.size())
    return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (lower(left[i]) != lower(right[i]))
      return false;
  }
  return true;
}

std::optional<nlohmann::json> standin_registry_key(std::string_view full_key) {
  std::optional<std::string> text = read_standin_file("registry.json");
  if (!text)
    return std::nullopt;
  nlohmann::json registry = nlohmann::json::parse(*text, nullptr, false);
  if (!registry.is_object())
    return std::nullopt;
  for (auto it = registry.begin(); it != registry.end(); ++it) {
    // Entries whose value is not an object are passed over, and the first matching object wins.
    if (equals_ignoring_case(it.key(), full_key) && it.value().is_object())
      return it.value();
  }
  return std::nullopt;
}

std::optional<StandinValue> standin_registry_value(const nlohmann::json& values,
                                                   std::string_view name) {
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (!equals_ignoring_case(it.key(), name) || !it.value().is_object())
      continue;
    const nlohmann::json& entry = it.value();
    // A first match lacking a string "type" or a "data" member ends the search as not found; later
    // entries of that name are not tried.
    if (!entry.contains("type") || !entry["type"].is_string() || !entry.contains("data"))
      return std::nullopt;
    return StandinValue{entry["type"].get<std::string>(), entry["data"]};
  }
  return std::nullopt;
}

}  // namespace zq::platform
