#include "shell/global_script.h"

#include <nlohmann/json.hpp>

#include "shell/bridge.h"

namespace zq::shell {
namespace {

// The core object: `invoke(command, args)` gives a promise of the command's JSON answer and
// rejects with the error text. It holds no secret: it hands the call to the bridge's world
// through an event on its own document, which only this document and documents of its own
// origin can reach. The originals are taken before any page script runs, so that a page which
// replaces them afterwards does not lose the shell.
constexpr std::string_view core_script = R"js((function () {
  "use strict";
  if (window.top !== window || window.__ZANDRELQUOVE__) return;
  const doc = document;
  const apply = Reflect.apply;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const CallEvent = CustomEvent;
  const PromiseOf = Promise;
  const rejected = Promise.reject.bind(Promise);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  const bytesOf = Array.from;
  const Bytes = Uint8Array;
  const isView = ArrayBuffer.isView;
  const waiting = Object.create(null);
  let next = 0;
  apply(listen, doc, ["ANSWER_EVENT", function (event) {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const cut = apply(indexOf, detail, ["\n"]);
    const id = apply(slice, detail, [0, cut]);
    const call = cut > 0 ? waiting[id] : undefined;
    if (!call) return;
    delete waiting[id];
    let unpacked;
    try {
      unpacked = parse(apply(slice, detail, [cut + 1]));
    } catch (error) {
      call.reject("the shell's answer cannot be read: " + error);
      return;
    }
    if (unpacked.ok) call.resolve(unpacked.value);
    else call.reject(unpacked.error);
  }]);
  function invoke(command, args) {
    const name = String(command);
    const body = {};
    if (args instanceof ArrayBuffer) {
      body.bytes = bytesOf(new Bytes(args));
    } else if (isView(args)) {
      body.bytes = bytesOf(new Bytes(args.buffer, args.byteOffset, args.byteLength));
    } else {
      body.payload = args === undefined ? null : args;
    }
    let text;
    try {
      text = stringify(body);
    } catch (error) {
      return rejected("the arguments of " + name + " are not JSON: " + error);
    }
    return new PromiseOf(function (resolve, reject) {
      const id = String(++next);
      waiting[id] = { resolve: resolve, reject: reject };
      const detail = id + "\n" + name + "\n" + text;
      const call = new CallEvent("CALL_EVENT", { detail: detail, cancelable: true });
      // The bridge's world takes the call by cancelling the event; no taker, no shell.
      if (apply(dispatch, doc, [call]) && waiting[id]) {
        delete waiting[id];
        reject("the shell's bridge is not available in this page");
      }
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

// The bridge's world: the only script that can post to the message handler, and only from the
// top-level document. The address it adds is read here, where no page script can change what
// `location` gives; an oversized call is refused before it leaves the page's process.
constexpr std::string_view bridge_script = R"js((function () {
  "use strict";
  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.HANDLER_NAME;
  if (!handler) return;
  const doc = document;
  const limit = LENGTH_LIMIT;
  const oversized = OVERSIZED_ANSWER;
  doc.addEventListener("CALL_EVENT", function (event) {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const cut = detail.indexOf("\n");
    if (cut < 1) return;
    event.preventDefault();
    const id = detail.slice(0, cut);
    function answer(text) {
      doc.dispatchEvent(new CustomEvent("ANSWER_EVENT", { detail: id + "\n" + text }));
    }
    const address = location.href;
    if (address.length + detail.length - cut > limit) {
      answer(oversized);
      return;
    }
    handler.postMessage(address + detail.slice(cut)).then(answer, function (error) {
      answer(JSON.stringify({ ok: false, error: "the shell did not answer: " + error }));
    });
  });
})();
)js";

constexpr std::string_view call_event = "zandrelquove:call";
constexpr std::string_view answer_event = "zandrelquove:answer";

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

std::string with_event_names(std::string_view script) {
  std::string text(script);
  replace_all(text, "CALL_EVENT", call_event);
  replace_all(text, "ANSWER_EVENT", answer_event);
  return text;
}

}  // namespace

std::vector<std::string> global_scripts() {
  return {with_event_names(core_script), std::string(autostart_script), std::string(process_script),
          std::string(updater_script)};
}

std::string bridge_world_script() {
  std::string text = with_event_names(bridge_script);
  replace_all(text, "HANDLER_NAME", message_handler_name);
  replace_all(text, "LENGTH_LIMIT", std::to_string(max_message_length));
  replace_all(
      text, "OVERSIZED_ANSWER",
      nlohmann::json(bridge_answer_text(Answer{false, nullptr, oversized_call_text()})).dump());
  return text;
}

}  // namespace zq::shell
