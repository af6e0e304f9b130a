/*
 * Sets up the scheduled task that starts and restarts the supervisor program beside the player. It
 * builds an XML task definition for the current user and the supervisor's path, escaping both. It
 * re-encodes that text as UTF-16LE behind a byte-order mark and writes it to a temporary file
 * named per process and per call. Then schtasks creates or replaces the task and starts it at
 * once. Each step swallows its own failure and returns quietly, so callers never learn whether the
 * task exists.
 */
#include "lib/supervision_task.h"

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/program_files.h"
#include "platform/tools.h"
#include "state/paths.h"
#include "state/text.h"

namespace zq::lib {
namespace {

// Each registration writes a definition file of its own, so that overlapping ones (a page's
// quick requests, a maintenance run beside the player's own start) never read each other's.
std::atomic<std::uint64_t> definition_file_counter{0};

// Appends one UTF-16 code unit low byte first; for example 0x00E9 becomes the bytes 0xE9, 0x00.
void append_code_unit(std::string& out, std::uint32_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>((unit >> 8) & 0xFF);
}

}  // namespace

// No known path means nothing to delete; a failed or needless delete is ignored.
void clear_closed_flag() {
  std::optional<std::filesystem::path> path = state::closed_flag_path();
  if (!path)
    return;
  (void)platform::delete_file(*path);
}

std::optional<std::filesystem::path> find_watchdog_exe() {
  Result<std::filesystem::path> own = platform::current_executable_path();
  if (!own.ok())
    return std::nullopt;
  return find_watchdog_exe_beside(own.value());
}

std::optional<std::filesystem::path> find_watchdog_exe_beside(
    const std::filesystem::path& program) {
  std::filesystem::path folder = program.parent_path();
  // A bare file name with no folder part gives nothing rather than a lookup in the current
  // directory.
  if (folder.empty())
    return std::nullopt;
  std::filesystem::path watchdog = folder / platform::program_file_name("zandrelquove-watchdog");
  // Only existence is checked; the file is not tested for being runnable.
  if (!platform::path_exists(watchdog))
    return std::nullopt;
  return watchdog;
}

// The reserve is only a lower bound, since each escaped character grows; "a<b" becomes "a&lt;b".
std::string xml_escape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// The XML declaration says UTF-16 because utf16le_with_bom converts this UTF-8 text before it is
// written. Under the task scheduler schema, IgnoreNew skips a start while one instance runs, PT0S
// removes the run-time limit, and the one-minute repetition and restart-on-failure keep restarting
// the supervisor.
std::string watchdog_task_document(std::string_view task_user, std::string_view watchdog_path) {
  const std::string user = xml_escape(task_user);
  const std::string command = xml_escape(watchdog_path);
  const std::vector<std::string> lines = {
      R"(<?xml version="1.0" encoding="UTF-16"?>)",
      R"(<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">)",
      "  <RegistrationInfo><Description>ZandrelQuove Player keep-alive "
      "supervisor</Description></RegistrationInfo>",
      "  <Triggers>",
      "    <LogonTrigger><Enabled>true</Enabled><UserId>" + user + "</UserId></LogonTrigger>",
      "    <TimeTrigger><Enabled>true</Enabled><StartBoundary>2000-01-01T00:00:00</"
      "StartBoundary><Repetition><Interval>PT1M</Interval></Repetition></TimeTrigger>",
      "  </Triggers>",
      R"(  <Principals><Principal id="Author"><UserId>)" + user +
          "</UserId><LogonType>InteractiveToken</LogonType><RunLevel>LeastPrivilege</"
          "RunLevel></Principal></Principals>",
      "  <Settings>",
      "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>",
      "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>",
      "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>",
      "    <StartWhenAvailable>true</StartWhenAvailable>",
      "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>",
      "    <RestartOnFailure><Interval>PT1M</Interval><Count>999</Count></RestartOnFailure>",
      "  </Settings>",
      R"(  <Actions Context="Author"><Exec><Command>)" + command + "</Command></Exec></Actions>",
      "</Task>",
  };
  std::string document;
  // Lines are joined with '\n' and no newline follows the last line.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0)
      document += '\n';
    document += lines[i];
  }
  return document;
}

