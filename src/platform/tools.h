// Running a Windows tool (`schtasks`, `reg`, `powercfg`, `tasklist`, `taskkill`) by its plain
// name, without a console window, and waiting for its end. The tools are looked up only in the
// stand-in tools folder, never on the search path. Any thread; nothing is shared between runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace zq::platform {

struct ToolOutput {
  std::int32_t exit_code = 0;
  std::string standard_output;  // raw bytes
  std::string standard_error;
};

// The tool's program: `<folder of the running executable>/../wintools/<name>` when it is a
// program file there; nothing otherwise. There is no other place: the build and the installed
// layout both put the tools there.
std::optional<std::filesystem::path> find_tool(std::string_view name);

// Runs the tool with the caller's standard handles and waits; the exit code, or why it could
// not be started or waited for.
Result<std::int32_t> run_tool(std::string_view name, const std::vector<std::string>& arguments);

// Runs the tool with its standard output and error captured (standard input inherited) and
// waits for its end.
Result<ToolOutput> run_tool_captured(std::string_view name,
                                     const std::vector<std::string>& arguments);
// The same for a program given by its full path (one of Linux's own, for the stand-ins).
Result<ToolOutput> run_program_captured(const std::filesystem::path& program,
                                        const std::vector<std::string>& arguments);

}  // namespace zq::platform
