#include "updater/update_run.h"

#include <atomic>
#include <system_error>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/program_files.h"
#include "shell/http_client.h"
#include "state/paths.h"
#include "state/text.h"
#include "state/updater_state.h"
#include "updater/manifest_signature.h"
#include "updater/time_limit.h"
#include "updater/updater_availability.h"

namespace zq::updater {
namespace {

using nlohmann::json;

constexpr std::string_view installer_prefix = "zandrelquove-player-";

// Clears the run flag however the run ends.
struct RunningFlag {
  const UpdateGuards& guards;
  ~RunningFlag() { guards.update_running->store(false, std::memory_order_seq_cst); }
};

struct ReleaseSettings {
  std::string endpoint;
  std::string pubkey;
  std::string extra_authorities;
};

Result<ReleaseSettings> release_settings(shell::App& app) {
  auto availability = app.managed_state().get<UpdaterAvailability>();
  const json config = availability ? availability->plugin_config : json();
  if (!config.is_object())
    return Failure{"no plugins.updater config"};
  auto endpoints = config.find("endpoints");
  if (endpoints == config.end() || !endpoints->is_array() || endpoints->empty() ||
      !(*endpoints)[0].is_string()) {
    return Failure{"no updater endpoint configured"};
  }
  auto pubkey = config.find("pubkey");
  if (pubkey == config.end() || !pubkey->is_string())
    return Failure{"no updater pubkey configured"};
  return ReleaseSettings{(*endpoints)[0].get<std::string>(), pubkey->get<std::string>(),
                         availability->extra_authorities};
}

// One GET under a fresh time limit, whatever its status.
Result<std::string> fetch_with_timeout(const shell::HttpClient& client, const std::string& url,
                                       std::uint64_t size_cap, std::string_view timed_out_text) {
  const platform::Instant deadline = update_deadline();
  shell::HttpRequest request;
  request.url = url;
  request.follow_redirects = true;
  request.body_size_cap = size_cap;
  request.deadline = deadline;
  auto response = client.send(request);
  if (!response)
    return Failure{limit_passed(deadline) ? std::string(timed_out_text) : response.error()};
  // The status is not looked at: an error page fails the signature check that follows.
  return std::move(response).value().body;
}

// The manifest, fetched again, once its signature by the release key is proven.
Result<std::string> signed_manifest(const ReleaseSettings& settings) {
  auto client = shell::HttpClient::create(shell::HttpClientSettings{
      std::chrono::milliseconds(0), std::chrono::milliseconds(0), settings.extra_authorities});
  if (!client)
    return Failure{client.error()};
  auto manifest = fetch_with_timeout(*client.value(), settings.endpoint, shell::manifest_size_cap,
                                     "manifest fetch timed out");
  if (!manifest)
    return Failure{manifest.error()};
  auto signature =
      fetch_with_timeout(*client.value(), settings.endpoint + ".sig", shell::signature_size_cap,
                         "manifest signature fetch timed out");
  if (!signature)
    return Failure{signature.error()};
  if (Status verified = verify_manifest_signature(
          manifest.value(), state::decode_utf8_lossy(signature.value()), settings.pubkey);
      !verified) {
    return Failure{verified.error()};
  }
  return manifest;
}

// Where the download grows before it becomes the installer copy: a hidden sibling, so that the
// copy itself only ever holds a whole, checked installer.
std::filesystem::path download_path(const std::filesystem::path& installer) {
  return installer.parent_path() / ("." + installer.filename().string() + ".download");
}

bool is_poisoned(const std::string& version) {
  for (const std::string& poisoned : state::load_updater_state().poisoned_versions) {
    if (poisoned == version)
      return true;
  }
  return false;
}

struct PluginOffer {
  std::shared_ptr<const Updater> updater;
  std::optional<OfferedUpdate> update;
};

// The updater and what its check offers, under the check's time limit.
Result<PluginOffer> offer_of_plugin(shell::App& app) {
  auto updater = updater_handle(app);
  if (!updater)
    return Failure{updater.error()};
  auto offered = check_with_timeout(updater.value());
  if (!offered)
    return Failure{offered.error()};
  return PluginOffer{updater.value(), std::move(offered).value()};
}

}  // namespace

nlohmann::ordered_json update_status_json(const UpdateStatus& status) {
  using ordered = nlohmann::ordered_json;
  return ordered{{"kind", status.kind},
                 {"version", status.version ? ordered(*status.version) : ordered(nullptr)}};
}

std::string update_status_text(const UpdateStatus& status) {
  return "{\"kind\":" + json(status.kind).dump() +
         ",\"version\":" + (status.version ? json(*status.version).dump() : "null") + "}";
}

Result<std::shared_ptr<const Updater>> updater_handle(shell::App& app) {
  auto availability = app.managed_state().get<UpdaterAvailability>();
  if (!availability)
    return Failure{"updater unavailable: plugin not registered"};
  if (availability->error)
    return Failure{"updater unavailable: " + *availability->error};
  return build_updater(availability->plugin_config, app.package_version(),
                       availability->extra_authorities);
}

Result<std::optional<OfferedUpdate>> check_with_timeout(std::shared_ptr<const Updater> updater) {
  const platform::Instant deadline = update_deadline();
  auto offered = check_for_update(*updater, deadline);
  if (!offered && limit_passed(deadline))
    return Failure{"update check timed out"};
  return offered;
}

Result<std::filesystem::path> installer_path(std::string_view version) {
  auto folder = state::ensure_updates_dir();
  if (!folder)
    return Failure{folder.error()};
  return folder.value() /
         platform::program_file_name(std::string(installer_prefix) + std::string(version));
}

std::string io_error_text(const std::string& failure) {
  return failure;
}

std::string install_error_text(const std::string& failure) {
  return failure;
}

Result<UpdateStatus> run_self_update(shell::App& app, const UpdateGuards& guards) {
  // 1. One run at a time.
  bool expected = false;
  if (!guards.update_running->compare_exchange_strong(expected, true, std::memory_order_seq_cst)) {
    return UpdateStatus{"busy", std::nullopt};
  }
  RunningFlag running{guards};

  // 2.-3. The plugin's offer.
  auto offered = offer_of_plugin(app);
  if (!offered)
    return Failure{offered.error()};
  if (!offered.value().update)
    return UpdateStatus{"up-to-date", std::nullopt};
  const std::shared_ptr<const Updater> updater = offered.value().updater;
  const OfferedUpdate update = *offered.value().update;

  // 4. The configuration the run reads itself.
  auto settings = release_settings(app);
  if (!settings)
    return Failure{settings.error()};

  // 5. The manifest, fetched again, against the release key; the run acts only on what that
  // proves, so the manifest of the check must be the very one that was signed.
  if (settings.value().endpoint.starts_with("https://")) {
    auto manifest = signed_manifest(settings.value());
    if (!manifest)
      return Failure{manifest.error()};
    if (manifest.value() != update.manifest)
      return Failure{"the release manifest of the update check is not the signed one"};
  }

  // 6. A version that failed before is never installed again.
  if (is_poisoned(update.version))
    return UpdateStatus{"up-to-date", std::nullopt};

  // 7.-8. The installer, streamed to disk beside the copy it becomes.
  auto path = installer_path(update.version);
  if (!path)
    return Failure{path.error()};
  const std::filesystem::path download = download_path(path.value());
  const platform::Instant deadline = update_deadline();
  if (Status downloaded = download_update(*updater, update, download, deadline); !downloaded)
    return Failure{limit_passed(deadline) ? "update download timed out" : downloaded.error()};

  // 9. The copy kept for a later roll-back, replaced whole or not at all.
  if (Status kept = platform::replace_file(download, path.value()); !kept) {
    std::error_code ignored;
    std::filesystem::remove(download, ignored);
    return Failure{io_error_text(kept.error())};
  }
  // The roll-back starts this very file, long after this run.
  if (Status startable = platform::make_startable(path.value()); !startable)
    return Failure{io_error_text(startable.error())};

  // 10. What the next start judges.
  state::UpdaterState state = state::load_updater_state();
  state.pending_version = update.version;
  state.last_result = "installing";
  state.post_update_attempts = 0;
  state.rolled_back = false;
  if (Status saved = state::save_updater_state(state); !saved)
    return Failure{saved.error()};

  // 11. From here the supervisor and the screen holder leave the installer alone.
  state::write_updating_sentinel(update.version);

  // 12. Only returns when the installer could not be handed over.
  Status installed = install_update(*updater, update, path.value());

  // 13. Nothing is pending after all.
  std::error_code ignored;
  std::filesystem::remove(path.value(), ignored);
  state::UpdaterState after = state::load_updater_state();
  after.pending_version.reset();
  after.last_result = "error";
  (void)state::save_updater_state(after);
  state::clear_updating_sentinel();
  return Failure{install_error_text(installed.error())};
}

Result<nlohmann::ordered_json> check_update_task(shell::App& app) {
  using ordered = nlohmann::ordered_json;
  std::string current_version = app.package_version();
  auto offered = offer_of_plugin(app);
  if (!offered)
    return Failure{offered.error()};
  const auto& update = offered.value().update;
  return ordered{{"available", update.has_value()},
                 {"currentVersion", current_version},
                 {"availableVersion", update ? ordered(update->version) : ordered(nullptr)}};
}

}  // namespace zq::updater
