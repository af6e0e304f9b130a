// Stand-in for Windows' `schtasks`: "/Create /TN name /XML file [/F]" keeps the task document
// (UTF-16LE with its byte-order mark) in the task store "tasks/" of the stand-in state folder;
// "/Run /TN name" starts the task's <Command> at once, detached, as Task Scheduler would;
// "/Query [/TN name] [/XML]" shows the stored tasks; "/Delete /TN name [/F]" removes one.
// Where a systemd user manager answers, the task is also a user service with a timer (see
// user_units.h): the timer fires the logon and repetition triggers, "/Run" starts the service,
// and the status shown is the service's. Where none answers, the store's own start runs the
// task and nothing fires its triggers.
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/tools/arguments.h"
#include "platform/tools/process_table.h"
#include "platform/tools/store.h"
#include "platform/tools/task_document.h"
#include "platform/tools/user_units.h"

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

// The file's bytes replaced only when they differ: each write is flushed to disk, and the player
// registers the same task at every start. Whether it was written.
Result<bool> write_if_changed(const std::filesystem::path& file, const std::string& bytes) {
  Result<std::string> current = read_file(file);
  if (current.ok() && current.value() == bytes)
    return false;
  if (zq::Status written = replace_whole_file(file, bytes); !written.ok())
    return zq::Failure{written.error()};
  return true;
}

// The task's units in the user's unit folder, for a task name that can be a unit's.
struct UnitFiles {
  std::string stem;
  std::filesystem::path service;
  std::filesystem::path timer;
};

std::optional<UnitFiles> unit_files(std::string_view task_name) {
  std::optional<std::string> stem = unit_stem(task_name);
  std::optional<std::filesystem::path> folder = user_unit_folder();
  if (!stem || !folder)
    return std::nullopt;
  return UnitFiles{*stem, *folder / (*stem + ".service"), *folder / (*stem + ".timer")};
}

bool units_exist(const UnitFiles& files) {
  return path_exists(files.service);
}

bool served(const UnitFiles& files) {
  return user_manager_serves(files.service.parent_path());
}

// Runs `systemctl --user`; a failure is told on the error output in the tool's own form.
bool systemctl_ok(const std::vector<std::string>& arguments) {
  Result<ToolOutput> output = run_systemctl(arguments);
  if (!output.ok()) {
    print_error("ERROR: " + output.error());
    return false;
  }
  if (output.value().exit_code == 0)
    return true;
  std::string text = output.value().standard_error;
  text = text.substr(0, text.find('\n'));
  print_error("ERROR: " +
              (text.empty() ? std::string("systemctl ") + arguments.front() + " failed" : text));
  return false;
}

// Writes what changed of the task's units; with a user manager that reads them, has it load
// them and turns the timer on (and starts it, so that its triggers count from now).
bool install_units(const UnitFiles& files, const UserUnits& units, bool manager) {
  if (!zq::platform::create_directories(files.service.parent_path()).ok()) {
    print_error("ERROR: Access is denied.");
    return false;
  }
  Result<bool> service_changed = write_if_changed(files.service, units.service);
  Result<bool> timer_changed = false;
  if (!units.timer.empty()) {
    timer_changed = write_if_changed(files.timer, units.timer);
  } else if (path_exists(files.timer)) {
    if (manager)
      (void)run_systemctl({"disable", "--now", files.stem + ".timer"});
    timer_changed = delete_file(files.timer).ok();
  }
  if (!service_changed.ok() || !timer_changed.ok()) {
    print_error("ERROR: Access is denied.");
    return false;
  }
  if (!manager)
    return true;
  if ((service_changed.value() || timer_changed.value()) && !systemctl_ok({"daemon-reload"}))
    return false;
  return units.timer.empty() || systemctl_ok({"enable", "--now", files.stem + ".timer"});
}

// The triggers stop; a running instance of the program is left to end by itself, as deleting a
// task does not end what it started.
void remove_units(const UnitFiles& files, bool manager) {
  if (manager && path_exists(files.timer))
    (void)run_systemctl({"disable", "--now", files.stem + ".timer"});
  (void)delete_file(files.timer);
  (void)delete_file(files.service);
  if (manager)
    (void)run_systemctl({"daemon-reload"});
}

