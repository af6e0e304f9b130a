// A loopback HTTP or HTTPS server for the tests whose routes may be set or changed at any time
// while it serves, with the hostile answers a client must survive: a body without end, a body
// that trickles, a head that never comes, a length far above any cap. Serves from threads of its
// own from construction to destruction; test threads set routes and read what it saw.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zq::test_support {

// How a hostile body went: how much of it left, and whether the client hung up on it.
struct Flow {
  std::atomic<std::uint64_t> bytes_sent{0};
  std::atomic<bool> started{false};
  std::atomic<bool> client_gone{false};
};

class ScriptedServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  struct Tls {
    std::string certificate_file;
    std::string key_file;
  };

  // Port 0 takes any free port.
  explicit ScriptedServer(int port, std::optional<Tls> tls = std::nullopt)
      : port_(port), https_(tls.has_value()) {
    if (tls) {
      auto secure = std::make_unique<httplib::SSLServer>(tls->certificate_file.c_str(),
                                                         tls->key_file.c_str());
      tls_context_ = secure->ssl_context();
      server_ = std::move(secure);
    } else {
      server_ = std::make_unique<httplib::Server>();
    }
    auto dispatch = [this](const char* method) {
      return [this, method](const httplib::Request& request, httplib::Response& response) {
        Handler handler;
        {
          std::lock_guard lock(mutex_);
          ++requests_[request.path];
          auto found = routes_.find(std::string(method) + " " + request.path);
          if (found != routes_.end())
            handler = found->second;
        }
        if (handler) {
          handler(request, response);
        } else {
          response.status = 404;
          response.set_content("<html><body>Not Found</body></html>", "text/html");
        }
      };
    };
    server_->Get(".*", dispatch("GET"));
    server_->Post(".*", dispatch("POST"));
    // Port 0: any free port, for tests that need no fixed address.
    if (!server_->is_valid())
      std::abort();
    if (port == 0) {
      port_ = server_->bind_to_any_port("127.0.0.1");
      if (port_ <= 0)
        std::abort();
    } else if (!server_->bind_to_port("127.0.0.1", port)) {
      std::abort();
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~ScriptedServer() {
    stopping_->store(true);
    server_->stop();
    thread_.join();
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  void route(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[method + " " + path] = std::move(handler);
  }
  std::string url(const std::string& path) const {
    return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }
  // The TLS handshakes that clients have begun: a client that refuses the server's certificate
  // begins one and sends no request.
  long tls_handshakes() const { return tls_context_ ? SSL_CTX_sess_accept(tls_context_) : 0; }
  int requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto found = requests_.find(path);
    return found == requests_.end() ? 0 : found->second;
  }

  // --- hostile answers -----------------------------------------------------------------------
  // `prefix`, then zeros without end, as fast as the client takes them, without a length.
  Handler endless_body(std::shared_ptr<Flow> flow, std::string prefix = {}) const {
    return chunks(std::move(flow), std::move(prefix), 64 * 1024, std::chrono::milliseconds(0));
  }
  // One byte every 100 ms, without end: the answer has begun but never ends.
  Handler trickling_body(std::shared_ptr<Flow> flow) const {
    return chunks(std::move(flow), {}, 1, std::chrono::milliseconds(100));
  }
  // No head at all until the server stops.
  Handler silence() const {
    auto stopping = stopping_;
    return [stopping](const httplib::Request&, httplib::Response& response) {
      while (!stopping->load())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      response.status = 503;
    };
  }
  // An announced length of `length` zeros.
  static Handler announced_length(std::uint64_t length) {
    return [length](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(static_cast<std::size_t>(length), "application/octet-stream",
                                    [](std::size_t, std::size_t size, httplib::DataSink& sink) {
                                      static const std::string zeros(64 * 1024, '\0');
                                      return sink.write(zeros.data(), std::min(size, zeros.size()));
                                    });
    };
  }
  // A fixed answer.
  static Handler answer(int status, std::string body, std::string type = "application/json") {
    return [status, body = std::move(body), type = std::move(type)](const httplib::Request&,
                                                                    httplib::Response& response) {
      response.status = status;
      response.set_content(body, type);
    };
  }
  static Handler redirect_to(std::string location) {
    return [location = std::move(location)](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(location, 302);
    };
  }

 private:
  // `prefix` first, then pieces of `size` filler bytes (zeros, or "x" after a prefix, which
  // opens a JSON text that never ends).
  Handler chunks(std::shared_ptr<Flow> flow, std::string prefix, std::size_t size,
                 std::chrono::milliseconds pause) const {
    auto stopping = stopping_;
    auto filler = std::make_shared<const std::string>(64 * 1024, prefix.empty() ? '\0' : 'x');
    return [=](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider(
          "application/octet-stream", [=](std::size_t offset, httplib::DataSink& sink) {
            flow->started.store(true);
            if (stopping->load())
              return false;
            if (offset == 0 && !prefix.empty() && !sink.write(prefix.data(), prefix.size())) {
              flow->client_gone.store(true);
              return false;
            }
            if (pause.count() > 0)
              std::this_thread::sleep_for(pause);
            if (!sink.write(filler->data(), size)) {
              flow->client_gone.store(true);
              return false;
            }
            flow->bytes_sent.fetch_add(size);
            return true;
          });
    };
  }

  int port_;
  bool https_;
  std::unique_ptr<httplib::Server> server_;
  SSL_CTX* tls_context_ = nullptr;
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  mutable std::mutex mutex_;
  std::map<std::string, Handler> routes_;
  std::map<std::string, int> requests_;
};

}  // namespace zq::test_support
