/*
 * Writes, removes and checks a desktop autostart entry named after the identifier, in the
 * autostart folder under the roaming application-data folder. autostart_entry_text builds the
 * entry and quotes the program path and each argument for Exec. enable_autostart writes that text
 * to a temporary file beside the target, then replaces the target with it.
 */
#include "shell/autostart.h"

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace zq::shell {
namespace {

// Desktop-entry Exec quoting: the path in double quotes, each of the four reserved characters
// after a backslash, then the string-value escapes on top (so a backslash becomes four) and
// every % doubled (a lone % would start a field code).
std::string quote_exec_argument(const std::string& argument) {
  // Example: a"b% becomes "a\\"b%%". String unescaping turns that into "a\"b%%", and Exec quoting
  // then turns it into a"b%.
  std::string quoted = "\"";
  for (char c : argument) {
    switch (c) {
      case '\\':
        quoted += "\\\\\\\\";
        break;
      case '"':
      case '`':
      case '$':
        quoted += "\\\\";
        quoted += c;
        break;
      case '%':
        quoted += "%%";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

}  // namespace

std::string autostart_entry_text(const AutostartEntry& entry) {
  std::string exec = quote_exec_argument(entry.program.string());
  for (const std::string& argument : entry.arguments) {
    exec += ' ';
    exec += quote_exec_argument(argument);
  }
  return "[Desktop Entry]\nType=Application\nName=" + entry.product_name + "\nExec=" + exec +
         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

Result<std::filesystem::path> autostart_entry_path(const std::string& identifier) {
  auto config = platform::roaming_app_data_dir();
  if (!config)
    return Failure{"no configuration folder for the autostart entry"};
  return *config / "autostart" / (identifier + ".desktop");
}

Status enable_autostart(const AutostartEntry& entry) {
  auto path = autostart_entry_path(entry.identifier);
  if (!path)
    return Failure{path.error()};
  if (auto made = platform::create_directories(path.value().parent_path()); !made)
    return made;
  std::string temporary_name = ".";
  temporary_name += path.value().filename().string();
  temporary_name += ".tmp.";
  temporary_name += std::to_string(platform::current_process_id());
  const std::filesystem::path temporary = path.value().parent_path() / temporary_name;
  auto file = platform::create_or_truncate(temporary);
  if (!file)
    return Failure{file.error()};
  Status written = platform::write_all(file.value(), autostart_entry_text(entry));
  // The replace happens only after the content has been flushed, and the handle is closed first
  // either way.
  if (written)
    written = platform::flush_to_disk(file.value());
  file.value().close();
  if (written)
    written = platform::replace_file(temporary, path.value());
  // A failed delete is ignored, so the first error is the one returned.
  if (!written)
    (void)platform::delete_file(temporary);
  return written;
}

Status disable_autostart(const std::string& identifier) {
  auto path = autostart_entry_path(identifier);
  if (!path)
    return Failure{path.error()};
  // An entry that is already gone counts as disabled, not as a failure.
  if (!platform::path_exists(path.value()))
    return {};
  return platform::delete_file(path.value());
}

bool is_autostart_enabled(const std::string& identifier) {
  auto path = autostart_entry_path(identifier);
  return path && platform::is_regular_file(path.value());
}

}  // namespace zq::shell
