// The body of `capture_screen`: a JPEG picture of the player page through the web view's
// developer protocol, with the window's inner size. The task waits on a worker of the
// asynchronous runtime; the web view is touched only by what it posts to the event loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "shell/app.h"

namespace zq::capture {

inline constexpr std::chrono::milliseconds capture_time_limit{8000};

struct CaptureReply {
  std::string data;  // the base64 JPEG exactly as the web view gave it
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The page's quality (0 to 255) as the protocol takes it: 100 at most.
std::uint8_t capture_quality(std::uint8_t quality);

// {"format":"jpeg","fromSurface":true,"quality":q}, compact.
std::string capture_params(std::uint8_t clamped_quality);

// The `data` text of a protocol answer; the reader's text when the answer holds none.
Result<std::string> read_screenshot(std::string_view answer_json);

nlohmann::ordered_json capture_reply_json(const CaptureReply& reply);

// Takes the picture, waiting at most `time_limit` after it has been posted to the event loop.
Result<CaptureReply> capture_screen_task(shell::App& app, std::uint8_t quality,
                                         std::chrono::milliseconds time_limit = capture_time_limit);

}  // namespace zq::capture
