// Stand-in for Windows' `schtasks`: "/Create /TN name /XML file [/F]" stores the task document
// (UTF-16LE with its byte-order mark) in the task store "tasks/" of the stand-in state folder;
// "/Run /TN name" starts the task's <Command> at once, detached, as Task Scheduler would;
// "/Query [/TN name] [/XML]" shows the stored tasks. Triggers are kept, not acted on: nothing
// here starts a task by itself at logon or every minute.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/tools/arguments.h"
#include "platform/tools/process_table.h"
#include "platform/tools/store.h"

using namespace zq::platform;
using namespace zq::platform::tools;
using zq::Result;

namespace {

int invalid_option(std::string_view option, std::string_view verb) {
  print_error("ERROR: Invalid argument/option - '" + std::string(option) + "'.");
  print_error("Type \"SCHTASKS " + std::string(verb) + " /?\" for usage.");
  return 1;
}

int invalid_syntax(std::string_view verb) {
  print_error("ERROR: Invalid syntax.");
  print_error("Type \"SCHTASKS " + std::string(verb) + " /?\" for usage.");
  return 1;
}

int not_found() {
  print_error("ERROR: The system cannot find the file specified.");
  return 1;
}

// A task name stands for one file of the store: no folders, nothing a file name cannot hold.
bool is_valid_task_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.front() == '.')
    return false;
  for (unsigned char c : name) {
    if (c < 0x20 ||
        std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// UTF-16LE after a byte-order mark, as UTF-8; nothing for anything else.
std::optional<std::string> decode_task_file(const std::string& bytes) {
  if (bytes.size() < 2 || bytes.size() % 2 != 0 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
      static_cast<unsigned char>(bytes[1]) != 0xFE) {
    return std::nullopt;
  }
  std::string text;
  auto unit = [&](std::size_t at) {
    return static_cast<char32_t>(static_cast<unsigned char>(bytes[at]) |
                                 (static_cast<unsigned char>(bytes[at + 1]) << 8));
  };
  for (std::size_t i = 2; i < bytes.size(); i += 2) {
    char32_t c = unit(i);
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

// The text of the first element `name` inside `scope`, entities resolved; nothing when absent.
std::optional<std::string> element_text(std::string_view document, std::string_view name) {
  std::string open = "<" + std::string(name) + ">";
  std::string close = "</" + std::string(name) + ">";
  std::size_t start = document.find(open);
  if (start == std::string_view::npos)
    return std::nullopt;
  start += open.size();
  std::size_t end = document.find(close, start);
  if (end == std::string_view::npos)
    return std::nullopt;
  std::string_view raw = document.substr(start, end - start);
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      text += raw[i];
      continue;
    }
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
    i = semicolon;
  }
  return text;
}

struct TaskDocument {
  std::string command;
  bool ignore_new = true;  // Task Scheduler's own default
};

// Enough of the task schema to run the task: one Task root, an Exec action with a Command.
std::optional<TaskDocument> read_task_document(const std::string& text) {
  std::string_view document = text;
  while (!document.empty() &&
         std::string_view(" \t\r\n").find(document.back()) != std::string_view::npos) {
    document.remove_suffix(1);
  }
  if (document.find("<Task ") == std::string_view::npos || !document.ends_with("</Task>")) {
    return std::nullopt;
  }
  std::size_t exec = document.find("<Exec>");
  if (exec == std::string_view::npos)
    return std::nullopt;
  std::optional<std::string> command = element_text(document.substr(exec), "Command");
  if (!command || command->empty())
    return std::nullopt;
  TaskDocument task{*command};
  if (std::optional<std::string> policy = element_text(document, "MultipleInstancesPolicy")) {
    task.ignore_new = *policy == "IgnoreNew";
  }
  return task;
}

std::optional<std::filesystem::path> task_store() {
  std::optional<std::filesystem::path> folder = state_folder();
  if (!folder)
    return std::nullopt;
  std::filesystem::path store = *folder / "tasks";
  if (!zq::platform::create_directories(store).ok())
    return std::nullopt;
  return store;
}

// Task names are case-insensitive: the stored file of `name` in whatever case it was created.
std::optional<std::filesystem::path> stored_task(const std::filesystem::path& store,
                                                 std::string_view name) {
  std::error_code error;
  for (auto entry = std::filesystem::directory_iterator(store, error);
       !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    std::filesystem::path file = entry->path();
    if (file.extension() == ".xml" && equals_ignoring_case(file.stem().string(), name)) {
      return file;
    }
  }
  return std::nullopt;
}

int create_task(const std::string& name, const std::string& xml_file, bool force) {
  Result<std::string> bytes = read_file(xml_file);
  if (!bytes.ok())
    return not_found();
  std::optional<std::string> text = decode_task_file(bytes.value());
  if (!text || !read_task_document(*text)) {
    print_error("ERROR: The task XML is malformed.");
    return 1;
  }
  std::optional<std::filesystem::path> store = task_store();
  if (!store) {
    print_error("ERROR: The task store cannot be opened.");
    return 1;
  }
  std::optional<std::filesystem::path> existing = stored_task(*store, name);
  if (existing && !force) {
    print_error("ERROR: Cannot create a file when that file already exists.");
    return 1;
  }
  if (existing && existing->stem() != name)
    (void)delete_file(*existing);
  if (!replace_whole_file(*store / (name + ".xml"), bytes.value()).ok()) {
    print_error("ERROR: Access is denied.");
    return 1;
  }
  print_line("SUCCESS: The scheduled task \"" + name + "\" has successfully been created.");
  return 0;
}

// The record of the instance that "/Run" started last, to honour "IgnoreNew" across runs: a
// process id alone could be reused, so its start time is kept with it.
bool last_instance_running(const std::filesystem::path& run_record) {
  nlohmann::ordered_json record = read_store(run_record);
  if (!record.contains("pid") || !record["pid"].is_number_unsigned() ||
      !record.contains("startTicks") || !record["startTicks"].is_number_unsigned()) {
    return false;
  }
  std::uint32_t pid = record["pid"].get<std::uint32_t>();
  std::optional<std::uint64_t> ticks = process_start_ticks(pid);
  return ticks && *ticks == record["startTicks"].get<std::uint64_t>();
}

int run_task(const std::string& name) {
  std::optional<std::filesystem::path> store = task_store();
  if (!store)
    return not_found();
  std::optional<std::filesystem::path> file = stored_task(*store, name);
  if (!file)
    return not_found();
  Result<std::string> bytes = read_file(*file);
  std::optional<std::string> text = bytes.ok() ? decode_task_file(bytes.value()) : std::nullopt;
  std::optional<TaskDocument> task = text ? read_task_document(*text) : std::nullopt;
  if (!task) {
    print_error("ERROR: The task image is corrupt or has been tampered with.");
    return 1;
  }
  std::filesystem::path run_record = *store / (file->stem().string() + ".run.json");
  if (!(task->ignore_new && last_instance_running(run_record))) {
    // Only the task's own program, without arguments, detached from this tool: no standard
    // handles and a process group of its own, in this session.
    Result<ChildProcess> started =
        start_program({task->command, {}, StandardHandles::none, /*own_process_group=*/true});
    if (!started.ok()) {
      print_error("ERROR: " + started.error());
      return 1;
    }
    std::uint32_t pid = started.value().process_id();
    nlohmann::ordered_json record = {{"pid", pid}};
    if (std::optional<std::uint64_t> ticks = process_start_ticks(pid)) {
      record["startTicks"] = *ticks;
    }
    (void)replace_whole_file(run_record, record.dump() + "\n");
  }
  print_line("SUCCESS: Attempted to run the scheduled task \"" + file->stem().string() + "\".");
  return 0;
}

int query_tasks(const std::optional<std::string>& name, bool as_xml) {
  std::optional<std::filesystem::path> store = task_store();
  std::vector<std::filesystem::path> files;
  if (name) {
    std::optional<std::filesystem::path> file = store ? stored_task(*store, *name) : std::nullopt;
    if (!file)
      return not_found();
    files.push_back(*file);
  } else if (store) {
    std::error_code error;
    for (auto entry = std::filesystem::directory_iterator(*store, error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
      if (entry->path().extension() == ".xml")
        files.push_back(entry->path());
    }
  }
  if (as_xml) {
    for (const std::filesystem::path& file : files) {
      Result<std::string> bytes = read_file(file);
      std::optional<std::string> text = bytes.ok() ? decode_task_file(bytes.value()) : std::nullopt;
      if (!text)
        return not_found();
      print_line(*text);
    }
    return 0;
  }
  print_line("");
  print_line("Folder: \\");
  print_line("TaskName                                 Next Run Time          Status");
  print_line("======================================== ====================== ===============");
  for (const std::filesystem::path& file : files) {
    std::string task_name = file.stem().string();
    bool running = last_instance_running(file.parent_path() / (task_name + ".run.json"));
    task_name.resize(std::max<std::size_t>(task_name.size(), 40), ' ');
    print_line(task_name + " N/A                    " + (running ? "Running" : "Ready"));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments = arguments_of(argc, argv);
  if (arguments.empty())
    return query_tasks(std::nullopt, false);
  const std::string verb = arguments[0];
  std::optional<std::string> name, xml_file;
  bool force = false, xml = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (is_switch(argument, "TN") || (is_switch(argument, "XML") && is_switch(verb, "Create"))) {
      // A value may itself begin with "/": this platform's paths do.
      if (i + 1 >= arguments.size())
        return invalid_syntax(verb);
      (is_switch(argument, "TN") ? name : xml_file) = arguments[++i];
    } else if (is_switch(argument, "F") && is_switch(verb, "Create")) {
      force = true;
    } else if (is_switch(argument, "XML") && is_switch(verb, "Query")) {
      xml = true;
    } else {
      return invalid_option(argument, verb);
    }
  }
  if (name && !is_valid_task_name(*name)) {
    print_error("ERROR: The filename, directory name, or volume label syntax is incorrect.");
    return 1;
  }
  if (is_switch(verb, "Create")) {
    if (!name || !xml_file)
      return invalid_syntax("/Create");
    return create_task(*name, *xml_file, force);
  }
  if (is_switch(verb, "Run")) {
    if (!name)
      return invalid_syntax("/Run");
    return run_task(*name);
  }
  if (is_switch(verb, "Query"))
    return query_tasks(name, xml);
  return invalid_option(verb, "");
}
