#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/app.h"

namespace zq::shell {
namespace {

// Only what the bridge itself may touch: restart and exit of the process plugin.
class RecordingApp : public App {
 public:
  Status run_on_webview(const std::string&, std::function<void(WebView&)>) override { return {}; }
  Status post_to_event_loop(std::function<void()>) override { return {}; }
  bool has_webview_window(const std::string&) override { return true; }
  Status focus_window(const std::string&) override { return {}; }
  [[noreturn]] void restart() override { throw std::runtime_error("restart"); }
  std::string package_version() const override { return "0.2.0"; }
  void exit(int code) override { exit_code = code; }
  std::optional<int> exit_code;
};

struct Recorded {
  std::optional<Answer> answer;
  int answers = 0;
};

Responder recording(Recorded& recorded) {
  return Responder([&recorded](Answer answer) {
    recorded.answer = std::move(answer);
    ++recorded.answers;
  });
}

ResolvedCapability capability_for(std::initializer_list<const char*> commands) {
  ResolvedCapability capability;
  for (const char* command : commands) {
    Grant local;
    local.context.local = true;
    local.windows = {"main"};
    capability.allowed[command].push_back(local);
  }
  return capability;
}

// What the bridge's script posts: the calling document's address, the command, the call's body.
std::string message(const std::string& address, const std::string& command,
                    const std::string& payload = "null") {
  return address + "\n" + command + "\n" + R"({"payload":)" + payload + "}";
}

const std::string local_page = "zandrelquove://localhost/index.html";

std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    acl = capability_for({"shell_version", "unknown_but_granted", "plugin:process|exit",
                          "plugin:window|close", "plugin:process|restart"});
    settings.acl = &acl;
    settings.handler = [this](CommandCall& call) {
      ++handler_calls;
      if (call.command != "shell_version")
        return false;
      call.responder.resolve("0.2.0");
      return true;
    };
    caller.window_label = "main";
    caller.webview_label = "main";
    caller.shown_address = local_page;
  }

  Recorded send(const std::string& text) {
    Recorded recorded;
    handle_bridge_message(settings, app, caller, text, recording(recorded));
    return recorded;
  }

  ResolvedCapability acl;
  BridgeSettings settings;
  BridgeCaller caller;
  RecordingApp app;
  int handler_calls = 0;
};

TEST_F(BridgeTest, AllowedCallReachesTheHandlerAndIsAnsweredOnce) {
  // Nested as deep as a call may be.
  Recorded recorded = send(message(local_page, "shell_version", nested(max_message_depth - 1)));
  ASSERT_EQ(recorded.answers, 1);
  EXPECT_TRUE(recorded.answer->ok);
  EXPECT_EQ(recorded.answer->value, "0.2.0");
}

TEST_F(BridgeTest, RefusalsNeverRunCommandCode) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string foreign = "https://elsewhere.example/page";
  const Case cases[] = {
      // Not granted at all, and a granted name in other letter case.
      {message(local_page, "report_liveness"), "Command report_liveness not allowed by ACL"},
      {message(local_page, "SHELL_VERSION"), "Command SHELL_VERSION not allowed by ACL"},
      // The calling document is foreign while the window shows an allowed page (a document that
      // has just been navigated away from); a message without the document's address.
      {message(foreign, "shell_version"), "Command shell_version not allowed by ACL"},
      {message("", "shell_version"), "the shell cannot read this call"},
      {"not json", "the shell cannot read this call"},
      {local_page + "\nshell_version", "the shell cannot read this call"},
      {local_page + "\nshell_version\nnot json", "the shell cannot read this call"},
      {local_page + "\nshell_version\n[1]", "the shell cannot read this call"},
      {local_page + "\nshell_version\n{\"bytes\":[256]}", "the shell cannot read this call"},
      // A refused call's arguments are not even read.
      {message(foreign, "shell_version", nested(300000)),
       "Command shell_version not allowed by ACL"},
      // One level too deep, the nesting that once overflowed the stack, and a message above the
      // cap: each refused before any parser sees it.
      {message(local_page, "shell_version", nested(max_message_depth)), too_deep_call_text()},
      {message(local_page, "shell_version", nested(300000)), too_deep_call_text()},
      {message(local_page, "shell_version", "\"" + std::string(3 * max_message_length, 'x') + "\""),
       oversized_call_text()},
  };
  for (const Case& c : cases) {
    Recorded recorded = send(c.text);
    ASSERT_EQ(recorded.answers, 1) << c.text.substr(0, 80);
    EXPECT_FALSE(recorded.answer->ok);
    EXPECT_EQ(recorded.answer->error, c.error) << c.text.substr(0, 80);
  }
  EXPECT_EQ(handler_calls, 0);
}

