#include "state/log_file.h"

#include <mutex>
#include <string>

#include "platform/files.h"
#include "state/atomic_file.h"
#include "state/clock.h"
#include "state/log_read.h"
#include "state/paths.h"

namespace zq::state {
namespace {

// A cut replaces the file by a new one; an append racing with it on another thread would land
// in the replaced file and be lost, so the process appends one line at a time.
std::mutex& append_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::string_view kept_after_cut(std::string_view content) {
  const std::size_t middle = content.size() / 2;
  const std::size_t line_feed = content.find('\n', middle);
  if (line_feed == std::string_view::npos)
    return content.substr(middle);
  return content.substr(line_feed + 1);
}

void append_log_line(const std::filesystem::path& path, std::string_view line) {
  std::string bytes;
  bytes.reserve(line.size() + 1);
  bytes.append(line);
  bytes.push_back('\n');

  std::lock_guard lock(append_mutex());
  (void)platform::create_directories(path.parent_path());
  Result<std::uint64_t> size = platform::file_size(path);
  if (size && size.value() > log_size_cap) {
    if (std::optional<LogBytes> content = read_log_bytes(path))
      (void)write_atomic(path, kept_after_cut(content->bytes));
  }
  Result<platform::WritableFile> file = platform::open_for_append(path);
  if (!file)
    return;
  // The line goes in whole or not at all: a line cut short by a full disk would take the next
  // line into it, and that one would lose its stamp.
  (void)platform::append_whole(file.value(), bytes);
}

void kiosk_log(std::string_view message) {
  std::optional<Path> path = kiosk_log_path();
  if (!path)
    return;
  std::string line = std::to_string(now_ms());
  line += ' ';
  line += one_log_line(message);
  append_log_line(*path, line);
}

std::string one_log_line(std::string_view message) {
  static constexpr char hex[] = "0123456789abcdef";
  auto escape = [](std::string& out, unsigned code_point) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
      out += hex[(code_point >> shift) & 0xf];
  };
  std::string line;
  line.reserve(message.size());
  for (std::size_t at = 0; at < message.size(); ++at) {
    const auto byte = static_cast<unsigned char>(message[at]);
    const auto next = [&](std::size_t offset) {
      return at + offset < message.size() ? static_cast<unsigned char>(message[at + offset]) : 0u;
    };
    if (byte == '\n') {
      line += "\\n";
    } else if (byte == '\r') {
      line += "\\r";
    } else if (byte == '\t') {
      line += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      escape(line, byte);
    } else if (byte == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f) {
      // C1 controls, U+0085 (next line) among them.
      escape(line, next(1));
      ++at;
    } else if (byte == 0xe2 && next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9)) {
      escape(line, 0x2000u | (next(2) & 0x3fu));
      at += 2;
    } else {
      line += static_cast<char>(byte);
    }
  }
  return line;
}

}  // namespace zq::state
