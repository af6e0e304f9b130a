#include "shell/bridge.h"

#include <sodium.h>

#include "shell/app.h"
#include "shell/arguments.h"

namespace zq::shell {
namespace {

bool same_token(const std::string& left, const std::string& right) {
  return left.size() == right.size() && sodium_memcmp(left.data(), right.data(), left.size()) == 0;
}

// The shell's own commands; every other built-in group is granted but offers nothing here.
void run_built_in(CommandCall& call) {
  if (call.command == restart_command) {
    call.responder.resolve(nullptr);
    call.app->restart();
  }
  if (call.command == exit_command) {
    auto code = read_optional_argument(call, "exitCode", ArgumentKind::whole_u64);
    if (!code)
      return call.responder.reject(code.error());
    int exit_code = code.value() ? static_cast<int>(code.value()->whole & 0xff) : 0;
    call.responder.resolve(nullptr);
    call.app->exit(exit_code);
    return;
  }
  call.responder.reject(command_not_found_text(call.command));
}

}  // namespace

std::optional<BridgeMessage> parse_bridge_message(const std::string& text) {
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object())
    return std::nullopt;
  auto token = message.find("token");
  auto command = message.find("command");
  if (token == message.end() || !token->is_string() || command == message.end() ||
      !command->is_string()) {
    return std::nullopt;
  }
  BridgeMessage result;
  result.token = token->get<std::string>();
  result.command = command->get<std::string>();
  if (auto bytes = message.find("bytes"); bytes != message.end()) {
    if (!bytes->is_array())
      return std::nullopt;
    result.payload.is_bytes = true;
    for (const auto& byte : *bytes) {
      if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255)
        return std::nullopt;
      result.payload.bytes.push_back(static_cast<char>(byte.get<std::uint64_t>()));
    }
  } else if (auto payload = message.find("payload"); payload != message.end()) {
    result.payload.json = *payload;
  }
  return result;
}

std::string bridge_answer_text(const Answer& answer) {
  nlohmann::ordered_json text =
      answer.ok ? nlohmann::ordered_json{{"ok", true}, {"value", answer.value}}
                : nlohmann::ordered_json{{"ok", false}, {"error", answer.error}};
  return text.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void handle_bridge_message(const BridgeSettings& settings, App& app, const BridgeCaller& caller,
                           const std::string& message_text, Responder responder) {
  auto message = parse_bridge_message(message_text);
  if (!message)
    return responder.reject("the shell cannot read this call");
  if (settings.token.empty() || !same_token(message->token, settings.token) || !settings.acl ||
      !is_command_allowed(*settings.acl, message->command, caller.window_label,
                          caller.webview_label, caller.page)) {
    return responder.reject(acl_refusal_text(message->command));
  }
  CommandCall call{std::move(message->command), std::move(message->payload), &app,
                   caller.window_label,         caller.webview_label,        std::move(responder)};
  if (call.command.starts_with("plugin:"))
    return run_built_in(call);
  if (settings.handler && settings.handler(call))
    return;
  call.responder.reject(command_not_found_text(call.command));
}

}  // namespace zq::shell