// Brackets inside a string do not nest, not even after an escaped quote in it; closing brackets
// inside a string, or a string that ends in an escaped backslash, do not hide real nesting.
TEST_F(BridgeTest, BracketsInsideStringsDoNotCountAsNesting) {
  const std::string many = std::string(2 * max_message_depth, '[');
  const std::string closers = std::string(2 * max_message_depth, ']');
  struct Case {
    std::string payload;
    bool answered;
  };
  const Case cases[] = {
      {"\"" + many + "\"", true},
      {"[\"" + many + "\",\"{{" + many + "\"]", true},
      {"\"\\\"" + many + "\"", true},
      {"[\"" + closers + "\"," + nested(max_message_depth) + "]", false},
      {"[\"\\\\\"," + nested(max_message_depth) + "]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload.substr(0, 40));
    Recorded recorded = send(message(local_page, "shell_version", c.payload));
    ASSERT_EQ(recorded.answers, 1);
    EXPECT_EQ(recorded.answer->ok, c.answered) << recorded.answer->error;
    if (!c.answered) {
      EXPECT_EQ(recorded.answer->error, too_deep_call_text());
    }
  }
  EXPECT_EQ(handler_calls, 3);
}

TEST_F(BridgeTest, CallerOutsideTheGrantIsRefused) {
  // The window shows a foreign page while the message names an allowed document.
  caller.shown_address = "https://elsewhere.example/";
  Recorded remote = send(message(local_page, "shell_version"));
  EXPECT_EQ(remote.answer->error, "Command shell_version not allowed by ACL");
  caller.shown_address = local_page;
  caller.window_label = "other";
  Recorded other_window = send(message(local_page, "shell_version"));
  EXPECT_EQ(other_window.answer->error, "Command shell_version not allowed by ACL");
  EXPECT_EQ(handler_calls, 0);
}

TEST_F(BridgeTest, DeclinedAndBuiltInCommandsAreNotFound) {
  Recorded declined = send(message(local_page, "unknown_but_granted"));
  EXPECT_EQ(declined.answer->error, "Command unknown_but_granted not found");
  EXPECT_EQ(handler_calls, 1);
  Recorded built_in = send(message(local_page, "plugin:window|close"));
  EXPECT_EQ(built_in.answer->error, "Command plugin:window|close not found");
  EXPECT_EQ(handler_calls, 1);  // built-in names never reach the program's handler
}

TEST_F(BridgeTest, ProcessExitEndsWithTheCode) {
  Recorded recorded = send(message(local_page, "plugin:process|exit", R"({"exitCode":7})"));
  EXPECT_TRUE(recorded.answer->ok);
  EXPECT_EQ(app.exit_code, 7);
}

TEST(BridgeMessage, ParsesAddressCommandPayloadAndBytes) {
  auto json = parse_bridge_message(
      "https://player.example/a?b#c\nc\n"
      R"({"payload":{"a":1}})");
  ASSERT_TRUE(json);
  EXPECT_EQ(json.value().document_address, "https://player.example/a?b#c");
  EXPECT_EQ(json.value().command, "c");
  auto payload = read_call_body(json.value().body);
  ASSERT_TRUE(payload);
  EXPECT_FALSE(payload.value().is_bytes);
  EXPECT_EQ(payload.value().json["a"], 1);
  auto bytes = read_call_body(R"({"bytes":[0,255]})");
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes.value().is_bytes);
  EXPECT_EQ(bytes.value().bytes, std::string("\x00\xff", 2));
  // No payload at all is a null one.
  auto none = read_call_body("{}");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none.value().json.is_null());
  EXPECT_TRUE(calling_page_at(local_page).local);
  EXPECT_FALSE(calling_page_at("zandrelquovex://localhost/").local);
  EXPECT_EQ(calling_page_at("https://player.example/").address, "https://player.example/");
}

TEST(BridgeAnswer, TextForTheScript) {
  EXPECT_EQ(bridge_answer_text(Answer{true, nullptr, {}}), R"({"ok":true,"value":null})");
  EXPECT_EQ(bridge_answer_text(Answer{false, nullptr, "no"}), R"({"ok":false,"error":"no"})");
  // An answer's object reaches the page in its producer's key order.
  EXPECT_EQ(bridge_answer_text(Answer{true, nlohmann::ordered_json{{"zeta", 1}, {"alpha", 2}}, {}}),
            R"({"ok":true,"value":{"zeta":1,"alpha":2}})");
}

TEST(Responder, ExactlyOneAnswerAndNeverNone) {
  Recorded first;
  {
    Responder responder = recording(first);
    responder.resolve(1);
    responder.reject("late");
  }
  EXPECT_EQ(first.answers, 1);
  EXPECT_TRUE(first.answer->ok);

  Recorded dropped;
  { Responder responder = recording(dropped); }
  EXPECT_EQ(dropped.answers, 1);
  EXPECT_FALSE(dropped.answer->ok);

  Recorded moved;
  {
    Responder responder = recording(moved);
    Responder taken = std::move(responder);
  }
  EXPECT_EQ(moved.answers, 1);
}

}  // namespace
}  // namespace zq::shell
