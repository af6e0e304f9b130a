// Stand-in for Windows' `reg` over the stand-in registry "registry.json" of the stand-in state
// folder (keys under HKEY_CURRENT_USER only; the machine hive is out of reach without
// elevation, as it is for the player). "add KEY /v NAME /t REG_DWORD|REG_SZ /d DATA [/f]" and
// "query KEY [/v NAME]".
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/tools/arguments.h"
#include "platform/tools/store.h"

using namespace zq::platform::tools;
using Json = nlohmann::ordered_json;

namespace {

// The spelling every stored key begins with, whichever of "HKCU" or the full name was typed.
constexpr std::string_view kUserHive = "HKEY_CURRENT_USER";

int invalid_syntax(std::string_view verb) {
  print_error("ERROR: Invalid syntax.");
  print_error("Type \"REG " + std::string(verb) + " /?\" for usage.");
  return 1;
}

int not_found() {
  print_error("ERROR: The system was unable to find the specified registry key or value.");
  return 1;
}

// The key with its hive spelled out in full; nothing (and a message) for a key we cannot use.
std::optional<std::string> user_key(const std::string& key, std::string_view verb) {
  // The hive is the text before the first backslash, and trailing backslashes are dropped:
  // "hkcu\Software\Example\" becomes "HKEY_CURRENT_USER\Software\Example", and a bare "HKCU" names
  // the hive itself.
  std::size_t slash = key.find('\\');
  std::string hive = key.substr(0, slash);
  std::string rest = slash == std::string::npos ? std::string() : key.substr(slash + 1);
  while (!rest.empty() && rest.back() == '\\')
    rest.pop_back();
  if (equals_ignoring_case(hive, "HKCU") || equals_ignoring_case(hive, kUserHive)) {
    return rest.empty() ? std::string(kUserHive) : std::string(kUserHive) + "\\" + rest;
  }
  // Known hives other than the user's are refused with access denied; any other name is an invalid
  // key.
  for (std::string_view other : {"HKLM", "HKEY_LOCAL_MACHINE", "HKCR", "HKEY_CLASSES_ROOT", "HKU",
                                 "HKEY_USERS", "HKCC", "HKEY_CURRENT_CONFIG"}) {
    if (equals_ignoring_case(hive, other)) {
      print_error("ERROR: Access is denied.");
      return std::nullopt;
    }
  }
  print_error("ERROR: Invalid key name.");
  print_error("Type \"REG " + std::string(verb) + " /?\" for usage.");
  return std::nullopt;
}

// Registry names are case-insensitive; the stored spelling is the first one written.
Json::iterator find_ignoring_case(Json& object, std::string_view name) {
  // A linear scan in the object's stored order; the first name that matches in any case wins.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (equals_ignoring_case(it.key(), name))
      return it;
  }
  return object.end();
}

// A DWORD is shown in hexadecimal as `reg` prints it, e.g. 16 as "0x10"; a string shows its text,
// and anything else shows nothing.
std::string data_text(const Json& value) {
  if (value.value("type", "") == "REG_DWORD" && value.contains("data") &&
      value["data"].is_number_unsigned()) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", value["data"].get<unsigned>());
    return hex;
  }
  return value.contains("data") && value["data"].is_string() ? value["data"].get<std::string>()
                                                             : std::string();
}

