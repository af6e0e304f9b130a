#include "lib/app_context.h"

#include <algorithm>
#include <cstdlib>

#include "lib/built_in.h"
#include "state/product.h"

namespace zq::lib {

namespace config_text {
extern const std::string_view application;
extern const std::string_view permissions;
extern const std::string_view capability;
}  // namespace config_text

namespace {

using nlohmann::json;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool is_numeric(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos)
      return parts;
    start = dot + 1;
  }
}

std::optional<std::uint64_t> version_number(std::string_view text) {
  if (!is_numeric(text) || (text.size() > 1 && text[0] == '0'))
    return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10)
      return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  for (std::string_view part : split_dots(text)) {
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char))
      return false;
    if (numeric_without_leading_zero && is_numeric(part) && part.size() > 1 && part[0] == '0')
      return false;
  }
  return true;
}

std::strong_ordering compare_identifier(std::string_view left, std::string_view right) {
  bool left_numeric = is_numeric(left);
  bool right_numeric = is_numeric(right);
  if (left_numeric && right_numeric) {
    // Without leading zeros the longer number is the larger one; no overflow for long digits.
    if (left.size() != right.size())
      return left.size() <=> right.size();
    return left.compare(right) <=> 0;
  }
  if (left_numeric != right_numeric)
    return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return left.compare(right) <=> 0;
}

// The configuration is part of the program: anything unreadable in it is a broken build.
[[noreturn]] void broken_constant() {
  std::abort();
}

json parse_config(std::string_view text) {
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object())
    broken_constant();
  return value;
}

const json& member(const json& object, std::string_view key) {
  if (!object.is_object())
    broken_constant();
  auto found = object.find(key);
  if (found == object.end())
    broken_constant();
  return *found;
}

std::string text_member(const json& object, std::string_view key) {
  const json& value = member(object, key);
  if (!value.is_string())
    broken_constant();
  return value.get<std::string>();
}

std::vector<std::string> texts_member(const json& object, std::string_view key) {
  const json& value = member(object, key);
  if (!value.is_array())
    broken_constant();
  std::vector<std::string> texts;
  for (const auto& item : value) {
    if (!item.is_string())
      broken_constant();
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

std::string dashed(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// Every command of a manifest gets an allow and a deny permission of its own.
std::vector<shell::Permission> command_permissions(const std::vector<std::string>& commands) {
  std::vector<shell::Permission> permissions;
  for (const auto& command : commands) {
    permissions.push_back(shell::Permission{"allow-" + dashed(command), {command}, {}});
    permissions.push_back(shell::Permission{"deny-" + dashed(command), {}, {command}});
  }
  return permissions;
}

std::vector<shell::Manifest> build_manifests(const json& config) {
  std::vector<shell::Manifest> manifests;
  shell::Manifest own;
  own.key = std::string(shell::app_manifest_key);
  own.permissions = command_permissions(texts_member(config, "pageCommands"));
  manifests.push_back(std::move(own));

  const json& shell_manifests = member(config, "shell");
  if (!shell_manifests.is_array())
    broken_constant();
  for (const auto& entry : shell_manifests) {
    shell::Manifest manifest;
    manifest.key = text_member(entry, "key");
    if (entry.contains("defaultSets")) {
      manifest.default_set = texts_member(entry, "defaultSets");
    } else {
      std::vector<std::string> granted = texts_member(entry, "defaultCommands");
      std::vector<std::string> commands = granted;
      for (auto& other : texts_member(entry, "otherCommands"))
        commands.push_back(other);
      manifest.permissions = command_permissions(commands);
      std::vector<std::string> default_set;
      for (const auto& command : granted)
        default_set.push_back("allow-" + dashed(command));
      manifest.default_set = std::move(default_set);
    }
    manifests.push_back(std::move(manifest));
  }
  return manifests;
}

shell::Capability build_capability(const json& config,
                                   std::optional<std::string>& player_pattern_error) {
  shell::Capability capability;
  capability.windows = texts_member(config, "windows");
  capability.webviews = texts_member(config, "webviews");
  const json& local = member(config, "local");
  const json& remote = member(config, "remotePlayerPage");
  if (!local.is_boolean() || !remote.is_boolean())
    broken_constant();
  capability.local = local.get<bool>();
  if (remote.get<bool>()) {
    // Checked here so that an unusable address leaves the remote context out (nothing remote
    // may call) instead of failing the whole context; the address is not a constant of ours.
    auto pattern = shell::url_pattern_from_constructor_string(built_in_player_url);
    if (pattern)
      capability.remote.push_back(std::string(built_in_player_url));
    else
      player_pattern_error = pattern.error();
  }
  capability.permissions = texts_member(config, "permissions");
  return capability;
}

// Our own mark: a rounded dark tile with a warm play triangle.
WindowIcon build_default_window_icon() {
  constexpr std::uint32_t size = 16;
  WindowIcon icon{size, size, std::vector<std::uint8_t>(size * size * 4, 0)};
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      double cx = x + 0.5;
      double cy = y + 0.5;
      // Corners of radius 3 stay transparent.
      double dx = std::max({3.0 - cx, cx - 13.0, 0.0});
      double dy = std::max({3.0 - cy, cy - 13.0, 0.0});
      if (dx * dx + dy * dy > 9.0)
        continue;
      // Triangle from (5, 4) and (5, 12) to (12, 8).
      bool play =
          cx >= 5.0 && cy >= 4.0 + (cx - 5.0) * 4.0 / 7.0 && cy <= 12.0 - (cx - 5.0) * 4.0 / 7.0;
      std::uint8_t* pixel = &icon.rgba[(y * size + x) * 4];
      const std::uint8_t tile[4] = {0x1f, 0x2a, 0x3a, 0xff};
      const std::uint8_t mark[4] = {0xf5, 0xa6, 0x23, 0xff};
      std::copy(play ? mark : tile, (play ? mark : tile) + 4, pixel);
    }
  }
  return icon;
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  Failure invalid{"invalid semantic version \"" + std::string(text) + "\""};
  SemanticVersion version;
  std::string_view rest = text;
  if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(version.build, false))
      return invalid;
    rest = rest.substr(0, plus);
  }
  if (std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, true))
      return invalid;
    rest = rest.substr(0, dash);
  }
  std::vector<std::string_view> core = split_dots(rest);
  if (core.size() != 3)
    return invalid;
  auto major = version_number(core[0]);
  auto minor = version_number(core[1]);
  auto patch = version_number(core[2]);
  if (!major || !minor || !patch)
    return invalid;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::string format_semantic_version(const SemanticVersion& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  if (!version.pre_release.empty())
    text += "-" + version.pre_release;
  if (!version.build.empty())
    text += "+" + version.build;
  return text;
}

