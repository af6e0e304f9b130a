// The page-to-shell bridge without the web engine: reads one message of the global script
// object, makes sure it comes from the script of the top-level page, runs the permission check
// and hands the call to the shell's own commands or to the program's command handler. Runs on
// the event-loop thread; the answer may come later from any thread through the responder.
#pragma once

#include <optional>
#include <string>

#include "shell/acl.h"
#include "shell/command.h"

namespace zq::shell {

class App;

// The caller of one message as the engine reports it.
struct BridgeCaller {
  std::string window_label;
  std::string webview_label;
  CallingPage page;  // the top-level page of the web view
};

// A message as the global script sends it.
struct BridgeMessage {
  std::string token;
  std::string command;
  CommandPayload payload;
};

// Reads the JSON text {"token", "command", "payload"} or {"token", "command", "bytes": [..]};
// nothing when the text has not that shape.
std::optional<BridgeMessage> parse_bridge_message(const std::string& text);

// The answer in the form the global script unpacks: {"ok":true,"value":..} or
// {"ok":false,"error":".."}.
std::string bridge_answer_text(const Answer& answer);

struct BridgeSettings {
  // Known only to the script placed into top-level pages: a message without it comes from
  // somewhere else (a frame, or a page that found the engine's handler) and is refused.
  std::string token;
  const ResolvedCapability* acl = nullptr;
  CommandHandler handler;
};

// Handles one message: answers through the responder, now or later, exactly once.
void handle_bridge_message(const BridgeSettings& settings, App& app, const BridgeCaller& caller,
                           const std::string& message_text, Responder responder);

}  // namespace zq::shell