int add(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2)
    return invalid_syntax("ADD");
  std::optional<std::string> name, type, data;
  bool force = false;
  // Switches are read from the third argument on. "/v", "/t" and "/d" each take the next argument
  // whatever it looks like, a repeated switch keeps its last value, and anything unknown is a
  // syntax error.
  for (std::size_t i = 2; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    std::optional<std::string>* target = is_switch(argument, "v")   ? &name
                                         : is_switch(argument, "t") ? &type
                                         : is_switch(argument, "d") ? &data
                                                                    : nullptr;
    if (target) {
      if (i + 1 >= arguments.size())
        return invalid_syntax("ADD");
      *target = arguments[++i];
    } else if (is_switch(argument, "f")) {
      force = true;
    } else {
      return invalid_syntax("ADD");
    }
  }
  // The key is checked only after the switches, so a syntax error is reported before a bad hive.
  std::optional<std::string> key = user_key(arguments[1], "ADD");
  if (!key)
    return 1;
  if (!name || name->empty())
    return invalid_syntax("ADD");
  // Without "/t" the value is a string; a DWORD without "/d" is 0, and a string without it is
  // empty.
  std::string value_type = type ? *type : "REG_SZ";
  Json value;
  if (equals_ignoring_case(value_type, "REG_DWORD")) {
    std::optional<std::uint32_t> number = parse_dword(data.value_or("0"));
    if (!number)
      return invalid_syntax("ADD");
    value = {{"type", "REG_DWORD"}, {"data", *number}};
  } else if (equals_ignoring_case(value_type, "REG_SZ")) {
    value = {{"type", "REG_SZ"}, {"data", data.value_or("")}};
  } else {
    print_error("ERROR: Invalid syntax. The type " + value_type + " is not kept by this registry.");
    return 1;
  }
  std::optional<std::filesystem::path> folder = state_folder();
  if (!folder) {
    print_error("ERROR: Access is denied.");
    return 1;
  }
  bool cancelled = false;
  zq::Status stored = update_store(*folder / "registry.json", [&](Json& registry) {
    auto key_entry = find_ignoring_case(registry, *key);
    if (key_entry == registry.end()) {
      // A new key keeps the spelling given; it is looked up again to get an iterator to the entry
      // just made.
      registry[*key] = Json::object();
      key_entry = find_ignoring_case(registry, *key);
    }
    Json& values = key_entry.value();
    auto existing = find_ignoring_case(values, *name);
    // Without "/f", an existing value asks on standard output and reads one line; anything but "y"
    // or "yes" in any case, including empty input, cancels.
    if (existing != values.end() && !force) {
      std::cout << "Value " << *name << " exists, overwrite(Yes/No)? " << std::flush;
      std::string answer;
      std::getline(std::cin, answer);
      if (!equals_ignoring_case(answer, "y") && !equals_ignoring_case(answer, "yes")) {
        cancelled = true;
        return false;
      }
    }
    if (existing != values.end()) {
      // Overwriting in place keeps the name's first spelling, so a later "/v VALUE" does not add a
      // second entry beside "value".
      existing.value() = value;
    } else {
      values[*name] = value;
    }
    return true;
  });
  // A cancelled prompt is reported before the store's status is looked at.
  if (cancelled) {
    print_line("The operation was canceled by the user.");
    return 1;
  }
  if (!stored.ok()) {
    print_error("ERROR: Access is denied.");
    return 1;
  }
  print_line("The operation completed successfully.");
  return 0;
}

int query(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2)
    return invalid_syntax("QUERY");
  std::optional<std::string> name;
  for (std::size_t i = 2; i < arguments.size(); ++i) {
    // Only "/v" with a following name is accepted; any other argument, or "/v" as the last
    // argument, is a syntax error.
    if (is_switch(arguments[i], "v") && i + 1 < arguments.size()) {
      name = arguments[++i];
    } else {
      return invalid_syntax("QUERY");
    }
  }
  std::optional<std::string> key = user_key(arguments[1], "QUERY");
  if (!key)
    return 1;
  std::optional<std::filesystem::path> folder = state_folder();
  if (!folder)
    return not_found();
  Json registry = read_store(*folder / "registry.json");
  auto key_entry = find_ignoring_case(registry, *key);
  // A key whose entry is not an object counts as missing.
  if (key_entry == registry.end() || !key_entry.value().is_object())
    return not_found();
  std::vector<std::pair<std::string, Json>> shown;
  for (auto it = key_entry.value().begin(); it != key_entry.value().end(); ++it) {
    if (!name || equals_ignoring_case(it.key(), *name))
      shown.emplace_back(it.key(), it.value());
  }
  // A named value that is absent is not found, while a key without values still prints its name
  // between blank lines.
  if (name && shown.empty())
    return not_found();
  print_line("");
  print_line(key_entry.key());
  for (const auto& [value_name, value] : shown) {
    // A value stored without a type is shown as REG_SZ.
    print_line("    " + value_name + "    " + value.value("type", "REG_SZ") + "    " +
               data_text(value));
  }
  print_line("");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments = arguments_of(argc, argv);
  if (arguments.empty())
    return invalid_syntax("");
  // The verb is matched in any case and without a slash, as in "reg ADD".
  if (equals_ignoring_case(arguments[0], "add"))
    return add(arguments);
  if (equals_ignoring_case(arguments[0], "query"))
    return query(arguments);
  print_error("ERROR: Invalid syntax.");
  print_error("Type \"REG /?\" for usage.");
  return 1;
}
