// The user's stored screen-saver setting, which Linux has no place for: the stand-in registry,
// with what the session had at its first switch-off kept beside it.
#include "platform/screen_saver.h"

#include "platform/files.h"
#include "platform/linux/session_screen_saver.h"
#include "platform/session.h"
#include "platform/standin_files.h"
#include "platform/standin_registry.h"
#include "platform/tools.h"

namespace zq::platform {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view user_hive = "HKEY_CURRENT_USER\\";
constexpr std::string_view desktop_key = "Control Panel\\Desktop";
constexpr std::string_view active_value = "ScreenSaveActive";
constexpr std::string_view kept_file = "screen-saver.json";
// A 16-byte buffer holds seven UTF-16 units and the terminating zero.
constexpr std::size_t longest_string_value = 7;
// The X server keeps its screen-saver times as 16-bit signed seconds.
constexpr int longest_time = 32767;

// Through the `reg` tool, the registry's one writer: it takes the lock the stand-in tools share
// and writes only a value that changes.
bool store_user_registry_string(std::string_view key, std::string_view name,
                                std::string_view data) {
  Result<ToolOutput> stored =
      run_tool_captured("reg", {"add", "HKCU\\" + std::string(key), "/v", std::string(name), "/t",
                                "REG_SZ", "/d", std::string(data), "/f"});
  return stored.ok() && stored.value().exit_code == 0;
}

std::optional<int> time_in(const nlohmann::json& record, const char* name) {
  auto found = record.find(name);
  if (found == record.end() || !found->is_number_integer())
    return std::nullopt;
  std::int64_t value = found->get<std::int64_t>();
  if (value < 0 || value > longest_time)
    return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

std::optional<std::string> read_user_registry_string(std::string_view key, std::string_view name) {
  std::optional<nlohmann::json> values =
      standin_registry_key(std::string(user_hive) + std::string(key));
  if (!values)
    return std::nullopt;
  std::optional<StandinValue> value = standin_registry_value(*values, name);
  if (!value || value->type != "REG_SZ" || !value->data.is_string())
    return std::nullopt;
  std::string result = value->data.get<std::string>();
  if (result.size() > longest_string_value)
    return std::nullopt;
  return result;
}

std::optional<SessionScreenSaver> kept_session_screen_saver() {
  std::optional<std::string> text = read_standin_file(kept_file);
  if (!text)
    return std::nullopt;
  nlohmann::json record = nlohmann::json::parse(*text, nullptr, false);
  if (!record.is_object())
    return std::nullopt;
  std::optional<std::int64_t> logon;
  if (auto found = record.find("logonTime"); found != record.end()) {
    if (!found->is_number_integer())
      return std::nullopt;
    logon = found->get<std::int64_t>();
  }
  if (logon != session_logon_time())
    return std::nullopt;  // an earlier session's, which its end has given back
  auto active = record.find("active");
  std::optional<int> timeout = time_in(record, "timeout");
  std::optional<int> interval = time_in(record, "interval");
  if (active == record.end() || !active->is_boolean() || !timeout || !interval)
    return std::nullopt;
  return SessionScreenSaver{active->get<bool>(), *timeout, *interval};
}

bool keep_session_screen_saver(const SessionScreenSaver& found) {
  Json record = Json::object();
  if (std::optional<std::int64_t> logon = session_logon_time())
    record["logonTime"] = *logon;
  record["active"] = found.active;
  record["timeout"] = found.timeout;
  record["interval"] = found.interval;
  bool stored = store_user_registry_string(desktop_key, active_value, found.active ? "1" : "0");
  return replace_standin_file(kept_file, record.dump()) && stored;
}

void forget_session_screen_saver() {
  if (std::optional<std::filesystem::path> file = standin_file(kept_file))
    (void)delete_file(*file);
}

}  // namespace zq::platform
