/*
 * Reads facts about the machine: fields of the os-release file, the first lines of the DMI vendor
 * and product files under /sys, and the kernel release from uname.
 */
#include "platform/system_facts.h"

#include <sys/utsname.h>

#include "platform/files.h"

namespace zq::platform {
namespace {

std::optional<std::string> first_line_of(const std::filesystem::path& path) {
  Result<std::string> content = read_file(path);
  if (!content)
    return std::nullopt;
  // An empty file or empty first line counts as no value.
  std::string line = content.value().substr(0, content.value().find('\n'));
  if (line.empty())
    return std::nullopt;
  return line;
}

// Shell-style quoting as os-release allows it: one pair of quotes, backslash escapes inside
// double quotes.
std::string unquoted(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    const char quote = value.front();
    value = value.substr(1, value.size() - 2);
    if (quote == '\'')
      return std::string(value);
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // A backslash is dropped and the next character kept: "a\"b" inside double quotes gives a"b;
      // a backslash ending the value is kept.
      if (value[i] == '\\' && i + 1 < value.size())
        ++i;
      text.push_back(value[i]);
    }
    return text;
  }
  return std::string(value);
}

// The value of `field` in an os-release text ("KEY=value" lines, the value optionally quoted);
// nothing when the field is not there.
std::optional<std::string> os_release_field(std::string_view text, std::string_view field) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    std::size_t equals = line.find('=');
    // The key is compared exactly and the first line with it wins; a line with no '=' is skipped.
    if (equals != std::string_view::npos && line.substr(0, equals) == field)
      return unquoted(line.substr(equals + 1));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> system_release_field(std::string_view field) {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    Result<std::string> content = read_file(file);
    // The first readable file decides: when /etc/os-release reads but lacks the field,
    // /usr/lib/os-release is not consulted.
    if (content)
      return os_release_field(content.value(), field);
  }
  return std::nullopt;
}

std::optional<std::string> firmware_vendor() {
  return first_line_of("/sys/class/dmi/id/sys_vendor");
}

std::optional<std::string> firmware_product() {
  return first_line_of("/sys/class/dmi/id/product_name");
}

std::optional<std::string> kernel_release() {
  struct utsname names {};
  if (::uname(&names) != 0)
    return std::nullopt;
  // The release is text such as "6.1.0-18-amd64", whose leading numbers the machine registry
  // parses.
  return std::string(names.release);
}

}  // namespace zq::platform
