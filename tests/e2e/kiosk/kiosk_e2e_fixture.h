// What the kiosk e2e tests on the X display share: a fresh home, a held display connection, the
// kiosk log, the player's window, a page that closes the player when the test says so, and the
// player run as another user than the test. Test threads only.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "e2e/player/player_fixture.h"
#include "e2e/player/x11_desktop.h"
#include "support/temp_home.h"

namespace zq::test_support {

// The user the player runs as where the test must not be the same user as the player.
inline constexpr std::uint32_t nobody = 65534;

// Reports its load, then asks the test's server every 200 ms whether to close the player through
// the page command `close_app`.
inline std::string page_closing_on_command() {
  return page_script_prelude() + R"(<script>
report("loaded", {});
(async function poll() {
  for (;;) {
    try {
      const answer = await fetch("/command", { cache: "no-store" });
      if ((await answer.text()) === "close") {
        await run("closed", "close_app", {});
        return;
      }
    } catch (error) {}
    await new Promise((done) => setTimeout(done, 200));
  }
})();
</script>)";
}

class KioskDesktopE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    allow_engine_without_sandbox_if_needed();
    // The display answers before the player is started on it.
    ASSERT_TRUE(screen_saver_settings().has_value());
  }

  std::string kiosk_log() const { return read_bytes(home.watchdog_dir() / "kiosk.log"); }
  bool logged(const std::string& line) const { return kiosk_log().find(line) != std::string::npos; }
  std::size_t times_logged(const std::string& line) const { return times_found(kiosk_log(), line); }

  // The player's window once it is on the display.
  std::optional<std::uint64_t> player_window() {
    std::optional<std::uint64_t> window;
    eventually([&] { return (window = find_client_window("ZandrelQuove Player")).has_value(); },
               std::chrono::seconds(20));
    return window;
  }

  // Whether the keyboard focus is in the window (on it or inside its top-level window).
  static bool has_keyboard(std::uint64_t window) {
    std::optional<std::uint64_t> focus = input_focus();
    std::optional<std::uint64_t> top = top_level_window_of(window);
    return focus && top && top_level_window_of(*focus) == top;
  }

  // Once the holder's first take is over (logged), with the keyboard on the window: a bare display
  // and openbox both leave a new window without the focus, which the holder takes at start.
  bool took_the_keyboard_at_start(std::uint64_t window) {
    return eventually(
        [&] { return has_keyboard(window) && logged("took the screen back from the desktop"); },
        std::chrono::seconds(20));
  }

  // Serves the page that closes the player on the test's word, and that word.
  void serve_closing_page(PageServer& server) {
    server.page("/", page_closing_on_command());
    server.answer("/command", [this] { return close_requested.load() ? "close" : "wait"; });
  }

  TempHome home;
  std::atomic<bool> close_requested{false};
};

// Hands the home (and a copy of the display's authority file) to another user for the life of the
// object, so that a player run as that user can use both; gives the environment back afterwards.
class HomeForUser {
 public:
  HomeForUser(const TempHome& home, std::uint32_t user) {
    const char* authority = std::getenv("XAUTHORITY");
    if (authority) {
      saved_authority_ = authority;
      std::filesystem::path copy = home.root() / "Xauthority";
      std::filesystem::copy_file(authority, copy,
                                 std::filesystem::copy_options::overwrite_existing);
      ::setenv("XAUTHORITY", copy.c_str(), 1);
    }
    ::chown(home.root().c_str(), user, user);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.root()))
      ::lchown(entry.path().c_str(), user, user);
    // The engine's sandbox needs user namespaces that this user may not be given.
    auto probe = ChildProcess::start(
        "/usr/bin/setpriv", {"--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                             "--clear-groups", "--", "/usr/bin/bwrap", "--ro-bind", "/", "/",
                             "--dev", "/dev", "--proc", "/proc", "--unshare-all", "true"});
    if (!probe || probe->wait_exit(std::chrono::seconds(10)) != 0) {
      ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
      sandbox_turned_off_ = true;
    }
  }
  ~HomeForUser() {
    if (saved_authority_)
      ::setenv("XAUTHORITY", saved_authority_->c_str(), 1);
    if (sandbox_turned_off_ && !was_sandbox_off_)
      ::unsetenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
  }
  HomeForUser(const HomeForUser&) = delete;
  HomeForUser& operator=(const HomeForUser&) = delete;

 private:
  std::optional<std::string> saved_authority_;
  bool was_sandbox_off_ = std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS") != nullptr;
  bool sandbox_turned_off_ = false;
};

}  // namespace zq::test_support
