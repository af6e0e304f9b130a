/*
 * Maps a space-separated string of browser switches onto the engine's settings. The autoplay
 * switch and the throttling switches set flags. Every other switch, and every feature named in
 * --disable-features other than the wake-up throttling one, is recorded in without_meaning.
 */
#include "shell/browser_arguments.h"

namespace zq::shell {
namespace {

// Empty pieces are dropped, so repeated or trailing separators yield nothing: "a,,b," gives a and
// b.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos)
      end = text.size();
    if (end > start)
      parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Every form of background and occlusion throttling maps onto the one the engine has: timers of
// a page that is not visible.
bool is_throttling_switch(std::string_view word) {
  return word == "--disable-background-timer-throttling" ||
         word == "--disable-renderer-backgrounding" ||
         word == "--disable-backgrounding-occluded-windows";
}

}  // namespace

EngineSettings map_browser_arguments(std::string_view arguments) {
  EngineSettings settings;
  constexpr std::string_view disable_features = "--disable-features=";
  for (const std::string& word : split(arguments, ' ')) {
    if (word == "--autoplay-policy=no-user-gesture-required") {
      settings.autoplay_without_user_gesture = true;
    } else if (is_throttling_switch(word)) {
      settings.throttle_hidden_pages = false;
    } else if (word.starts_with(disable_features)) {
      // Example: --disable-features=Foo,IntensiveWakeUpThrottling turns hidden-page throttling off
      // and records "feature Foo".
      for (const std::string& feature :
           split(std::string_view(word).substr(disable_features.size()), ',')) {
        if (feature == "IntensiveWakeUpThrottling") {
          settings.throttle_hidden_pages = false;
        } else {
          settings.without_meaning.push_back("feature " + feature);
        }
      }
    } else {
      settings.without_meaning.push_back(word);
    }
  }
  return settings;
}

}  // namespace zq::shell
