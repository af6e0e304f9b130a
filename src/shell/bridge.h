// The page-to-shell bridge without the web engine: reads one message of the bridge's own script,
// runs the permission check for the document that made the call and for the page the web view
// shows, reads the call's arguments (bounded in size and depth before they are parsed), and
// hands the call to the shell's own commands or to the program's command handler. Runs on the
// event-loop thread; the answer may come later from any thread through the responder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "shell/acl.h"
#include "shell/command.h"

namespace zq::shell {

class App;

// The most one message may hold, in characters of the page's script (UTF-16 units), and the
// deepest its call may nest: far above what any command takes, far below what would hold up
// the event loop or its stack.
inline constexpr std::size_t max_message_length = std::size_t{1} << 20;
inline constexpr std::size_t max_message_depth = 64;

// The caller of one message as the engine reports it.
struct BridgeCaller {
  std::string window_label;
  std::string webview_label;
  std::string shown_address;  // the web view's current address
};

// A message as the bridge's script sends it: the calling document's address, the command's
// name and the call's body, on lines of their own; the body is {"payload": ..} or
// {"bytes": [..]}. The body is read only once the call has passed the permission check.
struct BridgeMessage {
  std::string document_address;
  std::string command;
  std::string_view body;  // into the message's text
};

// Fails, with the text the page gets, on a message that is too long or has not that shape.
Result<BridgeMessage> parse_bridge_message(std::string_view text);

// Fails, with the text the page gets, on a body that nests too deep or has not that shape.
Result<CommandPayload> read_call_body(std::string_view body);

// The refusals of a message that is too long or nests too deep.
std::string oversized_call_text();
std::string too_deep_call_text();

// Where an address leads in the permission check: the shell's embedded pages, or a remote page.
CallingPage calling_page_at(std::string_view address);

// The answer in the form the global script unpacks: {"ok":true,"value":..} or
// {"ok":false,"error":".."}.
std::string bridge_answer_text(const Answer& answer);

struct BridgeSettings {
  const ResolvedCapability* acl = nullptr;
  CommandHandler handler;
};

// Handles one message: answers through the responder, now or later, exactly once.
void handle_bridge_message(const BridgeSettings& settings, App& app, const BridgeCaller& caller,
                           std::string_view message_text, Responder responder);

}  // namespace zq::shell
