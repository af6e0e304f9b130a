// A stand-in player for the supervisor's tests: records its start, writes `player.json`, beats
// `liveness.json` every 200 ms, and obeys the test through files in $ZQ_FAKE_PLAYER_CONTROL:
// "mode" (read at start: "beat", "silent", or "exit N" at once) and "command-<pid>" (read while
// running: "exit N", or "hang" to stop beating while staying alive).
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "state/atomic_file.h"
#include "state/clock.h"
#include "state/liveness.h"
#include "state/paths.h"
#include "state/player_info.h"

namespace {

std::string read_text(const std::filesystem::path& path) {
  zq::Result<std::string> text = zq::platform::read_file(path);
  if (!text.ok())
    return {};
  std::string value = text.value();
  while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
    value.pop_back();
  return value;
}

std::optional<int> exit_code_of(const std::string& command) {
  if (command.rfind("exit ", 0) != 0)
    return std::nullopt;
  return std::atoi(command.c_str() + 5);
}

}  // namespace

int main() {
  using namespace zq;
  platform::EnvironmentValue control_value = platform::read_environment("ZQ_FAKE_PLAYER_CONTROL");
  if (!control_value.is_text())
    return 2;
  const std::filesystem::path control = control_value.text;
  const std::uint32_t pid = platform::current_process_id();

  if (Result<platform::WritableFile> starts = platform::open_for_append(control / "starts.txt");
      starts.ok()) {
    (void)platform::write_all(starts.value(), std::to_string(pid) + "\n");
  }
  Result<std::filesystem::path> folder = state::ensure_watchdog_dir();
  Result<std::filesystem::path> exe = platform::current_executable_path();
  if (folder.ok() && exe.ok()) {
    (void)state::write_atomic(
        folder.value() / "player.json",
        state::serialize_player_info(state::player_info_for(exe.value(), pid, state::now_ms())));
  }

  const std::string mode = read_text(control / "mode");
  if (std::optional<int> code = exit_code_of(mode))
    return *code;
  bool beating = mode != "silent";
  const std::filesystem::path command_file = control / ("command-" + std::to_string(pid));
  for (;;) {
    const std::string command = read_text(command_file);
    if (std::optional<int> code = exit_code_of(command))
      return *code;
    if (command == "hang")
      beating = false;
    if (beating)
      state::write_liveness();
    platform::sleep_for(std::chrono::milliseconds(200));
  }
}
