#include "platform/tools/user_units.h"

#include <cstdio>
#include <sstream>

#include "platform/environment.h"
#include "platform/folders.h"
#include "platform/program_files.h"

namespace zq::platform::tools {
namespace {

// Linux's own program, from the system's folders only.
std::optional<std::filesystem::path> systemctl_program() {
  for (const char* candidate : {"/usr/bin/systemctl", "/bin/systemctl"}) {
    if (is_executable_program(candidate))
      return std::filesystem::path(candidate);
  }
  return std::nullopt;
}

std::string hex_escape(unsigned char c) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02x", c);
  return text;
}

// A setting's value in double quotes: specifiers ("%") doubled, backslash and quotation mark
// escaped, control characters as C escapes, all of which the unit parser turns back.
std::string quoted_value(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '%') {
      out += "%%";
    } else if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      out += hex_escape(byte);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// systemd runs no program whose path holds a quotation mark, a backslash or a control
// character; it expands neither variables nor escapes in the path, only specifiers.
bool runnable_path(std::string_view path) {
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\'' || c == '\\' || byte < 0x20 || byte == 0x7f)
      return false;
  }
  return !path.empty();
}

// A one-line text setting: specifiers doubled, control characters as blanks.
std::string plain_line(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '%') {
      out += "%%";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

}  // namespace

UnitEnvironment session_environment() {
  // The display of the session and the folders the registering program keeps its data in; the
  // user manager's own environment may lack them (a session that never tells the manager), and
  // the task must run where it was registered, as Task Scheduler runs it in the user's session.
  static constexpr const char* names[] = {"DISPLAY",         "XAUTHORITY",    "WAYLAND_DISPLAY",
                                          "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                          "USERNAME",        "USERDOMAIN"};
  UnitEnvironment environment;
  for (const char* name : names) {
    EnvironmentValue value = read_environment(name);
    if (value.is_text() && !value.text.empty())
      environment.emplace_back(name, value.text);
  }
  return environment;
}

std::optional<std::uint64_t> duration_seconds(std::string_view text) {
  if (!text.starts_with('P'))
    return std::nullopt;
  text.remove_prefix(1);
  bool in_time = false;
  bool any = false;
  std::uint64_t total = 0;
  while (!text.empty()) {
    if (text.front() == 'T') {
      if (in_time)
        return std::nullopt;
      in_time = true;
      text.remove_prefix(1);
      continue;
    }
    std::uint64_t number = 0;
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
      if (number > 1'000'000'000)
        return std::nullopt;
      number = number * 10 + static_cast<std::uint64_t>(text[digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits == text.size())
      return std::nullopt;
    const char unit = text[digits];
    std::uint64_t scale = 0;
    if (!in_time && unit == 'D')
      scale = 86'400;
    else if (in_time && unit == 'H')
      scale = 3'600;
    else if (in_time && unit == 'M')
      scale = 60;
    else if (in_time && unit == 'S')
      scale = 1;
    else
      return std::nullopt;
    total += number * scale;
    any = true;
    text.remove_prefix(digits + 1);
  }
  if (!any || total == 0)
    return std::nullopt;
  return total;
}

std::optional<std::string> unit_stem(std::string_view task_name) {
  if (task_name.empty() || task_name.size() > 200 || task_name.front() == '.' ||
      task_name.front() == '-') {
    return std::nullopt;
  }
  for (char c : task_name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '.' || c == '-';
    if (!plain)
      return std::nullopt;
  }
  return std::string(task_name);
}

std::optional<UserUnits> make_user_units(const UnitTask& task, std::string_view stem,
                                         const UnitEnvironment& environment) {
  if (!runnable_path(task.command))
    return std::nullopt;
  const std::string name(stem);
  UserUnits units;
  std::string& service = units.service;
  service += "# The scheduled task \"" + name + "\": its program, started by " + name +
             ".timer and by \"schtasks /Run\".\n";
  service += "[Unit]\n";
  service += "Description=" + plain_line(task.description) + "\n\n";
  service += "[Service]\n";
  service += "Type=exec\n";
  std::string command;
  for (char c : task.command)
    command += c == '%' ? std::string("%%") : std::string(1, c);
  service += "ExecStart=\"" + command + "\"\n";
  for (const auto& [variable, value] : environment)
    service += "Environment=" + quoted_value(variable + "=" + value) + "\n";
  // As Task Scheduler starts a task: no console; and what the program starts is its own, left
  // running when the program ends (the supervisor's player outlives its supervisor).
  service += "StandardInput=null\n";
  service += "StandardOutput=null\n";
  service += "StandardError=null\n";
  service += "KillMode=process\n";

  if (!task.at_logon && !task.every_seconds)
    return units;
  std::string& timer = units.timer;
  timer += "# The triggers of the scheduled task \"" + name + "\".\n";
  timer += "[Unit]\n";
  timer += "Description=" + plain_line(task.description) + "\n\n";
  timer += "[Timer]\n";
  // The user manager starts with the user's first logon.
  if (task.at_logon)
    timer += "OnStartupSec=0\n";
  if (task.every_seconds) {
    // Counted from the last start of the task or of the timer: a start while the program still
    // runs changes nothing, as a new instance is ignored.
    const std::string seconds = std::to_string(*task.every_seconds);
    timer += "OnActiveSec=" + seconds + "\n";
    timer += "OnUnitActiveSec=" + seconds + "\n";
  }
  timer += "AccuracySec=1s\n";
  timer += "Unit=" + name + ".service\n\n";
  timer += "[Install]\n";
  timer += "WantedBy=timers.target\n";
  return units;
}

std::optional<std::filesystem::path> user_unit_folder() {
  std::optional<std::filesystem::path> config = roaming_app_data_dir();
  if (!config)
    return std::nullopt;
  return *config / "systemd" / "user";
}

Result<ToolOutput> run_systemctl(const std::vector<std::string>& arguments) {
  std::optional<std::filesystem::path> program = systemctl_program();
  if (!program)
    return Failure{"systemctl is not installed"};
  std::vector<std::string> all = {"--user", "--no-ask-password"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return run_program_captured(*program, all);
}

bool user_manager_serves(const std::filesystem::path& folder) {
  Result<ToolOutput> shown = run_systemctl({"show", "--property=UnitPath", "--value"});
  if (!shown || shown.value().exit_code != 0)
    return false;
  const std::string wanted = without_trailing_slashes(folder.lexically_normal().string());
  std::istringstream paths(shown.value().standard_output);
  std::string path;
  while (paths >> path) {
    if (without_trailing_slashes(std::filesystem::path(path).lexically_normal().string()) ==
        wanted) {
      return true;
    }
  }
  return false;
}

}  // namespace zq::platform::tools
