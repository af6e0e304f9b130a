#include "shell/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace zq::shell {

namespace {

// A hand-over is a few hundred bytes sent at once, then the connection is closed. The running
// instance reads it as it comes, between the loop's other work, and drops a client that takes
// longer than this, sends more than this, or comes while this many others are being read.
constexpr guint hand_over_deadline_ms = 2000;
constexpr std::size_t hand_over_limit = std::size_t{1} << 20;
constexpr std::size_t hand_overs_at_once = 4;

}  // namespace

struct SingleInstance::Claim {
  // One connection of a later start, read on the event loop without ever waiting for it.
  struct HandOver {
    Claim* claim = nullptr;
    int descriptor = -1;
    guint watch = 0;
    guint deadline = 0;
    std::string text;
  };
  int lock_descriptor = -1;
  int listen_descriptor = -1;
  guint watch = 0;
  std::filesystem::path socket_path;
  std::function<void(SecondStart)> on_second_start;
  std::vector<std::unique_ptr<HandOver>> hand_overs;
};

namespace {

using HandOver = SingleInstance::Claim::HandOver;

Failure errno_failure(const std::string& what) {
  return Failure{what + ": " + platform::error_text(errno)};
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) {
    return Failure{"the single-instance socket path is too long: " + text};
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

std::string encode_second_start(const SecondStart& start) {
  nlohmann::json message = {{"cwd", start.working_directory}, {"args", start.arguments}};
  // Arguments need not be valid Unicode; the running instance ignores them anyway.
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

SecondStart decode_second_start(const std::string& text) {
  SecondStart start;
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object())
    return start;
  if (auto cwd = message.find("cwd"); cwd != message.end() && cwd->is_string()) {
    start.working_directory = cwd->get<std::string>();
  }
  if (auto args = message.find("args"); args != message.end() && args->is_array()) {
    for (const auto& argument : *args) {
      if (argument.is_string())
        start.arguments.push_back(argument.get<std::string>());
    }
  }
  return start;
}

Status send_to_running(const std::filesystem::path& socket_path, const std::string& message) {
  auto address = socket_address(socket_path);
  if (!address)
    return Failure{address.error()};
  // The running instance may hold the lock a moment before it listens: retry for a while.
  for (int attempt = 0;; ++attempt) {
    int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
      return errno_failure("cannot create the single-instance socket");
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address.value()),
                  sizeof(sockaddr_un)) == 0) {
      std::size_t sent = 0;
      while (sent < message.size()) {
        ssize_t written =
            ::send(descriptor, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
          continue;
        if (written <= 0)
          break;
        sent += static_cast<std::size_t>(written);
      }
      ::close(descriptor);
      return {};
    }
    int error = errno;
    ::close(descriptor);
    if (attempt >= 50) {
      errno = error;
      return errno_failure("cannot reach the running instance");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Ends the hand-over (its sources, which the caller has not already ended, and its
// connection) and gives what it held, or nothing when it was dropped.
std::optional<std::string> end_hand_over(HandOver* hand_over, bool complete) {
  if (hand_over->watch != 0)
    g_source_remove(hand_over->watch);
  if (hand_over->deadline != 0)
    g_source_remove(hand_over->deadline);
  ::close(hand_over->descriptor);
  std::optional<std::string> text;
  if (complete)
    text = std::move(hand_over->text);
  auto& all = hand_over->claim->hand_overs;
  all.erase(std::find_if(all.begin(), all.end(),
                         [hand_over](const auto& held) { return held.get() == hand_over; }));
  return text;
}

gboolean read_hand_over(gint descriptor, GIOCondition, gpointer data) {
  auto* hand_over = static_cast<HandOver*>(data);
  SingleInstance::Claim* claim = hand_over->claim;
  char buffer[4096];
  for (;;) {
    ssize_t received = ::recv(descriptor, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (received < 0 && errno == EINTR)
      continue;
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return G_SOURCE_CONTINUE;
    if (received > 0) {
      hand_over->text.append(buffer, static_cast<std::size_t>(received));
      if (hand_over->text.size() <= hand_over_limit)
        continue;
    }
    // The whole hand-over (the client closed), a failed connection, or too much.
    hand_over->watch = 0;
    std::optional<std::string> text = end_hand_over(hand_over, received == 0);
    if (text && claim->on_second_start)
      claim->on_second_start(decode_second_start(*text));
    return G_SOURCE_REMOVE;
  }
}

gboolean drop_slow_hand_over(gpointer data) {
  auto* hand_over = static_cast<HandOver*>(data);
  hand_over->deadline = 0;
  (void)end_hand_over(hand_over, false);
  return G_SOURCE_REMOVE;
}

gboolean accept_second_start(gint descriptor, GIOCondition, gpointer data) {
  auto* claim = static_cast<SingleInstance::Claim*>(data);
  for (;;) {
    int connection = ::accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0 && errno == EINTR)
      continue;
    if (connection < 0)
      return G_SOURCE_CONTINUE;
    if (claim->hand_overs.size() >= hand_overs_at_once) {
      ::close(connection);
      continue;
    }
    auto hand_over = std::make_unique<HandOver>();
    hand_over->claim = claim;
    hand_over->descriptor = connection;
    hand_over->watch =
        g_unix_fd_add(connection, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                      read_hand_over, hand_over.get());
    hand_over->deadline =
        g_timeout_add(hand_over_deadline_ms, drop_slow_hand_over, hand_over.get());
    claim->hand_overs.push_back(std::move(hand_over));
  }
}

}  // namespace

Result<std::filesystem::path> single_instance_dir() {
  auto runtime = platform::read_environment("XDG_RUNTIME_DIR");
  if (runtime.is_text() && !runtime.text.empty() && runtime.text.front() == '/') {
    return std::filesystem::path(runtime.text);
  }
  // Without a runtime folder: one of our own, private to the user, in the temporary folder.
  std::filesystem::path folder =
      platform::temp_dir() / ("zandrelquove-" + std::to_string(::getuid()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return errno_failure("cannot create " + folder.string());
  }
  struct stat facts {};
  if (::lstat(folder.c_str(), &facts) != 0)
    return errno_failure("cannot read " + folder.string());
  // Someone else's folder (or a link) under a shared temporary folder must not be used.
  if (!S_ISDIR(facts.st_mode) || facts.st_uid != ::getuid() || (facts.st_mode & 077) != 0) {
    return Failure{folder.string() + " is not a private folder of this user"};
  }
  return folder;
}

Result<SingleInstance::Outcome> SingleInstance::claim_or_hand_over(
    const std::string& identifier, const SecondStart& second_start,
    std::unique_ptr<SingleInstance>& claimed) {
  auto folder = single_instance_dir();
  if (!folder)
    return Failure{folder.error()};
  auto claim = std::make_unique<Claim>();
  const std::filesystem::path lock_path = folder.value() / (identifier + ".lock");
  claim->socket_path = folder.value() / (identifier + ".sock");

  claim->lock_descriptor = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (claim->lock_descriptor < 0)
    return errno_failure("cannot open " + lock_path.string());
  if (::flock(claim->lock_descriptor, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    ::close(claim->lock_descriptor);
    if (error != EWOULDBLOCK) {
      errno = error;
      return errno_failure("cannot lock " + lock_path.string());
    }
    auto sent = send_to_running(claim->socket_path, encode_second_start(second_start));
    if (!sent)
      return Failure{sent.error()};
    return Outcome::handed_over;
  }

  // The lock is ours, so a socket file left over is from an instance that has gone.
  ::unlink(claim->socket_path.c_str());
  auto address = socket_address(claim->socket_path);
  if (!address)
    return Failure{address.error()};
  claim->listen_descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (claim->listen_descriptor < 0)
    return errno_failure("cannot create the single-instance socket");
  if (::bind(claim->listen_descriptor, reinterpret_cast<const sockaddr*>(&address.value()),
             sizeof(sockaddr_un)) != 0 ||
      ::listen(claim->listen_descriptor, 8) != 0) {
    auto failure = errno_failure("cannot listen on " + claim->socket_path.string());
    ::close(claim->listen_descriptor);
    ::close(claim->lock_descriptor);
    return failure;
  }
  claimed.reset(new SingleInstance(std::move(claim)));
  return Outcome::claimed;
}

SingleInstance::SingleInstance(std::unique_ptr<Claim> claim) : claim_(std::move(claim)) {}

SingleInstance::~SingleInstance() {
  release();
}

void SingleInstance::listen(std::function<void(SecondStart)> on_second_start) {
  if (!claim_ || claim_->listen_descriptor < 0 || claim_->watch != 0)
    return;
  claim_->on_second_start = std::move(on_second_start);
  claim_->watch =
      g_unix_fd_add(claim_->listen_descriptor, G_IO_IN, accept_second_start, claim_.get());
}

void SingleInstance::release() {
  if (!claim_)
    return;
  if (claim_->watch != 0)
    g_source_remove(claim_->watch);
  while (!claim_->hand_overs.empty())
    (void)end_hand_over(claim_->hand_overs.back().get(), false);
  if (claim_->listen_descriptor >= 0) {
    ::unlink(claim_->socket_path.c_str());
    ::close(claim_->listen_descriptor);
  }
  if (claim_->lock_descriptor >= 0)
    ::close(claim_->lock_descriptor);
  claim_.reset();
}

}  // namespace zq::shell
