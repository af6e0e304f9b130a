/*
 * Turns one text message from a page into a command call. parse_bridge_message splits the message
 * into document address, command name and body. handle_bridge_message checks the calling document
 * and the shown page against the capability before read_call_body parses the body, then passes the
 * call to the shell's plugin commands or to the program's handler. Each path here ends in one
 * resolve or reject, except where the handler takes the call.
 */
#include "shell/bridge.h"

#include "shell/app.h"
#include "shell/arguments.h"
#include "shell/embedded_files.h"

namespace zq::shell {
namespace {

// A page's character is one UTF-16 unit, which takes at most three bytes of UTF-8.
constexpr std::size_t max_message_bytes = 3 * max_message_length;

const std::string unreadable_call_text = "the shell cannot read this call";

// Whether the JSON text opens more than `limit` arrays and objects inside each other, judged
// by its brackets outside strings, before any parser sees it.
bool nests_deeper_than(std::string_view json, std::size_t limit) {
  // With a limit of 64, the 65th nested opening bracket returns true at once. Backslash escapes
  // are tracked, so "\"[" inside a string opens nothing, and a closing bracket at depth 0 is
  // ignored.
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : json) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit)
        return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// The shell's own commands; every other built-in group is granted but offers nothing here.
void run_built_in(CommandCall& call) {
  if (call.command == restart_command) {
    call.responder.resolve(nullptr);
    // restart does not return, so the answer is resolved before it.
    call.app->restart();
  }
  if (call.command == exit_command) {
    auto code = read_optional_argument(call, "exitCode", ArgumentKind::whole_u64);
    if (!code)
      return call.responder.reject(code.error());
    // Only the low eight bits are kept, so 257 exits with 1, and a missing or null exitCode exits
    // with 0.
    int exit_code = code.value() ? static_cast<int>(code.value()->whole & 0xff) : 0;
    call.responder.resolve(nullptr);
    call.app->exit(exit_code);
    return;
  }
  // Any other plugin: command, including those of granted groups, is answered as not found.
  call.responder.reject(command_not_found_text(call.command));
}

}  // namespace

std::string oversized_call_text() {
  return "the shell refuses a call of more than " + std::to_string(max_message_length) +
         " characters";
}

std::string too_deep_call_text() {
  return "the shell refuses a call nested more than " + std::to_string(max_message_depth) +
         " levels deep";
}

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  // The bound counts bytes, at three per UTF-16 unit, and is checked before any splitting or
  // copying.
  if (text.size() > max_message_bytes)
    return Failure{oversized_call_text()};
  const std::size_t address_end = text.find('\n');
  const std::size_t command_end =
      address_end == std::string_view::npos ? address_end : text.find('\n', address_end + 1);
  if (command_end == std::string_view::npos || address_end == 0)
    return Failure{unreadable_call_text};
  BridgeMessage message;
  message.document_address = std::string(text.substr(0, address_end));
  message.command = std::string(text.substr(address_end + 1, command_end - address_end - 1));
  // The body views the caller's text, which must outlive the returned message.
  message.body = text.substr(command_end + 1);
  return message;
}

Result<CommandPayload> read_call_body(std::string_view body) {
  if (nests_deeper_than(body, max_message_depth))
    return Failure{too_deep_call_text()};
  // Parsing without exceptions yields a discarded value on bad JSON, which then fails the object
  // test.
  nlohmann::json call = nlohmann::json::parse(body, nullptr, false);
  if (!call.is_object())
    return Failure{unreadable_call_text};
  CommandPayload payload;
  // "bytes" wins over "payload". Each element must be an unsigned integer up to 255, so -1 or 1.5
  // makes the whole call unreadable. A body with neither key leaves CommandPayload's default.
  if (auto bytes = call.find("bytes"); bytes != call.end()) {
    if (!bytes->is_array())
      return Failure{unreadable_call_text};
    payload.is_bytes = true;
    for (const auto& byte : *bytes) {
      if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255)
        return Failure{unreadable_call_text};
      payload.bytes.push_back(static_cast<char>(byte.get<std::uint64_t>()));
    }
  } else if (auto value = call.find("payload"); value != call.end()) {
    payload.json = std::move(*value);
  }
  return payload;
}

CallingPage calling_page_at(std::string_view address) {
  CallingPage page;
  // An embedded page counts as local and keeps no address; any other address is kept for the
  // check.
  page.local = is_embedded_address(address);
  if (!page.local)
    page.address = std::string(address);
  return page;
}

std::string bridge_answer_text(const Answer& answer) {
  nlohmann::ordered_json text =
      answer.ok ? nlohmann::ordered_json{{"ok", true}, {"value", answer.value}}
                : nlohmann::ordered_json{{"ok", false}, {"error", answer.error}};
  // The ordered type keeps "ok" first, and invalid UTF-8 in strings is replaced instead of
  // throwing.
  return text.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void handle_bridge_message(const BridgeSettings& settings, App& app, const BridgeCaller& caller,
                           std::string_view message_text, Responder responder) {
  auto message = parse_bridge_message(message_text);
  if (!message)
    return responder.reject(message.error());
  // The document that called (as the bridge's own script in it saw its address) and the page
  // the web view shows now (as the engine reports it) must both be allowed; a refused call's
  // arguments are never parsed.
  const std::string& command = message.value().command;
  auto allowed_at = [&](std::string_view address) {
    return is_command_allowed(*settings.acl, command, caller.window_label, caller.webview_label,
                              calling_page_at(address));
  };
  // A missing capability refuses every call.
  if (!settings.acl || !allowed_at(message.value().document_address) ||
      !allowed_at(caller.shown_address)) {
    return responder.reject(acl_refusal_text(command));
  }
  auto payload = read_call_body(message.value().body);
  if (!payload)
    return responder.reject(payload.error());
  CommandCall call{std::move(message.value().command),
                   std::move(payload).value(),
                   &app,
                   caller.window_label,
                   caller.webview_label,
                   std::move(responder)};
  if (call.command.starts_with("plugin:"))
    return run_built_in(call);
  // A handler that returns false has not taken the call, which is then answered as not found.
  if (settings.handler && settings.handler(call))
    return;
  call.responder.reject(command_not_found_text(call.command));
}

}  // namespace zq::shell
