#include "capture/screen_capture.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "page/main_window.h"
#include "state/strict_json.h"

namespace zq::capture {
namespace {

// One capture's answer, from the event-loop thread to the waiting task. The sending end closes
// the channel when it goes without having sent, so the task never waits for nothing.
struct AnswerChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Result<std::string>> answer;
  bool closed = false;
};

class AnswerSender {
 public:
  explicit AnswerSender(std::shared_ptr<AnswerChannel> channel) : channel_(std::move(channel)) {}
  AnswerSender(const AnswerSender&) = delete;
  AnswerSender& operator=(const AnswerSender&) = delete;
  ~AnswerSender() {
    std::lock_guard lock(channel_->mutex);
    channel_->closed = true;
    channel_->changed.notify_all();
  }

  // A task that stopped waiting never looks again, so a late answer is simply dropped.
  void send(Result<std::string> answer) {
    std::lock_guard lock(channel_->mutex);
    if (!channel_->answer && !channel_->closed)
      channel_->answer = std::move(answer);
    channel_->changed.notify_all();
  }

 private:
  std::shared_ptr<AnswerChannel> channel_;
};

std::string screenshot_type_error(const nlohmann::json& value) {
  return "invalid type: " + std::string(value.type_name()) + ", expected struct Screenshot";
}

void on_devtools_result(const std::shared_ptr<AnswerSender>& sender, Result<std::string> result) {
  sender->send(std::move(result));
}

void capture_via_devtools(shell::WebView& webview, const std::string& parameters,
                          std::shared_ptr<AnswerSender> sender) {
  webview.call_protocol_method("Page.captureScreenshot", parameters,
                               [sender = std::move(sender)](Result<std::string> result) {
                                 on_devtools_result(sender, std::move(result));
                               });
}

}  // namespace

std::uint8_t capture_quality(std::uint8_t quality) {
  return std::min<std::uint8_t>(quality, 100);
}

std::string capture_params(std::uint8_t clamped_quality) {
  nlohmann::ordered_json parameters = {
      {"format", "jpeg"}, {"fromSurface", true}, {"quality", clamped_quality}};
  return parameters.dump();
}

Result<std::string> read_screenshot(std::string_view answer_json) {
  std::optional<nlohmann::json> value = state::parse_strict_json(answer_json);
  if (!value) {
    try {
      nlohmann::json parsed = nlohmann::json::parse(answer_json);
    } catch (const nlohmann::json::exception& error) {
      return Failure{error.what()};
    }
    return Failure{"a key is repeated in struct Screenshot"};
  }
  const nlohmann::json* data = nullptr;
  if (value->is_object()) {
    auto found = value->find("data");
    if (found == value->end())
      return Failure{"missing field `data`"};
    data = &*found;
  } else if (value->is_array()) {
    if (value->size() != 1) {
      return Failure{"invalid length " + std::to_string(value->size()) +
                     ", expected struct Screenshot with 1 element"};
    }
    data = &(*value)[0];
  } else {
    return Failure{screenshot_type_error(*value)};
  }
  if (!data->is_string())
    return Failure{"invalid type: " + std::string(data->type_name()) + ", expected a string"};
  return data->get<std::string>();
}

nlohmann::ordered_json capture_reply_json(const CaptureReply& reply) {
  return {{"data", reply.data}, {"width", reply.width}, {"height", reply.height}};
}

Result<CaptureReply> capture_screen_task(shell::App& app, std::uint8_t quality,
                                         std::chrono::milliseconds time_limit) {
  const std::uint8_t clamped = capture_quality(quality);
  std::optional<page::MainWindow> window = page::main_window(app);
  if (!window)
    return Failure{"no player window"};
  Result<shell::WindowSize> size = app.inner_size(std::string(page::main_window_label));
  if (!size)
    return Failure{size.error()};
  const std::string parameters = capture_params(clamped);

  auto channel = std::make_shared<AnswerChannel>();
  auto sender = std::make_shared<AnswerSender>(channel);
  Status posted =
      app.run_on_webview(std::string(page::main_window_label),
                         [parameters, sender = std::move(sender)](shell::WebView& webview) mutable {
                           capture_via_devtools(webview, parameters, std::move(sender));
                         });
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  if (!posted)
    return Failure{posted.error()};

  std::optional<Result<std::string>> answer;
  {
    std::unique_lock lock(channel->mutex);
    channel->changed.wait_until(lock, deadline,
                                [&] { return channel->answer.has_value() || channel->closed; });
    answer = std::move(channel->answer);
    if (!answer) {
      const bool timed_out = !channel->closed;
      channel->closed = true;  // an answer that comes later is dropped
      return Failure{timed_out ? "capture timed out" : "capture failed"};
    }
  }
  if (!answer->ok())
    return Failure{answer->error()};
  Result<std::string> data = read_screenshot(answer->value());
  if (!data)
    return Failure{data.error()};
  return CaptureReply{std::move(data).value(), size.value().width, size.value().height};
}

}  // namespace zq::capture
