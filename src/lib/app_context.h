// The application context: what the program knows about itself, fixed at build time, built once
// by `build_app_context` on the context thread before the event loop starts and read-only after.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "shell/acl.h"
#include "shell/embedded_files.h"
#include "shell/url_pattern.h"
#include "shell/window.h"
#include "updater/semantic_version.h"

namespace zq::lib {

// The version parser lives with the update check, which compares the release manifest's version.
using updater::compare_semantic_versions;
using updater::format_semantic_version;
using updater::parse_semantic_version;
using updater::SemanticVersion;

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  shell::ParsedUrl dev_url;  // development builds only
  std::filesystem::path frontend_dist;
  std::vector<std::string> bundle_icons;
  std::vector<std::string> companion_programs;
  bool global_script_interface = true;
  bool freeze_prototype = false;
  std::optional<std::string> content_security_policy;  // none
  std::map<std::string, nlohmann::json, std::less<>> plugins;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

using WindowIcon = shell::WindowIcon;

struct AppContext {
  AppConfig config;
  PackageInfo package;
  WindowIcon default_window_icon;
  std::vector<shell::Manifest> manifests;
  shell::Capability capability;
  shell::ResolvedCapability acl;
  // Set when the built-in player page address makes no pattern: then no remote page may call
  // anything, and setup reports the address itself when it cannot open it.
  std::optional<std::string> player_pattern_error;
  const shell::EmbeddedTable* embedded_files = nullptr;
};

// A construction from constants; an unusable constant is an internal fault and aborts.
AppContext build_app_context();

// The plugin's configuration value, or nothing.
std::optional<nlohmann::json> plugin_config(const AppContext& context, std::string_view plugin);

}  // namespace zq::lib
