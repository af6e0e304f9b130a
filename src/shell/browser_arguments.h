// What the window's browser-argument string (written for a Chromium-based engine) means for our
// engine: the switches with an equivalent are mapped, the others are kept only as a record.
// Pure; read when the window is created, on the event-loop thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zq::shell {

struct EngineSettings {
  bool autoplay_without_user_gesture = false;
  bool throttle_hidden_pages = true;
  // Switches and features without a meaning for this engine, in the order given.
  std::vector<std::string> without_meaning;
};

EngineSettings map_browser_arguments(std::string_view arguments);

}  // namespace zq::shell