std::string utf16le_with_bom(std::string_view utf8_text) {
  // Valid UTF-8 is expected; anything else is first made valid with replacement characters.
  const std::string text = state::decode_utf8_lossy(utf8_text);
  std::string out = "\xFF\xFE";
  out.reserve(2 + text.size() * 2);
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    std::uint32_t code_point;
    std::size_t length;
    // The lead byte picks the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
    // otherwise four. For example C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    if (byte(i) < 0x80) {
      code_point = byte(i);
      length = 1;
    } else if (byte(i) < 0xE0) {
      code_point = (byte(i) & 0x1Fu) << 6 | (byte(i + 1) & 0x3Fu);
      length = 2;
    } else if (byte(i) < 0xF0) {
      code_point = (byte(i) & 0x0Fu) << 12 | (byte(i + 1) & 0x3Fu) << 6 | (byte(i + 2) & 0x3Fu);
      length = 3;
    } else {
      code_point = (byte(i) & 0x07u) << 18 | (byte(i + 1) & 0x3Fu) << 12 |
                   (byte(i + 2) & 0x3Fu) << 6 | (byte(i + 3) & 0x3Fu);
      length = 4;
    }
    i += length;
    // Code points above the Basic Multilingual Plane become a surrogate pair. For U+1F600, 0xF600
    // remains after subtracting 0x10000, the high unit is 0xD800 + 0x3D = 0xD83D and the low unit
    // is 0xDC00 + 0x200 = 0xDE00.
    if (code_point >= 0x10000) {
      code_point -= 0x10000;
      append_code_unit(out, 0xD800 + (code_point >> 10));
      append_code_unit(out, 0xDC00 + (code_point & 0x3FF));
    } else {
      append_code_unit(out, code_point);
    }
  }
  return out;
}

void register_watchdog_task(const std::filesystem::path& watchdog_exe) {
  platform::EnvironmentValue user_name = platform::read_environment("USERNAME");
  // Without a user name no task is registered at all; with a domain the task user has the form
  // "WORK\kiosk".
  if (!user_name.is_text() || user_name.text.empty())
    return;
  platform::EnvironmentValue domain = platform::read_environment("USERDOMAIN");
  const std::string task_user = domain.is_text() && !domain.text.empty()
                                    ? domain.text + "\\" + user_name.text
                                    : user_name.text;
  const std::string path_text = state::decode_utf8_lossy(watchdog_exe.string());
  const std::string bytes = utf16le_with_bom(watchdog_task_document(task_user, path_text));

  // Process id plus counter keep names apart within and across processes; the third call in
  // process 4120 uses "zandrelquove-watchdog-task-4120-2.xml".
  const std::filesystem::path file =
      platform::temp_dir() /
      ("zandrelquove-watchdog-task-" + std::to_string(platform::current_process_id()) + "-" +
       std::to_string(definition_file_counter.fetch_add(1)) + ".xml");
  {
    // The inner scope ends the file object's life before schtasks reads the file.
    Result<platform::WritableFile> out = platform::create_or_truncate(file);
    if (!out.ok())
      return;
    if (!platform::write_all(out.value(), bytes).ok()) {
      // A failed write closes and deletes the file, so no partial definition is left behind.
      out.value().close();
      (void)platform::delete_file(file);
      return;
    }
  }
  // /F replaces any task of the same name, and /Run starts it now rather than at the next trigger;
  // both results are ignored and the file is removed afterwards.
  const std::string task_name(watchdog_task_name);
  (void)platform::run_tool("schtasks", {"/Create", "/TN", task_name, "/XML",
                                        state::decode_utf8_lossy(file.string()), "/F"});
  (void)platform::run_tool("schtasks", {"/Run", "/TN", task_name});
  (void)platform::delete_file(file);
}

}  // namespace zq::lib
