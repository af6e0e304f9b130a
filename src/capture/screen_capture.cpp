/*
 * Takes a JPEG of the player page with the protocol call `Page.captureScreenshot` and pairs it
 * with the window's inner size. `capture_screen_task` clamps the quality, builds the parameters
 * and posts work to the web view. It then blocks on a future until the protocol callback fills it
 * or the deadline passes. `read_screenshot` takes the `data` text out of the strict JSON answer.
 */
#include "capture/screen_capture.h"

#include <algorithm>
#include <future>
#include <memory>
#include <optional>

#include "page/main_window.h"
#include "state/strict_json.h"

namespace zq::capture {
namespace {

std::string screenshot_type_error(const nlohmann::json& value) {
  return "invalid type: " + std::string(value.type_name()) + ", expected struct Screenshot";
}

}  // namespace

std::uint8_t capture_quality(std::uint8_t quality) {
  // Example: 150 becomes 100, and 80 stays 80.
  return std::min<std::uint8_t>(quality, 100);
}

std::string capture_params(std::uint8_t clamped_quality) {
  nlohmann::ordered_json parameters = {
      {"format", "jpeg"}, {"fromSurface", true}, {"quality", clamped_quality}};
  return parameters.dump();
}

Result<std::string> read_screenshot(std::string_view answer_json) {
  Result<nlohmann::json> value =
      state::parse_strict_json(answer_json, "a key is repeated in struct Screenshot");
  if (!value)
    return Failure{value.error()};
  std::optional<state::RecordFields> fields = state::record_fields(value.value(), {"data"}, 1);
  if (!fields) {
    // When the answer is not a record, an array gets a length message and anything else a type
    // message.
    if (value.value().is_array()) {
      return Failure{"invalid length " + std::to_string(value.value().size()) +
                     ", expected struct Screenshot with 1 element"};
    }
    return Failure{screenshot_type_error(value.value())};
  }
  const nlohmann::json* data = (*fields)[0];
  // A null pointer means the answer has no `data` field.
  if (data == nullptr)
    return Failure{"missing field `data`"};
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

  // Only the posted work, then the protocol callback, holds the promise, so the future breaks
  // when they are dropped unanswered; an answer after the deadline is simply never read.
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  std::future<Result<std::string>> pending = promise->get_future();
  // The promise moves into the posted work and from there into the protocol callback.
  Status posted = app.run_on_webview(
      std::string(page::main_window_label),
      [parameters, promise = std::move(promise)](shell::WebView& webview) mutable {
        webview.call_protocol_method("Page.captureScreenshot", parameters,
                                     [promise = std::move(promise)](Result<std::string> result) {
                                       promise->set_value(std::move(result));
                                     });
      });
  // The limit counts from after the posting call returns.
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  if (!posted)
    return Failure{posted.error()};

  // After a timeout a late callback may still fill the promise, but nothing reads it.
  if (pending.wait_until(deadline) == std::future_status::timeout)
    return Failure{"capture timed out"};
  std::optional<Result<std::string>> answer;
  try {
    // A promise destroyed unanswered makes `get` throw a `std::future_error`.
    answer = pending.get();
  } catch (const std::future_error&) {
    return Failure{"capture failed"};
  }
  if (!answer->ok())
    return Failure{answer->error()};
  Result<std::string> data = read_screenshot(answer->value());
  if (!data)
    return Failure{data.error()};
  // Width and height come from the size read before the capture.
  return CaptureReply{std::move(data).value(), size.value().width, size.value().height};
}

}  // namespace zq::capture
