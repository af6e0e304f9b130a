// Stand-in for Windows' `powercfg` over the stand-in power settings "power.json" of the
// stand-in state folder: "/setacvalueindex" and "/setdcvalueindex SCHEME SUBGROUP SETTING
// VALUE" store a value of a plan; "/setactive SCHEME" makes a plan active and its stored values
// the ones in effect ("applied").
#include <string>
#include <vector>

#include "platform/tools/arguments.h"
#include "platform/tools/store.h"

using namespace zq::platform::tools;
using Json = nlohmann::ordered_json;

namespace {

// The scheme taken for "SCHEME_CURRENT" when the store names no active one, and the active scheme
// written into a store that has none.
constexpr std::string_view kBalanced = "381b4222-f694-41f0-9685-ff5bb260df2e";

int invalid_parameters() {
  print_error("Invalid Parameters -- try \"/?\" for help");
  return 1;
}

// Accepts only the 36-character form with dashes at offsets 8, 13, 18 and 23 and hex digits of
// either case elsewhere; braces are not accepted.
bool is_guid(std::string_view text) {
  if (text.size() != 36)
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-')
        return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// Aliases map to fixed identifiers and a literal identifier is lowercased, so the same scheme
// typed in any case lands on one key of the store. "SCHEME_CURRENT" depends on the store's
// contents, which is why it is resolved inside the update.
std::optional<std::string> scheme_guid(std::string_view text, const Json& power) {
  if (equals_ignoring_case(text, "SCHEME_CURRENT")) {
    return power.contains("activeScheme") && power["activeScheme"].is_string()
               ? power["activeScheme"].get<std::string>()
               : std::string(kBalanced);
  }
  if (equals_ignoring_case(text, "SCHEME_BALANCED"))
    return std::string(kBalanced);
  if (equals_ignoring_case(text, "SCHEME_MIN"))
    return "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c";
  if (equals_ignoring_case(text, "SCHEME_MAX"))
    return "a1841308-3541-4fab-bc81-f71556f20b4a";
  if (is_guid(text))
    return to_lower(text);
  return std::nullopt;
}

std::optional<std::string> subgroup_guid(std::string_view text) {
  if (equals_ignoring_case(text, "SUB_BATTERY"))
    return "e73a048d-bf27-4f12-9731-8b2076e8891f";
  if (is_guid(text))
    return to_lower(text);
  return std::nullopt;
}

// A missing member, or one that is not an object, becomes an empty object, so a damaged store is
// overwritten at that point rather than failing.
Json& member(Json& object, const std::string& name) {
  if (!object.contains(name) || !object[name].is_object())
    object[name] = Json::object();
  return object[name];
}

int change(const std::vector<std::string>& arguments, bool active_only) {
  std::optional<std::filesystem::path> folder = state_folder();
  if (!folder)
    return invalid_parameters();
  bool bad = false;
  zq::Status stored = update_store(*folder / "power.json", [&](Json& power) {
    // main has already checked the count, so arguments[1] to [4] exist for the value switches, and
    // arguments[1] exists for "/setactive".
    std::optional<std::string> scheme = scheme_guid(arguments[1], power);
    if (!scheme) {
      bad = true;
      return false;
    }
    if (!power.contains("activeScheme"))
      power["activeScheme"] = std::string(kBalanced);
    Json& schemes = member(power, "schemes");
    if (active_only) {
      power["activeScheme"] = *scheme;
      // The scheme's settings are copied as they stand now; values set later stay out of "applied"
      // until the next "/setactive". An unknown scheme gets an empty settings object here.
      power["applied"] = {{"scheme", *scheme}, {"settings", member(schemes, *scheme)}};
      return true;
    }
    std::optional<std::string> subgroup = subgroup_guid(arguments[2]);
    std::optional<std::uint32_t> value = parse_dword(arguments[4]);
    if (!subgroup || !is_guid(arguments[3]) || !value) {
      bad = true;
      return false;
    }
    Json& setting = member(member(member(schemes, *scheme), *subgroup), to_lower(arguments[3]));
    // E.g. "/setdcvalueindex SCHEME_CURRENT SUB_BATTERY <setting> 0x10" stores dc = 16 under the
    // active scheme, the subgroup's identifier and the lowercased setting.
    setting[is_switch(arguments[0], "setacvalueindex") ? "ac" : "dc"] = *value;
    return true;
  });
  // A parameter error is reported as such whatever the update's status, since `bad` is checked
  // first.
  if (bad)
    return invalid_parameters();
  if (!stored.ok()) {
    print_error("An unexpected error condition has occurred. Unable to perform operation.");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments = arguments_of(argc, argv);
  if (arguments.empty())
    return invalid_parameters();
  if (is_switch(arguments[0], "setacvalueindex") || is_switch(arguments[0], "setdcvalueindex")) {
    if (arguments.size() != 5)
      return invalid_parameters();
    return change(arguments, false);
  }
  if (is_switch(arguments[0], "setactive")) {
    if (arguments.size() != 2)
      return invalid_parameters();
    return change(arguments, true);
  }
  return invalid_parameters();
}
