#include "lib/setup.h"

#include <memory>

#include "channel/channel.h"
#include "kiosk/desktop_hosts.h"
#include "kiosk/focus_lost.h"
#include "kiosk/lock_down.h"
#include "kiosk/window_guard.h"
#include "lib/built_in.h"
#include "lib/desktop_settings.h"
#include "lib/supervision_task.h"
#include "page/helper_thread.h"
#include "page/main_window.h"
#include "page/offline.h"
#include "platform/process.h"
#include "shell/http_client.h"
#include "shell/url_pattern.h"
#include "state/atomic_file.h"
#include "state/clock.h"
#include "state/log_file.h"
#include "state/paths.h"
#include "state/player_info.h"
#include "state/product.h"
#include "updater/post_update.h"
#include "updater/update_guards.h"
#include "updater/updater_availability.h"

namespace zq::lib {
namespace {

constexpr const char* main_label = "main";

void record_running_player() {
  auto folder = state::ensure_watchdog_dir();
  if (!folder)
    return;
  auto exe = platform::current_executable_path();
  if (!exe)
    return;
  // A failed write leaves the supervisor with the older record; nothing to tell anyone.
  (void)state::write_atomic(
      folder.value() / "player.json",
      player_json_text(exe.value(), platform::current_process_id(), state::now_ms()));
}

}  // namespace

shell::WindowSettings main_window_settings(const std::string& address) {
  shell::WindowSettings settings;
  settings.label = main_label;
  settings.address = address;
  settings.title = std::string(state::product_name);
  settings.fullscreen = true;
  settings.resizable = false;
  settings.decorations = false;
  settings.always_on_top = true;
  settings.always_on_bottom = false;
  settings.skip_taskbar = true;
  settings.browser_arguments = std::string(player_browser_arguments);
  return settings;
}

std::string player_json_text(const std::filesystem::path& exe_path, std::uint32_t pid,
                             std::uint64_t started_at) {
  return state::serialize_player_info(state::player_info_for(exe_path, pid, started_at));
}

std::string invalid_player_url_text(std::string_view address) {
  return "invalid ZANDRELQUOVE_PLAYER_URL: " + std::string(address);
}

Status setup_player(shell::Application& app) {
  // 1. The running player, for the supervisor.
  record_running_player();

  // 2. Re-arm supervision.
  clear_closed_flag();

  // 3. The update plugin, and whether it could be added.
  auto availability = std::make_shared<updater::UpdaterAvailability>();
  if (Status added = app.add_plugin("updater"); !added)
    availability->error = added.error();
  if (auto entry = app.config().plugins.find("updater"); entry != app.config().plugins.end())
    availability->plugin_config = entry->second;
  availability->extra_authorities = std::string(built_in_extra_authorities);
  app.managed_state().manage(availability);

  // 4.-6. The guards, the last update's verdict, then the guards under management.
  auto guards = std::make_shared<updater::UpdateGuards>();
  updater::judge_pending_update(app, *guards);
  app.managed_state().manage(guards);

  // 7. Start at logon; a failure changes nothing for this run.
  (void)app.enable_autostart();

  // 8. Supervision, at every start when the supervisor lies beside the player.
  if (auto watchdog = find_watchdog_exe())
    register_watchdog_task(*watchdog);

  // 9. Desktop settings, each tool run to its end.
  apply_desktop_settings();

  // 10. The built-in address.
  auto parsed = shell::parse_absolute_url(built_in_player_url);
  if (!parsed)
    return Failure{invalid_player_url_text(built_in_player_url)};

  // 11. The window.
  if (Status created = app.create_window(main_window_settings(parsed.value().text)); !created) {
    return created;
  }

  // 12. The address as built in, not the parser's form.
  page::set_player_url(std::string(built_in_player_url));

  // 13. The page watch, from the event loop.
  Status posted = app.run_on_webview(main_label, [&app](shell::WebView& view) {
    page::install_page_watch(page::MainWindow{&app}, view);
  });
  if (!posted)
    state::kiosk_log("could not watch the player page: " + posted.error());

  // 14. The offline ticker.
  page::start_helper_thread([&app] { page::offline_ticker(app); });

  // 15. The dashboard channel's client.
  shell::HttpClientSettings client_settings;
  client_settings.extra_authorities = std::string(built_in_extra_authorities);
  auto client = shell::HttpClient::create(client_settings);
  if (!client) {
    state::kiosk_log("shell channel: no HTTP client (" + client.error() + ")");
  } else {
    // The application's runtime lives as long as the process; it refuses work only while the
    // program is ending, when a channel no longer matters.
    (void)channel::spawn_channel(app, client.value());
  }

  // 16. The window-event guard; a guard that cannot be installed changes nothing else.
  auto [focus_sender, focus_receiver] = kiosk::make_focus_lost_channel();
  (void)app.set_window_event_handler(
      main_label,
      kiosk::guard_window_event(app, main_label,
                                std::make_shared<kiosk::FocusLostSender>(std::move(focus_sender))));

  // 17. Without a native handle the kiosk steps are left out (and the receiving end dropped).
  auto handle = app.native_window_handle(main_label);
  if (!handle)
    return {};

  // 18.-21. Kiosk lock-down; a kiosk thread that cannot start is missing for this run.
  kiosk::disable_screen_saver();
  kiosk::hide_taskbar_unless_closed();
  (void)kiosk::start_kiosk_hold(app, *handle, std::move(focus_receiver));
  (void)kiosk::start_kiosk_escape(app, built_in_close_question_timeout);
  return {};
}

}  // namespace zq::lib
