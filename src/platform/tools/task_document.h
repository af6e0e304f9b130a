// The task definition document of a scheduled task, as `schtasks /Create` takes it: the file's
// UTF-16LE form, and what the stand-in runs and fires of it. The stand-in `schtasks` (its main
// thread) and the tests of the units it makes.
#pragma once

#include <optional>
#include <string>

#include "platform/tools/user_units.h"

namespace zq::platform::tools {

struct TaskDocument {
  UnitTask task;
  bool ignore_new = true;  // Task Scheduler's own default
};

// UTF-16LE after a byte-order mark, as UTF-8; nothing for anything else.
std::optional<std::string> decode_task_file(const std::string& bytes);

// Enough of the task schema to run the task: one Task root, an Exec action with a Command, and
// the description, triggers and instance policy when they are there; nothing for a document
// without a command.
std::optional<TaskDocument> read_task_document(const std::string& text);

}  // namespace zq::platform::tools
