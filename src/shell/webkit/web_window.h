// A GTK window holding one WebKitGTK web view: the window settings applied, the global script
// placed into top-level pages, the bridge's script and message handler in their own world, the
// embedded-files scheme (shown only where the shell itself opens it), page dialogs, printing and
// password questions answered without a window, and the web view's events in our own
// vocabulary. Created and used on the event-loop thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "shell/bridge.h"
#include "shell/event_loop.h"
#include "shell/webview.h"
#include "shell/window.h"

namespace zq::shell::webkit {

using EmbeddedLookup = std::function<std::optional<std::string>(std::string_view path)>;

// Once per process, before the first web view: the engine's sandbox, the embedded-files scheme,
// and where the web views keep their data (storage, cookies, cache): in `data_folder`, created
// here, or the engine's own default without one. Fails when the engine cannot be set up.
Status prepare_engine(EmbeddedLookup embedded_files,
                      std::optional<std::filesystem::path> data_folder);

struct WebWindowSetup {
  WindowSettings settings;
  std::vector<std::string> scripts;  // placed into every top-level page, in this order
  std::string bridge_script;         // placed into every top-level page, in the bridge's world
  WindowIcon icon;                   // none when it holds no image
  // One bridge message from the top-level page of the window's web view.
  std::function<void(const BridgeCaller& caller, const std::string& message, Responder responder)>
      on_message;
  // The window was destroyed (closed for good).
  std::function<void()> on_destroyed;
  // The window's inner size changed (physical pixels); also once when it is first laid out.
  std::function<void(std::uint32_t width, std::uint32_t height)> on_resized;
  // The window was moved, resized, minimised or restored; also once when it is first mapped.
  std::function<void(const WindowPlacement& placement)> on_placed;
};

class WebWindow {
 public:
  struct Native;
  static Result<std::unique_ptr<WebWindow>> create(WebWindowSetup setup, EventLoop& loop);
  ~WebWindow();

  const std::string& label() const;
  WebView& webview();
  // Asks the window to come to the front and take the keyboard focus.
  void present();
  // Brings a minimised window back and to the front.
  void restore();
  // Keeps the window above the others and lays it over the area exactly.
  void cover(const ScreenArea& area);
  void set_event_handler(WindowEventHandler handler);
  // Calls `done` on the event-loop thread once every answer given to the page before this call
  // has reached the page's script and the page has had a turn to act on it (at once when none
  // is outstanding), or once the page cannot be asked (none, or a page being replaced). Nothing
  // waits here: the caller bounds the wait.
  void when_answers_delivered(std::function<void()> done);
  // The X11 window id once the window is realised on X11; nothing elsewhere.
  std::optional<std::uint64_t> native_handle();
  bool alive() const;

 private:
  explicit WebWindow(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

}  // namespace zq::shell::webkit
