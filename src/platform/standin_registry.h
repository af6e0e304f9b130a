// The stand-in registry of the desktop: "registry.json" of the stand-in state folder, which the
// `reg` tool writes and a test or a person may give, one JSON object of keys ("<HIVE>\<key>")
// whose values are {"type": "REG_SZ"|"REG_DWORD", "data": ...}. Owns the lookup of a key and of
// a value in it, by the registry's rule for names. Platform units only; read-only, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zq::platform {

struct StandinValue {
  std::string type;
  nlohmann::json data;
};

// Registry keys and value names compare without regard to case (of ASCII letters, so that the
// result does not hang on the process's locale).
bool equals_ignoring_case(std::string_view left, std::string_view right);

// The values of the key named `full_key`; nothing when the file cannot be read or parsed or holds
// no such key, which lets a caller tell a missing key from a missing value.
std::optional<nlohmann::json> standin_registry_key(std::string_view full_key);

// The value named `name` among a key's values; nothing when there is none, or when the first
// entry of that name lacks a type or data. Entries of that name that are not objects are skipped.
std::optional<StandinValue> standin_registry_value(const nlohmann::json& values,
                                                   std::string_view name);

}  // namespace zq::platform
