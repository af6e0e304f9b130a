/*
 * Reads a scheduled task's definition without an XML parser: decode_task_file turns the UTF-16LE
 * bytes after a byte-order mark into UTF-8, and read_task_document finds elements by plain text
 * search for their tags. element_block returns the raw text between a start tag and the next
 * matching end tag, element_text resolves the five named entities in it, and enabled_trigger
 * narrows later searches to one trigger's block. element_block matches only tags without
 * attributes, so the root is checked separately by looking for "<Task ".
 */
#include "platform/tools/task_document.h"

#include <string_view>

namespace zq::platform::tools {
namespace {

// The text between the element's start and end tags (no attributes), unresolved.
std::optional<std::string_view> element_block(std::string_view document, std::string_view name) {
  // Appended piece by piece: GCC 12 at -O3 misreads "<" + std::string(name) as an overlapping
  // copy (-Wrestrict).
  std::string open(1, '<');
  open.append(name).push_back('>');
  std::string close("</");
  close.append(name).push_back('>');
  // The first start tag wins and the end tag is looked for after it; e.g. in "<a><b>x</b></a>"
  // with name "b" the block starts at 6, the end tag is at 7, giving "x".
  std::size_t start = document.find(open);
  if (start == std::string_view::npos)
    return std::nullopt;
  start += open.size();
  std::size_t end = document.find(close, start);
  if (end == std::string_view::npos)
    return std::nullopt;
  return document.substr(start, end - start);
}

// The text of the first element `name`, entities resolved; nothing when absent.
std::optional<std::string> element_text(std::string_view document, std::string_view name) {
  std::optional<std::string_view> block = element_block(document, name);
  if (!block)
    return std::nullopt;
  std::string_view raw = *block;
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      text += raw[i];
      continue;
    }
    // An '&' with no ';' after it makes the whole text unreadable instead of being copied.
    std::size_t semicolon = raw.find(';', i);
    if (semicolon == std::string_view::npos)
      return std::nullopt;
    std::string_view entity = raw.substr(i + 1, semicolon - i - 1);
    if (entity == "amp") {
      text += '&';
    } else if (entity == "lt") {
      text += '<';
    } else if (entity == "gt") {
      text += '>';
    } else if (entity == "quot") {
      text += '"';
    } else if (entity == "apos") {
      text += '\'';
    } else {
      return std::nullopt;  // numeric references are not needed by any task we store
    }
    // Jumps to the ';'; the loop's ++i then resumes after it, so "a&lt;b" becomes "a<b".
    i = semicolon;
  }
  return text;
}

// A trigger element that is there and not switched off.
std::optional<std::string_view> enabled_trigger(std::string_view document, std::string_view name) {
  std::optional<std::string_view> trigger = element_block(document, name);
  // An optional compares unequal to "false" when Enabled is absent or unreadable, so only an
  // explicit false switches a trigger off.
  if (!trigger || element_text(*trigger, "Enabled") == "false")
    return std::nullopt;
  return trigger;
}

}  // namespace

std::optional<std::string> decode_task_file(const std::string& bytes) {
  // Needs an even length and the FF FE mark; a file holding only the mark decodes to an empty
  // string.
  if (bytes.size() < 2 || bytes.size() % 2 != 0 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
      static_cast<unsigned char>(bytes[1]) != 0xFE) {
    return std::nullopt;
  }
  std::string text;
  // One little-endian code unit: the byte at `at` is the low half, the next byte the high half.
  auto unit = [&](std::size_t at) {
    return static_cast<char32_t>(static_cast<unsigned char>(bytes[at]) |
                                 (static_cast<unsigned char>(bytes[at + 1]) << 8));
  };
  for (std::size_t i = 2; i < bytes.size(); i += 2) {
    char32_t c = unit(i);
    // A high surrogate must be followed by a low one; e.g. D83D then DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600, and i skips the low unit.
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 2 >= bytes.size())
        return std::nullopt;
      char32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF)
        return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    // UTF-8 in one to four bytes chosen by range; e.g. U+00E9 gives 0xC0|3 = C3 and 0x80|0x29 =
    // A9.
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x800) {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      text += static_cast<char>(0xE0 | (c >> 12));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (c >> 18));
      text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

std::optional<TaskDocument> read_task_document(const std::string& text) {
  std::string_view document = text;
  // Trailing blanks and line ends are dropped so the ends_with check accepts a document ending in
  // a newline.
  while (!document.empty() &&
         std::string_view(" \t\r\n").find(document.back()) != std::string_view::npos) {
    document.remove_suffix(1);
  }
  if (document.find("<Task ") == std::string_view::npos || !document.ends_with("</Task>")) {
    return std::nullopt;
  }
  // Command is searched for only from the first <Exec> onward, so a Command element earlier in the
  // document is not taken.
  std::size_t exec = document.find("<Exec>");
  if (exec == std::string_view::npos)
    return std::nullopt;
  std::optional<std::string> command = element_text(document.substr(exec), "Command");
  if (!command || command->empty())
    return std::nullopt;
  TaskDocument task;
  task.task.command = *command;
  task.task.description = element_text(document, "Description").value_or("");
  task.task.at_logon = enabled_trigger(document, "LogonTrigger").has_value();
  // Interval is read only from inside an enabled TimeTrigger; whatever duration_seconds returns,
  // possibly nothing, becomes every_seconds.
  if (std::optional<std::string_view> trigger = enabled_trigger(document, "TimeTrigger")) {
    if (std::optional<std::string> interval = element_text(*trigger, "Interval"))
      task.task.every_seconds = duration_seconds(*interval);
  }
  if (std::optional<std::string> policy = element_text(document, "MultipleInstancesPolicy")) {
    // Any other policy value clears ignore_new; an absent policy keeps the default.
    task.ignore_new = *policy == "IgnoreNew";
  }
  return task;
}

}  // namespace zq::platform::tools
