/*
 * Shows a message box on Linux by writing the process id, title, flags and text as lines of
 * message-box.txt in the standin state folder. It then polls every 50 ms for message-box.answer,
 * which answer_message_box writes. own_message_box_open lets this process tell whether the box on
 * show is its own with a given title.
 */
#include "platform/message_box.h"

#include <mutex>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/standin_files.h"

namespace zq::platform {
namespace {

constexpr std::string_view box_file = "message-box.txt";
constexpr std::string_view answer_file = "message-box.answer";
constexpr std::chrono::milliseconds answer_poll{50};

std::mutex box_mutex;  // one box of this process at a time, as on a system-modal desktop

// Trailing carriage returns and blanks are dropped, so "yes \r\n" reads as "yes".
std::string first_line(const std::string& text) {
  std::size_t end = text.find('\n');
  std::string line = text.substr(0, end);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
    line.pop_back();
  return line;
}

// The file is deleted once read; any first line other than "yes" or "no" counts as ok.
std::optional<MessageBoxAnswer> take_answer(const std::filesystem::path& file) {
  Result<std::string> text = read_file(file);
  if (!text)
    return std::nullopt;
  (void)delete_file(file);
  std::string answer = first_line(text.value());
  if (answer == "yes")
    return MessageBoxAnswer::yes;
  if (answer == "no")
    return MessageBoxAnswer::no;
  return MessageBoxAnswer::ok;
}

}  // namespace

MessageBoxAnswer show_message_box(const MessageBox& box) {
  std::lock_guard lock(box_mutex);
  // The answer's path is taken once, as it is polled until the box is answered.
  std::optional<std::filesystem::path> answer = standin_file(answer_file);
  if (!answer)
    return MessageBoxAnswer::failed;
  (void)delete_file(*answer);  // an answer left over from an earlier box is not this one's
  std::string shown = std::to_string(current_process_id()) + "\n" + box.title + "\n" + box.flags +
                      "\n" + box.text + "\n";
  if (!replace_standin_file(box_file, shown))
    return MessageBoxAnswer::failed;
  std::optional<MessageBoxAnswer> given;
  // The wait has no limit and box_mutex stays held, so another thread's box waits until this one
  // is answered.
  while (!(given = take_answer(*answer)))
    std::this_thread::sleep_for(answer_poll);
  if (std::optional<std::filesystem::path> file = standin_file(box_file))
    (void)delete_file(*file);
  return *given;
}

bool own_message_box_open(const std::string& title) {
  std::optional<std::string> text = read_standin_file(box_file);
  if (!text)
    return false;
  std::size_t first = text->find('\n');
  if (first == std::string::npos)
    return false;
  std::size_t second = text->find('\n', first + 1);
  // With no second newline, second - first - 1 wraps to a count past the end, so the rest of the
  // text is compared as the title.
  return text->substr(0, first) == std::to_string(current_process_id()) &&
         text->substr(first + 1, second - first - 1) == title;
}

bool answer_message_box(MessageBoxAnswer answer) {
  // An answer is written only while a box file exists, so with no box showing nothing is queued
  // for a later one.
  if (!read_standin_file(box_file))
    return false;
  std::string_view word = answer == MessageBoxAnswer::yes  ? "yes"
                          : answer == MessageBoxAnswer::no ? "no"
                                                           : "ok";
  return replace_standin_file(answer_file, std::string(word) + "\n");
}

}  // namespace zq::platform
