#include "shell/global_script.h"

#include <nlohmann/json.hpp>

namespace zq::shell {
namespace {

// The core object: `invoke(command, args)` gives a promise of the command's JSON answer and
// rejects with the error text. The originals are taken before any page script runs, so a page
// that replaces JSON or the handler afterwards cannot read the token out of a call.
constexpr std::string_view core_script = R"js((function () {
  "use strict";
  if (window.top !== window || window.__ZANDRELQUOVE__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.zandrelquove;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const token = TOKEN;
  function invoke(command, args) {
    const message = { token: token, command: String(command) };
    if (args instanceof ArrayBuffer) {
      message.bytes = Array.from(new Uint8Array(args));
    } else if (ArrayBuffer.isView(args)) {
      message.bytes = Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    } else {
      message.payload = args === undefined ? null : args;
    }
    let text;
    try {
      text = stringify(message);
    } catch (error) {
      return Promise.reject("the arguments of " + message.command + " are not JSON: " + error);
    }
    return post(text).then(function (answer) {
      const unpacked = parse(answer);
      if (unpacked.ok) return unpacked.value;
      throw unpacked.error;
    });
  }
  Object.defineProperty(window, "__ZANDRELQUOVE__", {
    value: { invoke: invoke, version: 1 },
    enumerable: false, configurable: false, writable: false,
  });
})();
)js";

constexpr std::string_view autostart_script = R"js((function () {
  const shell = window.__ZANDRELQUOVE__;
  if (!shell) return;
  shell.autostart = {
    enable: function () { return shell.invoke("plugin:autostart|enable"); },
    disable: function () { return shell.invoke("plugin:autostart|disable"); },
    isEnabled: function () { return shell.invoke("plugin:autostart|is_enabled"); },
  };
})();
)js";

constexpr std::string_view process_script = R"js((function () {
  const shell = window.__ZANDRELQUOVE__;
  if (!shell) return;
  shell.process = {
    restart: function () { return shell.invoke("plugin:process|restart"); },
    exit: function (exitCode) {
      return shell.invoke("plugin:process|exit", { exitCode: exitCode === undefined ? 0 : exitCode });
    },
  };
})();
)js";

constexpr std::string_view updater_script = R"js((function () {
  const shell = window.__ZANDRELQUOVE__;
  if (!shell) return;
  shell.updater = {
    check: function () { return shell.invoke("plugin:updater|check"); },
  };
})();
)js";

}  // namespace

std::vector<std::string> global_scripts(const std::string& token) {
  std::string core(core_script);
  const std::string placeholder = "TOKEN";
  core.replace(core.find(placeholder), placeholder.size(), nlohmann::json(token).dump());
  return {core, std::string(autostart_script), std::string(process_script),
          std::string(updater_script)};
}

}  // namespace zq::shell
