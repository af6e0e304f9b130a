// One page call as the bridge hands it to the command handler: name, payload, the calling
// window and application, and the responder that gives the page exactly one answer. Built on
// the event-loop thread; a call (and its responder) may be moved to a worker and answered there.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace zq::shell {

class App;

// What the page passed with the call: a JSON value (null when it passed nothing) or raw bytes.
struct CommandPayload {
  bool is_bytes = false;
  nlohmann::json json;  // when !is_bytes
  std::string bytes;    // when is_bytes
};

// The one answer of a page call: a JSON value that resolves it, or an error text that rejects it.
// Objects keep the order their producer gave them, so the page sees the keys as documented.
struct Answer {
  bool ok = true;
  nlohmann::ordered_json value;  // when ok
  std::string error;             // when !ok
};

// Gives the page its answer. The first answer counts and later ones are dropped; a responder
// dropped without answering rejects the call, so no page call is ever left waiting. Any thread.
class Responder {
 public:
  using Deliver = std::function<void(Answer)>;
  Responder() = default;
  explicit Responder(Deliver deliver);
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(nlohmann::ordered_json value);
  void reject(std::string error);
  bool answered() const { return !deliver_; }

 private:
  void answer(Answer answer);
  Deliver deliver_;
};

struct CommandCall {
  std::string command;
  CommandPayload payload;
  App* app = nullptr;  // the application; lives as long as the process
  std::string window_label;
  std::string webview_label;
  Responder responder;
};

// The program's command handler: answers (or starts the task that answers) and gives true, or
// declines a name it does not know with false, leaving the responder unanswered.
using CommandHandler = std::function<bool(CommandCall& call)>;

// "Command {} not found", given when no handler knows the command.
std::string command_not_found_text(const std::string& command);

}  // namespace zq::shell
