/*
 * Turns failed loads of the player page into offline episodes kept in the shared page-watch
 * record. The navigation handler opens an episode on the first failure, counts the later ones and
 * ends the episode on the next successful web load. Each failure shows the offline page, rendered
 * with the failure count and a network or service variant. The first two failures also start retry
 * threads, while a ticker thread posts liveness writes for as long as an episode lasts.
 */
#include "page/offline.h"

#include <nlohmann/json.hpp>

#include "page/helper_thread.h"
#include "page/offline_page.h"
#include "page/page_requests.h"
#include "page/page_watch_state.h"
#include "page/process_failure.h"
#include "state/liveness.h"
#include "state/log_file.h"
#include "state/recovery.h"

namespace zq::page {
namespace {

struct VariantTexts {
  std::string_view label;
  std::string_view until;
  std::string_view footer;
};

VariantTexts texts_of(OfflineVariant variant) {
  if (variant == OfflineVariant::service) {
    return {"Waiting for the service", "the service answers",
            "This computer is online. Nothing needs to be done here."};
  }
  return {"Waiting for the network", "the connection does",
          "If this stays on screen, check that this computer is connected to the internet."};
}

void replace_all(std::string& text, std::string_view placeholder, std::string_view replacement) {
  // The search resumes after the inserted text, so a replacement that contains the placeholder is
  // not expanded again: replacing "__X__" by "a__X__" in "__X__" gives "a__X__" once.
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + replacement.size())) {
    text.replace(at, placeholder.size(), replacement);
  }
}

// The address as a script string literal that can never end the script element early.
std::string script_string_literal(std::string_view address) {
  std::string literal;
  try {
    // dump quotes and escapes the string and throws on invalid UTF-8, which falls back to an empty
    // literal.
    literal = nlohmann::json(std::string(address)).dump();
  } catch (const nlohmann::json::exception&) {
    literal = "\"\"";  // not valid UTF-8
  }
  // Escaping every "<" keeps a "</script>" inside the address from closing the script element.
  replace_all(literal, "<", "\\u003c");
  return literal;
}

bool http_status_is_bad(const shell::NavigationCompleted& completed) {
  return completed.http_status && *completed.http_status >= 400;
}

bool is_web_address(std::string_view address) {
  // A prefix test, so both http and https pass; a shorter address yields a shorter substring and
  // fails.
  return address.substr(0, 4) == "http";
}

}  // namespace

FailureLabel failure_label(const shell::NavigationCompleted& completed) {
  // An unanswered load is checked first; only an HTTP status of 400 or more picks the service
  // variant, and every other case keeps the network one.
  if (completed.unanswered)
    return {"the player page did not answer"};
  if (http_status_is_bad(completed)) {
    return {"HTTP " + std::to_string(*completed.http_status), OfflineVariant::service};
  }
  namespace web_error = shell::web_error;
  switch (completed.web_error_status) {
    case web_error::unknown:
      return {"unknown network error"};
    case web_error::certificate_common_name_incorrect:
    case web_error::certificate_expired:
    case web_error::client_certificate_contains_errors:
    case web_error::certificate_revoked:
    case web_error::certificate_is_invalid:
      return {"certificate problem"};
    case web_error::server_unreachable:
      return {"server unreachable"};
    case web_error::timeout:
      return {"timed out"};
    case web_error::connection_aborted:
    case web_error::connection_reset:
    case web_error::disconnected:
      return {"connection lost"};
    case web_error::cannot_connect:
      return {"cannot connect"};
    case web_error::host_name_not_resolved:
      return {"host name not resolved"};
    default:
      return {"error " + std::to_string(completed.web_error_status)};
  }
}

std::string render_offline_page_for(std::string_view address, std::uint32_t failures,
                                    OfflineVariant variant) {
  std::string page(offline_page_template);
  // The failure count goes in as a bare number, which the page's script uses to lengthen its probe
  // wait.
  replace_all(page, "__TARGET__", script_string_literal(address));
  replace_all(page, "__FAILURES__", std::to_string(failures));
  const VariantTexts texts = texts_of(variant);
  replace_all(page, "__LABEL__", texts.label);
  replace_all(page, "__UNTIL__", texts.until);
  replace_all(page, "__FOOTER__", texts.footer);
  return page;
}

