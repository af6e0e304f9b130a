// The shell's update plugin: the updater built from the plugin configuration and the running
// version, its check of the release manifest, the download of the offered installer with its
// signature check, and the hand-over to the installer that ends the player. Called by the
// update run and the update check on the asynchronous runtime; an updater is read-only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/result.h"
#include "shell/http_client.h"
#include "updater/semantic_version.h"

namespace zq::updater {

// The manifest's entry for this platform under `platforms`.
extern const std::string_view update_platform_key;

struct OfferedUpdate {
  std::string version;
  std::string download_url;
  std::string signature;  // base64 of the installer's minisign signature file
  std::string manifest;   // the manifest's bytes exactly as they came
};

struct Updater {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::vector<std::string> installer_arguments;  // from `windows` → `installMode`
  SemanticVersion current_version;
  std::shared_ptr<shell::HttpClient> client;
};

// From the plugin's configuration entry and the running package version; its client has no
// time limit of its own (each operation takes a deadline) and trusts the extra authorities
// beside the system's store.
Result<std::shared_ptr<const Updater>> build_updater(const nlohmann::json& config,
                                                     std::string_view current_version,
                                                     std::string_view extra_authorities = {});

// The arguments an installer gets in an install mode: "quiet" runs it without any window ("/S").
Result<std::vector<std::string>> installer_arguments_for(std::string_view install_mode);

// What a manifest offers against the running version: nothing unless its version is greater.
Result<std::optional<OfferedUpdate>> offered_update_in(std::string_view manifest,
                                                       const SemanticVersion& current_version);

// The endpoints in order; the first that answers with a manifest decides. Every request ends
// at the deadline.
Result<std::optional<OfferedUpdate>> check_for_update(const Updater& updater,
                                                      platform::Instant deadline);
// Streams the installer into `file` (created or emptied), checking it against the manifest's
// signature with the release key as it arrives, and flushes it to disk; on any failure the file
// is gone. The transfer ends at the deadline.
Status download_update(const Updater& updater, const OfferedUpdate& update,
                       const std::filesystem::path& file, platform::Instant deadline);
// Starts the installer from a copy of its own in a fresh private folder and ends the process
// with 0; returns only with an error when no such copy could be made.
Status install_update(const Updater& updater, const OfferedUpdate& update,
                      const std::filesystem::path& installer);

}  // namespace zq::updater
