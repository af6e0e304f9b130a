// A player service at the socket level, for the tests that need what a web-server library does
// not do: drop a connection after reading its request, so that a load fails as in an outage
// while the test still sees every attempt. Records each request and answers by the test's
// current rule, one for navigations and one for other fetches of the page address. The test's
// thread sets the rules; one thread accepts and one serves each connection.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace zq::test_support {

enum class Answer {
  reset,        // the connection is reset once the request is read: no answer at all
  status_503,   // the service is up but fails
  player_page,  // the player page
  stall,        // the request is read and held unanswered, as by a hung service, until the rule
                // changes (then it is answered by the new one) or the client gives up
};

class OutageService {
 public:
  OutageService(int port, std::string page) : port_(port), page_(std::move(page)) {}
  ~OutageService() { stop(); }
  OutageService(const OutageService&) = delete;
  OutageService& operator=(const OutageService&) = delete;

  void set_answers(Answer navigations, Answer fetches) {
    std::lock_guard lock(mutex_);
    navigations_ = navigations;
    fetches_ = fetches;
  }

  void start() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0) {
      std::abort();
    }
    stopping_ = false;
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  void stop() {
    if (listener_ < 0)
      return;
    stopping_ = true;
    acceptor_.join();
    ::close(listener_);
    listener_ = -1;
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    for (std::thread& connection : connections)
      connection.join();
  }

  std::vector<SeenRequest> seen() { return requests_.seen(); }
  std::size_t count(const std::string& path) { return requests_.count(path); }
  // Held requests whose client closed the connection before any answer.
  std::size_t given_up() const { return given_up_; }
  // Requests held unanswered right now.
  std::size_t held() const { return held_; }

 private:
  static constexpr std::size_t request_limit = 64 * 1024;

  void accept_loop() {
    while (!stopping_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0)
        continue;
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0)
        continue;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, connection] { serve(connection); });
    }
  }

  // The request head, read until its blank line, within a size and a time bound; the answer
  // is sent within the same time bound.
  static std::optional<std::string> read_head(int connection) {
    timeval timeout{5, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0 || head.size() + static_cast<std::size_t>(got) > request_limit)
        return std::nullopt;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    return head;
  }

  static std::string header_value(const std::string& head, const std::string& name) {
    std::istringstream lines(head);
    for (std::string line; std::getline(lines, line);) {
      if (line.size() > name.size() + 1 && line[name.size()] == ':' &&
          strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
        std::string value = line.substr(name.size() + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
          value.erase(0, 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' '))
          value.pop_back();
        return value;
      }
    }
    return "";
  }

  void serve(int connection) {
    std::optional<std::string> head = read_head(connection);
    if (!head) {
      ::close(connection);
      return;
    }
    // "GET /path HTTP/1.1"
    const std::size_t path_start = head->find(' ') + 1;
    const std::string path = head->substr(path_start, head->find(' ', path_start) - path_start);
    const bool navigation = requests_.record(path, header_value(*head, "Sec-Fetch-Mode"),
                                             header_value(*head, "Accept")) == "navigate";
    Answer answer = Answer::player_page;
    if (path == "/")
      answer = rule(navigation);
    if (answer == Answer::stall) {
      std::optional<Answer> later = hold(connection, navigation);
      if (!later) {
        ::close(connection);
        return;
      }
      answer = *later;
    }
    if (answer == Answer::reset) {
      const linger abort_at_close{1, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort_at_close, sizeof abort_at_close);
      ::close(connection);
      return;
    }
    std::string status = "200 OK";
    std::string type = "text/plain";
    std::string body = "ok";
    if (answer == Answer::status_503) {
      status = "503 Service Unavailable";
      type = "text/html; charset=utf-8";
      body = "<!doctype html><title>unavailable</title>unavailable";
    } else if (path == "/") {
      type = "text/html; charset=utf-8";
      body = page_;
    }
    const std::string reply = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                              "\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
    for (std::size_t sent = 0; sent < reply.size();) {
      const ssize_t wrote =
          ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0)
        break;
      sent += static_cast<std::size_t>(wrote);
    }
    ::shutdown(connection, SHUT_WR);
    ::close(connection);
  }

  Answer rule(bool navigation) {
    std::lock_guard lock(mutex_);
    return navigation ? navigations_ : fetches_;
  }

  // Holds the connection until the rule for its kind is no longer to stall (and gives the new
  // rule), the client closes it, or the service stops (nothing for either).
  std::optional<Answer> hold(int connection, bool navigation) {
    ++held_;
    std::optional<Answer> outcome;
    while (!stopping_) {
      if (Answer now = rule(navigation); now != Answer::stall) {
        outcome = now;
        break;
      }
      pollfd waiting{connection, POLLRDHUP, 0};
      if (::poll(&waiting, 1, 50) > 0) {
        char byte;
        if (::recv(connection, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
          ++given_up_;
          break;
        }
      }
    }
    --held_;
    return outcome;
  }

  const int port_;
  const std::string page_;
  int listener_ = -1;
  std::atomic<std::size_t> given_up_{0};
  std::atomic<std::size_t> held_{0};
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  RequestLog requests_;
  Answer navigations_ = Answer::player_page;
  Answer fetches_ = Answer::player_page;
};

}  // namespace zq::test_support
