/*
 * Decides whether a freshly installed version stays. At start, `judge_pending_update` compares the
 * recorded pending version with the running one: a match starts a detached check thread, and a
 * mismatch records an error. The page's healthy report sets the shared `healthy` flag, and
 * `take_verdict` lets at most one of the commit path and the check thread act. A commit records
 * the installer path and its SHA-256 and prunes other copies. The check thread waits the grace
 * period, counts attempts across starts while the page is not alive, and once it wins the verdict
 * it poisons the version and restarts the last good installer only if its digest still matches the
 * committed one.
 */
#include "updater/post_update.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/child_process.h"
#include "platform/clock.h"
#include "state/paths.h"
#include "state/text.h"
#include "updater/update_run.h"

namespace zq::updater {
namespace {

constexpr std::string_view installer_prefix = "zandrelquove-player-";

// Returns true for only the first caller across all threads, because the compare-exchange turns
// false into true once. This keeps the commit in `report_healthy` and the rollback in
// `post_update_check` from both going ahead.
bool take_verdict(const UpdateGuards::Flag& verdict_taken) {
  bool expected = false;
  return verdict_taken->compare_exchange_strong(expected, true, std::memory_order_seq_cst);
}

// Returns the path's bytes only when a lossy UTF-8 decode leaves them unchanged, meaning they are
// already valid UTF-8. Otherwise it returns nothing, so the state never records text that differs
// from the path's bytes.
std::optional<std::string> unicode_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (state::decode_utf8_lossy(bytes) != bytes)
    return std::nullopt;
  return bytes;
}

}  // namespace

// Reads the whole file into memory before hashing it. A file that cannot be opened or read (bad
// bit) gives nothing, and an empty file hashes the empty input. Each digest byte becomes two
// characters, high nibble first (0xa5 gives "a5"), so the text is 64 characters long.
std::optional<std::string> sha256_file_hex(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return std::nullopt;
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad())
    return std::nullopt;
  const std::string bytes = content.str();
  // `sodium_init` returns a negative value only on failure and may be called repeatedly; on
  // failure the process aborts instead of hashing.
  if (sodium_init() < 0)
    std::abort();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static const char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : digest) {
    text.push_back(hex[byte >> 4]);
    text.push_back(hex[byte & 0x0f]);
  }
  return text;
}

void judge_pending_update(shell::App& app, const UpdateGuards& guards) {
  const std::string running_version = app.package_version();
  state::UpdaterState state = state::load_updater_state();
  if (!state.pending_version)
    return;
  if (*state.pending_version == running_version) {
    try {
      // The thread receives copies of the three flag pointers and the version by value, so it can
      // outlive this call and the guards object.
      std::thread(post_update_check, std::ref(app), running_version, guards.alive, guards.healthy,
                  guards.verdict_taken)
          .detach();
    } catch (const std::system_error&) {
      // `std::thread` throws `std::system_error` when no thread can be started, and in that case
      // the process aborts.
      std::abort();
    }
    return;
  }
  // The installer did not put the pending version in place.
  state.pending_version.reset();
  // Records "error", clears the updating sentinel and ignores a failed save.
  state.last_result = "error";
  (void)state::save_updater_state(state);
  state::clear_updating_sentinel();
}

void report_healthy(shell::App& app, const UpdateGuards& guards) {
  // `healthy` is set first, so a check thread that wakes up after this point sees it at any of its
  // checks and backs off.
  guards.healthy->exchange(true, std::memory_order_seq_cst);
  state::clear_updating_sentinel();
  state::UpdaterState state = state::load_updater_state();
  const std::string running_version = app.package_version();
  // Commits only when this run is the pending version and the verdict is still free. A repeated
  // report finds the verdict taken or the pending version cleared, and does nothing.
  if (state.pending_version == running_version && take_verdict(guards.verdict_taken))
    commit_update(state, running_version);
}

void commit_update(const state::UpdaterState& loaded, const std::string& running_version) {
  std::optional<std::filesystem::path> path;
  if (auto found = installer_path(running_version))
    path = found.value();
  state::UpdaterState state = loaded;
  state.last_good_version = running_version;
  // Without a found installer, both `last_good_installer` and `last_good_sha256` stay empty, and a
  // later failed check then marks the update unhealthy instead of rolling back. A non-UTF-8 path
  // is not stored, but its digest still is.
  state.last_good_installer = path ? unicode_text(*path) : std::nullopt;
  state.pending_version.reset();
  state.last_result = "up-to-date";
  state.rolled_back = false;
  state.post_update_attempts = 0;
  state.last_good_sha256 = path ? sha256_file_hex(*path) : std::nullopt;
  (void)state::save_updater_state(state);
  if (path)
    prune_installers(*path);
}

