/*
 * Builds the application context from three JSON texts compiled into the program, the product
 * constants and the built-in settings. Each text is parsed once, and every member read checks its
 * type and aborts on anything missing or mistyped. The built-in player address is the only value
 * whose failure is kept, in player_pattern_error, instead of aborting. The manifests and the
 * capability are built first and then resolved into the ACL, which must also succeed.
 */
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

// The configuration is part of the program: anything unreadable in it is a broken build.
[[noreturn]] void broken_constant() {
  std::abort();
}

json parse_config(std::string_view text) {
  // Parsed with exceptions off: bad JSON gives a discarded value instead of throwing, and that
  // value is turned into an abort.
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object())
    broken_constant();
  return value;
}

// Returns a reference into object, valid for as long as the parsed JSON lives.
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
  // Permission names use dashes: "report_alive" becomes "report-alive".
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// Every command of a manifest gets an allow and a deny permission of its own.
std::vector<shell::Permission> command_permissions(const std::vector<std::string>& commands) {
  std::vector<shell::Permission> permissions;
  for (const auto& command : commands) {
    // For "close_app" this gives "allow-close-app", allowing only close_app, and "deny-close-app",
    // denying only it.
    permissions.push_back(shell::Permission{"allow-" + dashed(command), {command}, {}});
    permissions.push_back(shell::Permission{"deny-" + dashed(command), {}, {command}});
  }
  return permissions;
}

std::vector<shell::Manifest> build_manifests(const json& config) {
  std::vector<shell::Manifest> manifests;
  // The program's own manifest comes first and gets permissions but no default set.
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
    // An entry with defaultSets takes them as given and gets no permissions of its own. Otherwise
    // both command lists make the permissions and only the default ones enter the set: default
    // ["a_b"] and other ["c"] give four permissions and the set ["allow-a-b"].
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
      // RGBA, four bytes a pixel, row after row: pixel (x, y) starts at byte (y * 16 + x) * 4.
      std::uint8_t* pixel = &icon.rgba[(y * size + x) * 4];
      const std::uint8_t tile[4] = {0x1f, 0x2a, 0x3a, 0xff};
      const std::uint8_t mark[4] = {0xf5, 0xa6, 0x23, 0xff};
      std::copy(play ? mark : tile, (play ? mark : tile) + 4, pixel);
    }
  }
  return icon;
}

}  // namespace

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
  // The endpoint and key come from the built-in settings; only the updater's windows member is
  // read from the JSON.
  config.plugins.emplace("updater",
                         json{{"endpoints", json::array({std::string(built_in_update_endpoint)})},
                              {"pubkey", std::string(built_in_update_pubkey)},
                              {"windows", member(updater, "windows")}});

  const json& package = member(application, "package");
  // The product version must parse as a semantic version; one that does not is a build fault.
  auto version = parse_semantic_version(config.version);
  if (!version)
    broken_constant();
  context.package =
      PackageInfo{config.product_name, std::move(version).value(), text_member(package, "authors"),
                  text_member(package, "description"), text_member(package, "packageName")};

  context.default_window_icon = build_default_window_icon();
  context.manifests = build_manifests(permissions);
  context.capability = build_capability(capability, context.player_pattern_error);
  // Needs the finished manifests and capability; a failure here is a build fault too.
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
  // Returns a copy of the value, so the caller keeps it independently of the context.
  return found->second;
}

}  // namespace zq::lib