int create_task(const std::string& name, const std::string& xml_file, bool force) {
  Result<std::string> bytes = read_file(xml_file);
  if (!bytes.ok())
    return not_found();
  std::optional<std::string> text = decode_task_file(bytes.value());
  std::optional<TaskDocument> document = text ? read_task_document(*text) : std::nullopt;
  if (!document) {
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
  // A new spelling of the name replaces the task of the old one, units and all.
  if (existing && existing->stem() != name) {
    if (std::optional<UnitFiles> old_units = unit_files(existing->stem().string());
        old_units && units_exist(*old_units)) {
      remove_units(*old_units, served(*old_units));
    }
    (void)delete_file(*existing);
  }
  if (!write_if_changed(*store / (name + ".xml"), bytes.value()).ok()) {
    print_error("ERROR: Access is denied.");
    return 1;
  }
  // Units are written where a user manager reads them, and kept up to date where they exist
  // from an earlier session with one.
  if (std::optional<UnitFiles> files = unit_files(name)) {
    const bool manager = served(*files);
    if (manager || units_exist(*files)) {
      std::optional<UserUnits> units =
          make_user_units(document->task, files->stem, session_environment());
      if (!units && units_exist(*files))
        remove_units(*files, manager);  // they would start a program the task no longer names
      if (units && !install_units(*files, *units, manager))
        return 1;
    }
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

// Whether the task's program runs now, as the user manager or the store's run record tells.
bool task_running(const std::filesystem::path& file, bool manager) {
  const std::string task_name = file.stem().string();
  if (std::optional<UnitFiles> files = unit_files(task_name);
      manager && files && units_exist(*files)) {
    Result<ToolOutput> active = run_systemctl({"is-active", "--quiet", files->stem + ".service"});
    return active.ok() && active.value().exit_code == 0;
  }
  return last_instance_running(file.parent_path() / (task_name + ".run.json"));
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
  const std::string stored_name = file->stem().string();
  const std::string success =
      "SUCCESS: Attempted to run the scheduled task \"" + stored_name + "\".";
  // The user manager holds one instance of its service: a start while it runs is ignored.
  if (std::optional<UnitFiles> files = unit_files(stored_name);
      files && units_exist(*files) && served(*files)) {
    if (!systemctl_ok({"start", files->stem + ".service"}))
      return 1;
    print_line(success);
    return 0;
  }
  std::filesystem::path run_record = *store / (stored_name + ".run.json");
  if (!(task->ignore_new && last_instance_running(run_record))) {
    // Only the task's own program, without arguments, detached from this tool: no standard
    // handles and a process group of its own, in this session.
    Result<ChildProcess> started =
        start_program({task->task.command, {}, StandardHandles::none, /*own_process_group=*/true});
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
  print_line(success);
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
  std::optional<std::filesystem::path> folder = user_unit_folder();
  const bool manager = !files.empty() && folder && user_manager_serves(*folder);
  print_line("");
  print_line("Folder: \\");
  print_line("TaskName                                 Next Run Time          Status");
  print_line("======================================== ====================== ===============");
  for (const std::filesystem::path& file : files) {
    std::string task_name = file.stem().string();
    const bool running = task_running(file, manager);
    task_name.resize(std::max<std::size_t>(task_name.size(), 40), ' ');
    print_line(task_name + " N/A                    " + (running ? "Running" : "Ready"));
  }
  return 0;
}

int delete_task(const std::string& name, bool force) {
  std::optional<std::filesystem::path> store = task_store();
  std::optional<std::filesystem::path> file = store ? stored_task(*store, name) : std::nullopt;
  if (!file)
    return not_found();
  const std::string stored_name = file->stem().string();
  if (!force) {
    std::cout << "WARNING: Are you sure you want to remove the task \"" << stored_name
              << "\" (Y/N)? " << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    if (!equals_ignoring_case(answer, "y") && !equals_ignoring_case(answer, "yes")) {
      print_line("The operation was canceled by the user.");
      return 1;
    }
  }
  if (std::optional<UnitFiles> files = unit_files(stored_name); files && units_exist(*files))
    remove_units(*files, served(*files));
  if (!delete_file(*file).ok()) {
    print_error("ERROR: Access is denied.");
    return 1;
  }
  (void)delete_file(*store / (stored_name + ".run.json"));
  print_line("SUCCESS: The scheduled task \"" + stored_name + "\" was successfully deleted.");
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
    } else if (is_switch(argument, "F") &&
               (is_switch(verb, "Create") || is_switch(verb, "Delete"))) {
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
  if (is_switch(verb, "Delete")) {
    if (!name)
      return invalid_syntax("/Delete");
    return delete_task(*name, force);
  }
  return invalid_option(verb, "");
}