std::string render_offline_page(std::uint32_t failures, OfflineVariant variant) {
  return render_offline_page_for(player_url(), failures, variant);
}

void install_page_watch(const MainWindow& window, shell::WebView& webview) {
  Status navigation = webview.add_navigation_completed(
      [window](shell::WebView& sender, const shell::NavigationCompleted& completed) {
        on_navigation_completed(window, sender, completed);
      });
  // Without the navigation handler nothing else is registered; the other two registrations fail
  // independently and are only logged.
  if (!navigation) {
    state::kiosk_log("could not watch the player page: " + navigation.error());
    return;
  }
  Status process = webview.add_process_failed(
      [window](shell::WebView& sender, const shell::ProcessFailed& failure) {
        on_process_failed(window, sender, failure);
      });
  if (!process)
    state::kiosk_log("could not watch the player page: " + process.error());
  if (Status requests = watch_page_requests(window, webview); !requests)
    state::kiosk_log("could not watch the player page: " + requests.error());
}

void on_navigation_completed(const MainWindow& window, shell::WebView& sender,
                             const shell::NavigationCompleted& completed) {
  // Judged by the address that was being loaded: the view's current one is still the page shown
  // before a load that failed early. The offline page itself, shown from a string, and every
  // other non-web address never count.
  if (!is_web_address(completed.address))
    return;

  const bool bad = http_status_is_bad(completed);
  // A completed load with an HTTP error status counts as a failure, not a success.
  if (completed.is_success && !bad) {
    std::optional<platform::Instant> offline_since;
    {
      auto page_watch = lock_page_watch();
      // The episode is cleared under the lock and logged after it is released, since nothing may
      // be logged while the record is held.
      offline_since = std::exchange(page_watch->offline_since, std::nullopt);
    }
    if (offline_since) {
      auto offline_for = std::chrono::duration_cast<std::chrono::seconds>(
          platform::monotonic_now() - *offline_since);
      state::kiosk_log("the player page loaded again after " +
                       std::to_string(std::max<std::int64_t>(0, offline_for.count())) +
                       " s offline");
    }
    return;
  }
  // A cancelled navigation neither opens nor extends an episode, and no offline page is shown for
  // it.
  if (completed.web_error_status == shell::web_error::operation_canceled)
    return;

  std::uint32_t failures = 0;
  bool new_episode = false;
  {
    auto page_watch = lock_page_watch();
    // The first failure stamps the episode and sets the count to 1; later failures add to it
    // without wrapping past UINT32_MAX.
    if (!page_watch->offline_since) {
      page_watch->offline_since = platform::monotonic_now();
      page_watch->load_failures = 1;
      new_episode = true;
    } else {
      page_watch->load_failures = saturating_increment(page_watch->load_failures);
    }
    failures = page_watch->load_failures;
  }
  // Logging, recovery counting and the liveness write happen once per episode, after the lock is
  // released.
  if (new_episode) {
    state::kiosk_log("the player page did not load (" + failure_label(completed).text +
                     ") - showing the offline page");
    state::count_recovery();
    state::write_liveness();
  }

  (void)sender.navigate_to_string(
      render_offline_page(failures, bad ? OfflineVariant::service : OfflineVariant::network));

  // Only failures 1 and 2 get a quick retry. From the third on, the offline page's script does the
  // probing: 3 failures wait 10 s, 5 wait 40 s, and the wait is capped at 60 s.
  if (failures == 1 || failures == 2) {
    const platform::Duration delay =
        failures == 1 ? std::chrono::milliseconds(1500) : std::chrono::milliseconds(4000);
    start_helper_thread([window, delay] { retry_after_offline(window, delay); });
  }
}

void retry_after_offline(MainWindow window, platform::Duration delay) {
  platform::sleep_for(delay);
  // The lock is a temporary released at the end of this statement, so the navigation runs
  // unlocked; a load that succeeded in the meantime cancels the retry.
  bool still_offline = lock_page_watch()->offline_since.has_value();
  if (still_offline)
    navigate_to_player(window);
}

void offline_tick(shell::App& app) {
  platform::sleep_for(offline_tick_interval);
  bool offline = lock_page_watch()->offline_since.has_value();
  if (offline)
    (void)app.post_to_event_loop([] { state::write_liveness(); });
}

void offline_ticker(shell::App& app) {
  for (;;)
    offline_tick(app);
}

}  // namespace zq::page
