/*
 * Checks for, downloads and starts updates. `build_updater` turns the configuration into an
 * immutable `Updater` holding endpoints, the release key text, installer arguments, the parsed
 * running version and an HTTP client with no timeouts of its own. `check_for_update` tries the
 * endpoints in order until one returns a manifest, and `offered_update_in` reads that manifest for
 * a newer version and this platform's entry. `download_update` streams the installer to a file
 * while hashing it, then checks its minisign signature against the release key and deletes the
 * file on any failure. `install_update` copies the file into a private temporary folder, starts it
 * and ends this process.
 */
#include "updater/update_plugin.h"

#include <filesystem>
#include <system_error>

#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/private_folder.h"
#include "platform/program_files.h"
#include "platform/terminate.h"
#include "updater/manifest_signature.h"
#include "updater/minisign.h"

namespace zq::updater {

#if defined(__aarch64__)
// This is the key looked up under "platforms" in the manifest, chosen at compile time by processor
// architecture.
const std::string_view update_platform_key = "linux-aarch64";
#else
const std::string_view update_platform_key = "linux-x86_64";
#endif

namespace {

using nlohmann::json;

// Builds "<code> <reason>" for error texts: 404 gives "404 Not Found", and 418 gives "418 <unknown
// status code>".
std::string status_text(long status) {
  static const std::pair<long, const char*> reasons[] = {
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {304, "Not Modified"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {408, "Request Timeout"},
      {410, "Gone"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  for (const auto& [code, reason] : reasons) {
    if (code == status)
      return std::to_string(status) + " " + reason;
  }
  return std::to_string(status) + " <unknown status code>";
}

// A transport failure passes its text through unchanged, and any status outside 200–299 fails with
// its reason. A 2xx body, capped at `manifest_size_cap`, goes to `offered_update_in`, which may
// answer that there is no update.
Result<std::optional<OfferedUpdate>> fetch_manifest(const Updater& updater,
                                                    const std::string& endpoint,
                                                    platform::Instant deadline) {
  shell::HttpRequest request;
  request.url = endpoint;
  request.headers = {{"Accept", "application/json"}};
  request.follow_redirects = true;
  request.body_size_cap = shell::manifest_size_cap;
  request.deadline = deadline;
  auto response = updater.client->send(request);
  if (!response)
    return Failure{response.error()};
  if (response.value().status < 200 || response.value().status > 299) {
    return Failure{"the release manifest request failed with status: " +
                   status_text(response.value().status)};
  }
  return offered_update_in(response.value().body, updater.current_version);
}

// The installer's signature as the manifest gives it, and the release key.
struct InstallerCheck {
  MinisignPublicKey key;
  MinisignSignature signature;
};

// The manifest's signature text is base64 of a whole minisign signature file, so it is decoded
// here and then parsed. Every failure's text is returned unchanged, and `download_into` adds its
// prefix.
Result<InstallerCheck> installer_check(const Updater& updater, const OfferedUpdate& update) {
  auto key = decode_release_key(updater.pubkey);
  if (!key)
    return Failure{key.error()};
  auto decoded = decode_base64(update.signature);
  if (!decoded)
    return Failure{decoded.error()};
  auto signature = parse_minisign_signature(decoded.value());
  if (!signature)
    return Failure{signature.error()};
  return InstallerCheck{key.value(), std::move(signature).value()};
}

// The download streamed to its file; whatever goes wrong, no partial file stays behind.
Status download_into(const Updater& updater, const OfferedUpdate& update,
                     const std::filesystem::path& file, platform::Instant deadline) {
  // An existing file at the path is emptied first, so earlier bytes never precede the new
  // download.
  auto output = platform::create_or_truncate(file);
  if (!output)
    return Failure{output.error()};
  MinisignHasher hasher;
  shell::HttpRequest request;
  request.url = update.download_url;
  request.headers = {{"Accept", "application/octet-stream"}};
  request.follow_redirects = true;
  request.body_size_cap = shell::installer_size_cap;
  // An error page is judged by its head: nothing of it reaches the file.
  request.body_only_on_success = true;
  request.deadline = deadline;
  // Each piece the client delivers is hashed before it is written, so the digest checked later
  // covers the body without reading the file again.
  request.body_sink = [&](std::string_view piece) {
    hasher.add(piece);
    return platform::write_all(output.value(), piece);
  };
  auto response = updater.client->send(request);
  if (!response)
    return Failure{response.error()};
  if (response.value().status < 200 || response.value().status > 299) {
    return Failure{"Download request failed with status: " + status_text(response.value().status)};
  }
  // The installer is code that will run: it must carry the release key's signature.
  const std::string mismatch_prefix = "the installer's signature does not match: ";
  // The signature is checked only after the whole body has arrived with a 2xx status. The
  // BLAKE2b-512 digest of all the pieces is checked as a pre-hashed signature.
  auto check = installer_check(updater, update);
  if (!check)
    return Failure{mismatch_prefix + check.error()};
  if (Status verified =
          verify_minisign_digest(check.value().key, check.value().signature, hasher.finish());
      !verified) {
    return Failure{mismatch_prefix + verified.error()};
  }
  // Only a verified file is flushed; a failed flush fails the step, and `download_update` then
  // removes the file.
  return platform::flush_to_disk(output.value());
}

}  // namespace

// "quiet" gives "/S" and "basicUi" gives no arguments; any other mode is an error naming it.
Result<std::vector<std::string>> installer_arguments_for(std::string_view install_mode) {
  if (install_mode == "quiet")
    return std::vector<std::string>{"/S"};
  if (install_mode == "basicUi")
    return std::vector<std::string>{};
  return Failure{"unknown updater install mode " + std::string(install_mode)};
}

// Needs "endpoints" as a non-empty array of strings (order kept) and "pubkey" as a string, while
// "windows.installMode" is optional and defaults to "basicUi". Any bad field or an unparsable
// running version fails the whole build. The result is shared as const, so it is not changed after
// this point.
Result<std::shared_ptr<const Updater>> build_updater(const json& config,
                                                     std::string_view current_version,
                                                     std::string_view extra_authorities) {
  if (!config.is_object())
    return Failure{"the updater has no configuration"};
  auto updater = std::make_shared<Updater>();
  auto endpoints = config.find("endpoints");
  if (endpoints == config.end() || !endpoints->is_array() || endpoints->empty())
    return Failure{"the updater configuration has no endpoints"};
  for (const auto& endpoint : *endpoints) {
    if (!endpoint.is_string())
      return Failure{"an updater endpoint is not a string"};
    updater->endpoints.push_back(endpoint.get<std::string>());
  }
  auto pubkey = config.find("pubkey");
  if (pubkey == config.end() || !pubkey->is_string())
    return Failure{"the updater configuration has no pubkey"};
  updater->pubkey = pubkey->get<std::string>();
  std::string install_mode = "basicUi";
  if (auto windows = config.find("windows"); windows != config.end() && windows->is_object()) {
    if (auto mode = windows->find("installMode"); mode != windows->end() && mode->is_string())
      install_mode = mode->get<std::string>();
  }
  auto arguments = installer_arguments_for(install_mode);
  if (!arguments)
    return Failure{arguments.error()};
  updater->installer_arguments = std::move(arguments).value();
  auto version = parse_semantic_version(current_version);
  if (!version)
    return Failure{version.error()};
  updater->current_version = std::move(version).value();
  // No limit of its own: each operation ends at the deadline its caller gives.
  auto client = shell::HttpClient::create(shell::HttpClientSettings{
      std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::string(extra_authorities)});
  if (!client)
    return Failure{client.error()};
  updater->client = std::move(client).value();
  return std::shared_ptr<const Updater>(std::move(updater));
}

// JSON is parsed without exceptions, so malformed text shows up as discarded. A manifest version
// equal to or older than the current one gives success with no update, and then "platforms" is not
// inspected at all. A newer one needs string "url" and "signature" in this platform's entry, and
// the offer keeps the original version text and a copy of the whole manifest.
Result<std::optional<OfferedUpdate>> offered_update_in(std::string_view manifest,
                                                       const SemanticVersion& current_version) {
  json document = json::parse(manifest, nullptr, false);
  if (document.is_discarded() || !document.is_object())
    return Failure{"the release manifest is not a JSON object"};
  auto version_text = document.find("version");
  if (version_text == document.end() || !version_text->is_string())
    return Failure{"the release manifest has no version"};
  auto version = parse_semantic_version(version_text->get<std::string>());
  if (!version)
    return Failure{"the release manifest's version: " + version.error()};
  if (compare_semantic_versions(version.value(), current_version) <= 0)
    return std::optional<OfferedUpdate>();
  auto platforms = document.find("platforms");
  if (platforms == document.end() || !platforms->is_object())
    return Failure{"the release manifest has no platforms"};
  auto entry = platforms->find(update_platform_key);
  if (entry == platforms->end() || !entry->is_object())
    return Failure{"the release manifest has no entry for " + std::string(update_platform_key)};
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || signature == entry->end() ||
      !signature->is_string()) {
    return Failure{"the release manifest's entry for " + std::string(update_platform_key) +
                   " needs a url and a signature"};
  }
  return std::optional<OfferedUpdate>(
      OfferedUpdate{version_text->get<std::string>(), url->get<std::string>(),
                    signature->get<std::string>(), std::string(manifest)});
}

// All endpoints share one deadline. The first success, including "no update", ends the loop;
// otherwise the last failure is returned, or the preset text when the list is empty.
Result<std::optional<OfferedUpdate>> check_for_update(const Updater& updater,
                                                      platform::Instant deadline) {
  Failure last{"the updater has no endpoints"};
  for (const std::string& endpoint : updater.endpoints) {
    auto offered = fetch_manifest(updater, endpoint, deadline);
    if (offered)
      return offered;
    last = Failure{offered.error()};
  }
  return last;
}

// On any failure the file is removed, with errors ignored, so the caller never finds a partial or
// unverified installer at that path.
Status download_update(const Updater& updater, const OfferedUpdate& update,
                       const std::filesystem::path& file, platform::Instant deadline) {
  Status downloaded = download_into(updater, update, file, deadline);
  if (!downloaded) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }
  return downloaded;
}

Status install_update(const Updater& updater, const OfferedUpdate& update,
                      const std::filesystem::path& installer) {
  // A copy of its own outside the `updates` folder, which the installer may clean up, in a
  // folder that nobody else can have prepared or can change before the installer starts.
  auto folder =
      platform::create_private_folder(platform::temp_dir(), "zandrelquove-player-update-");
  if (!folder)
    return Failure{folder.error()};
  std::filesystem::path program =
      folder.value() / platform::program_file_name("zandrelquove-player-" + update.version);
  std::error_code error;
  std::filesystem::copy_file(installer, program, error);
  // Only a successful copy is made startable. Either failure deletes the whole private folder with
  // its contents.
  Status copied = error ? Status(Failure{error.message()}) : platform::make_startable(program);
  if (!copied) {
    std::error_code ignored;
    std::filesystem::remove_all(folder.value(), ignored);
    return copied;
  }
  platform::ProgramStart start;
  start.program = program;
  start.arguments = updater.installer_arguments;
  start.handles = platform::StandardHandles::none;
  start.own_process_group = true;
  // Whether it started is not looked at: the supervisor brings the player back either way,
  // and the next start judges the pending version.
  (void)platform::start_program(start);
  // The process ends here with code 0, whether or not the installer started.
  platform::terminate_current_process(0);
}

}  // namespace zq::updater