std::strong_ordering compare_semantic_versions(const SemanticVersion& left,
                                               const SemanticVersion& right) {
  if (auto order = left.major <=> right.major; order != 0)
    return order;
  if (auto order = left.minor <=> right.minor; order != 0)
    return order;
  if (auto order = left.patch <=> right.patch; order != 0)
    return order;
  if (left.pre_release.empty() || right.pre_release.empty())
    return left.pre_release.empty() <=> right.pre_release.empty();
  std::vector<std::string_view> left_parts = split_dots(left.pre_release);
  std::vector<std::string_view> right_parts = split_dots(right.pre_release);
  for (std::size_t i = 0; i < left_parts.size() && i < right_parts.size(); ++i)
    if (auto order = compare_identifier(left_parts[i], right_parts[i]); order != 0)
      return order;
  return left_parts.size() <=> right_parts.size();
}

AppContext build_app_context() {
  json application = parse_config(config_text::application);
  json permissions = parse_config(config_text::permissions);
  json capability = parse_config(config_text::capability);

  AppContext context;
  AppConfig& config = context.config;
  config.product_name = std::string(state::product_name);
  config.version = std::string(state::product_version);
  config.identifier = std::string(state::product_identifier);
  const json& build = member(application, "build");
  auto dev_url = shell::parse_absolute_url(text_member(build, "developmentServer"));
  if (!dev_url)
    broken_constant();
  config.dev_url = std::move(dev_url).value();
  config.frontend_dist = text_member(build, "frontendDist");
  const json& bundle = member(application, "bundle");
  config.bundle_icons = texts_member(bundle, "icons");
  config.companion_programs = texts_member(bundle, "companionPrograms");
  const json& updater = member(member(application, "plugins"), "updater");
  config.plugins.emplace("updater",
                         json{{"endpoints", json::array({std::string(built_in_update_endpoint)})},
                              {"pubkey", std::string(built_in_update_pubkey)},
                              {"windows", member(updater, "windows")}});

  const json& package = member(application, "package");
  auto version = parse_semantic_version(config.version);
  if (!version)
    broken_constant();
  context.package =
      PackageInfo{config.product_name, std::move(version).value(), text_member(package, "authors"),
                  text_member(package, "description"), text_member(package, "packageName")};

  context.default_window_icon = build_default_window_icon();
  context.manifests = build_manifests(permissions);
  context.capability = build_capability(capability, context.player_pattern_error);
  auto resolved = shell::resolve_capability(context.manifests, context.capability);
  if (!resolved)
    broken_constant();
  context.acl = std::move(resolved).value();
  context.embedded_files = &shell::embedded_web_files();
  return context;
}

std::optional<nlohmann::json> plugin_config(const AppContext& context, std::string_view plugin) {
  auto found = context.config.plugins.find(plugin);
  if (found == context.config.plugins.end())
    return std::nullopt;
  return found->second;
}

}  // namespace zq::lib
