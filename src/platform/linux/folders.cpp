#include "platform/folders.h"

#include "platform/environment.h"

namespace zq::platform {
namespace {

// An XDG base folder: the variable when it holds an absolute path, else $HOME joined with the
// fallback. Relative values are ignored, as the XDG rules ask.
std::optional<std::filesystem::path> xdg_folder(std::string_view variable,
                                                std::string_view home_fallback) {
  EnvironmentValue value = read_environment(variable);
  if (value.is_text() && !value.text.empty() && value.text.front() == '/') {
    return std::filesystem::path(value.text);
  }
  EnvironmentValue home = read_environment("HOME");
  if (home.is_text() && !home.text.empty() && home.text.front() == '/') {
    return std::filesystem::path(home.text) / home_fallback;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> roaming_app_data_dir() {
  return xdg_folder("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> local_app_data_dir() {
  return xdg_folder("XDG_DATA_HOME", ".local/share");
}

std::filesystem::path temp_dir() {
  EnvironmentValue value = read_environment("TMPDIR");
  if (value.is_text() && !value.text.empty())
    return value.text;
  return "/tmp";
}

std::optional<std::filesystem::path> standin_state_dir() {
  std::optional<std::filesystem::path> base = xdg_folder("XDG_STATE_HOME", ".local/state");
  if (!base)
    return std::nullopt;
  return *base / "zandrelquove-desktop";
}

}  // namespace zq::platform
