/*
 * Carries out the responder's one-answer rule: answer takes the deliver function out before
 * calling it, so any later answer finds it empty and is dropped. Destroying a responder that still
 * holds one, or move-assigning over it, rejects that call first.
 */
#include "shell/command.h"

namespace zq::shell {

Responder::Responder(Deliver deliver) : deliver_(std::move(deliver)) {}

Responder::Responder(Responder&& other) noexcept : deliver_(std::move(other.deliver_)) {
  other.deliver_ = nullptr;
}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (deliver_)
      answer(Answer{false, nullptr, "the command gave no answer"});
    deliver_ = std::move(other.deliver_);
    other.deliver_ = nullptr;
  }
  return *this;
}

Responder::~Responder() {
  if (deliver_)
    answer(Answer{false, nullptr, "the command gave no answer"});
}

void Responder::resolve(nlohmann::ordered_json value) {
  answer(Answer{true, std::move(value), {}});
}

void Responder::reject(std::string error) {
  answer(Answer{false, nullptr, std::move(error)});
}

void Responder::answer(Answer answer) {
  if (!deliver_)
    return;
  // Cleared before the call, so a resolve or reject reached from inside deliver finds the
  // responder answered and returns.
  auto deliver = std::move(deliver_);
  deliver_ = nullptr;
  deliver(std::move(answer));
}

std::string command_not_found_text(const std::string& command) {
  return "Command " + command + " not found";
}

}  // namespace zq::shell
