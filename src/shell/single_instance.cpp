#include "shell/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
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
// A later start tries this many times, 100 ms apart, and waits this long for the running
// instance to take what it sent.
constexpr int connect_attempts = 50;
constexpr int hand_over_answer_ms = 5000;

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

// The folder of a claim, open while its socket is bound or reached.
struct OpenFolder {
  explicit OpenFolder(const std::filesystem::path& path)
      : descriptor(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
  ~OpenFolder() {
    if (descriptor >= 0)
      ::close(descriptor);
  }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  int descriptor;
};

// The address of the socket file: its path, or, when that is longer than an address holds (the
// folder inside a deep home), the same file named through the folder's open descriptor.
Result<sockaddr_un> socket_address(const std::filesystem::path& path, const OpenFolder& folder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path) && folder.descriptor >= 0) {
    text = "/proc/self/fd/" + std::to_string(folder.descriptor) + "/" + path.filename().string();
  }
  if (text.size() >= sizeof(address.sun_path)) {
    return Failure{"the single-instance socket path is too long: " + path.string()};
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

// Sends the hand-over and waits for the running instance to take it. An instance that cannot
// take it now (all its places held by other clients) closes the connection unread, which this
// end sees as a reset or a broken pipe: the hand-over is then sent again.
Status send_to_running(const std::filesystem::path& socket_path, const std::string& message) {
  OpenFolder folder(socket_path.parent_path());
  auto address = socket_address(socket_path, folder);
  if (!address)
    return Failure{address.error()};
  // The running instance may hold the lock a moment before it listens: retry for a while.
  for (int attempt = 0;; ++attempt) {
    int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
      return errno_failure("cannot create the single-instance socket");
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address.value()),
                  sizeof(sockaddr_un)) == 0) {
      bool refused = false;
      std::size_t sent = 0;
      while (sent < message.size()) {
        ssize_t written =
            ::send(descriptor, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
          continue;
        if (written <= 0) {
          refused = true;
          break;
        }
        sent += static_cast<std::size_t>(written);
      }
      if (!refused) {
        // The end of the hand-over; the running instance closes once it has taken it whole.
        ::shutdown(descriptor, SHUT_WR);
        pollfd taken{descriptor, POLLIN, 0};
        int ready = 0;
        do {
          ready = ::poll(&taken, 1, hand_over_answer_ms);
        } while (ready < 0 && errno == EINTR);
        char byte = 0;
        // No close in time: an instance that is busy or hung keeps the hand-over queued, as it
        // always did.
        refused = ready > 0 && ::recv(descriptor, &byte, 1, MSG_DONTWAIT) < 0 &&
                  (errno == ECONNRESET || errno == EPIPE);
      }
      ::close(descriptor);
      if (!refused)
        return {};
      if (attempt >= connect_attempts)
        return Failure{"the running instance did not take the hand-over"};
    } else {
      int error = errno;
      ::close(descriptor);
      if (attempt >= connect_attempts) {
        errno = error;
        return errno_failure("cannot reach the running instance");
      }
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

// A connection whose client has sent its hand-over whole and shut its side (a real later start
// does both at once) is read and taken on the spot, without a place among those being read: no
// number of clients that connect and send nothing can keep a later start out. Gives whether the
// connection was dealt with so.
bool took_whole_hand_over(SingleInstance::Claim* claim, int connection) {
  pollfd waiting{connection, POLLRDHUP, 0};
  if (::poll(&waiting, 1, 0) != 1 || (waiting.revents & POLLRDHUP) == 0)
    return false;
  std::string text;
  char buffer[4096];
  ssize_t received = 0;
  do {
    received = ::recv(connection, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (received > 0)
      text.append(buffer, static_cast<std::size_t>(received));
  } while ((received > 0 && text.size() <= hand_over_limit) || (received < 0 && errno == EINTR));
  ::close(connection);
  if (received == 0 && claim->on_second_start)
    claim->on_second_start(decode_second_start(text));
  return true;
}

gboolean accept_second_start(gint descriptor, GIOCondition, gpointer data) {
  auto* claim = static_cast<SingleInstance::Claim*>(data);
  for (;;) {
    int connection = ::accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0 && errno == EINTR)
      continue;
    if (connection < 0)
      return G_SOURCE_CONTINUE;
    if (took_whole_hand_over(claim, connection))
      continue;
    if (claim->hand_overs.size() >= hand_overs_at_once) {
      // Closed unread: a later start sees the reset and comes again.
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

Result<std::filesystem::path> single_instance_dir(const std::string& identifier) {
  auto runtime = platform::read_environment("XDG_RUNTIME_DIR");
  if (runtime.is_text() && !runtime.text.empty() && runtime.text.front() == '/') {
    return std::filesystem::path(runtime.text);
  }
  // Without a runtime folder: one inside the application's data directory, which is the
  // user's alone. A fixed name in the shared temporary folder could be taken first by anyone.
  auto data_home = platform::roaming_app_data_dir();
  if (!data_home)
    return Failure{"no folder for the single-instance claim: no runtime or data directory"};
  const std::filesystem::path folder = *data_home / identifier / "single-instance";
  if (Status created = platform::create_directories(folder); !created)
    return Failure{"cannot create " + folder.string() + ": " + created.error()};
  struct stat facts {};
  if (::lstat(folder.c_str(), &facts) != 0)
    return errno_failure("cannot read " + folder.string());
  if (!S_ISDIR(facts.st_mode) || facts.st_uid != ::getuid())
    return Failure{folder.string() + " is not a folder of this user"};
  // Ours, in our own folder: made private again if someone widened it.
  if ((facts.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    return errno_failure("cannot make " + folder.string() + " private");
  return folder;
}

Result<SingleInstance::Outcome> SingleInstance::claim_or_hand_over(
    const std::string& identifier, const SecondStart& second_start,
    std::unique_ptr<SingleInstance>& claimed) {
  auto folder = single_instance_dir(identifier);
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
  OpenFolder open_folder(folder.value());
  auto address = socket_address(claim->socket_path, open_folder);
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