// Works on a best-effort basis: a missing updates folder or an iteration error stops quietly, and
// a failed removal is ignored. `keep` is compared as a path, so it must match the spelling the
// directory iterator produces.
void prune_installers(const std::filesystem::path& keep) {
  auto folder = state::ensure_updates_dir();
  if (!folder)
    return;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder.value(), error);
  if (error)
    return;
  for (auto entry = entries; entry != std::filesystem::directory_iterator();
       entry.increment(error)) {
    if (error)
      return;
    std::string name = state::decode_utf8_lossy(entry->path().filename().native());
    if (!name.starts_with(installer_prefix) || entry->path() == keep)
      continue;
    std::error_code ignored;
    std::filesystem::remove(entry->path(), ignored);
  }
}

// `pendingVersion` and `lastResult` become JSON null when unset, and `rolledBack` is null only
// when it was never recorded.
nlohmann::ordered_json get_update_state(shell::App& app) {
  using ordered = nlohmann::ordered_json;
  state::UpdaterState state = state::load_updater_state();
  auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? ordered(*text) : ordered(nullptr);
  };
  return ordered{{"pendingVersion", text_or_null(state.pending_version)},
                 {"lastResult", text_or_null(state.last_result)},
                 {"rolledBack", state.rolled_back ? ordered(*state.rolled_back) : nullptr},
                 {"currentVersion", app.package_version()}};
}

void mark_update_unhealthy(state::UpdaterState& state) {
  state.pending_version.reset();
  state.rolled_back = false;
  state.last_result = "unhealthy";
  (void)state::save_updater_state(state);
}

// Runs alone on a detached thread. While the page is not alive, each start adds one attempt to the
// saved count: with the limit of 3, the first two starts save counts 1 and 2 and return, and the
// third reaches 3 and goes on to the verdict. A page that is alive but never healthy goes straight
// to the verdict.
void post_update_check(shell::App& app, std::string running_version, UpdateGuards::Flag alive,
                       UpdateGuards::Flag healthy, UpdateGuards::Flag verdict_taken) {
  platform::sleep_for(post_update_grace);
  if (healthy->load(std::memory_order_seq_cst))
    return;
  state::UpdaterState state = state::load_updater_state();
  // A page that ran but showed nothing in the grace period has failed at once.
  if (!alive->load(std::memory_order_seq_cst)) {
    state.post_update_attempts += 1;
    if (state.post_update_attempts < post_update_attempt_limit) {
      // Checking again keeps this thread's older copy of the state from being saved over a commit
      // made in the meantime.
      if (!healthy->load(std::memory_order_seq_cst))
        (void)state::save_updater_state(state);
      return;
    }
  }
  if (!take_verdict(verdict_taken))
    return;
  // A healthy report that lands before this point still prevents poisoning and rollback, although
  // no commit follows because this thread holds the verdict.
  if (healthy->load(std::memory_order_seq_cst))
    return;
  auto& poisoned = state.poisoned_versions;
  // Each version is added to the poisoned list at most once.
  if (std::find(poisoned.begin(), poisoned.end(), running_version) == poisoned.end())
    poisoned.push_back(running_version);
  state::clear_updating_sentinel();
  if (!state.last_good_installer) {
    mark_update_unhealthy(state);
    return;
  }
  const std::filesystem::path installer(*state.last_good_installer);
  // The digest is taken from the file as it is now, and an unreadable or missing file also counts
  // as a mismatch.
  auto digest = sha256_file_hex(installer);
  if (!state.last_good_sha256 || !digest || *digest != *state.last_good_sha256) {
    // An installer that is not the one we committed is never started.
    mark_update_unhealthy(state);
    return;
  }
  platform::ProgramStart start;
  start.program = installer;
  // Runs the last good installer quietly, with no standard handles and in its own process group.
  // `rolled_back` records whether it started, and the app exits only if it did.
  start.arguments = {"/S"};
  start.handles = platform::StandardHandles::none;
  start.own_process_group = true;
  bool started = platform::start_program(start).ok();
  state.pending_version.reset();
  state.rolled_back = started;
  state.last_result = "unhealthy";
  (void)state::save_updater_state(state);
  if (started)
    app.exit(0);
}

}  // namespace zq::updater
