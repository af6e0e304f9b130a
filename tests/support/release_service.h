// A release service on loopback for the update tests: a manifest at the usual path offering
// 0.3.0 for this platform, and its installer with the signature given. Serves from a thread of
// its own from construction to destruction; test threads read what it saw.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace zq::test_support {

inline constexpr const char* release_manifest_path = "/zandrelquove-player/latest.json";

class ReleaseService {
 public:
  ReleaseService(int port, std::string installer, const std::string& installer_signature)
      : port_(port), installer_(std::move(installer)) {
    manifest_ =
        nlohmann::json{
            {"version", "0.3.0"},
            {"platforms",
             {{"linux-x86_64", {{"url", url("/installer")}, {"signature", installer_signature}}}}}}
            .dump();
    server_.Get(release_manifest_path,
                [this](const httplib::Request&, httplib::Response& response) {
                  response.set_content(manifest_, "application/json");
                });
    server_.Get("/installer", [this](const httplib::Request& request, httplib::Response& response) {
      installer_requests_.fetch_add(1);
      {
        std::lock_guard lock(mutex_);
        accept_ = request.get_header_value("Accept");
      }
      response.set_content(installer_, "application/octet-stream");
    });
    if (!server_.bind_to_port("127.0.0.1", port))
      std::abort();
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~ReleaseService() {
    server_.stop();
    thread_.join();
  }
  ReleaseService(const ReleaseService&) = delete;
  ReleaseService& operator=(const ReleaseService&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int installer_requests() const { return installer_requests_.load(); }
  // The Accept header of the last installer download.
  std::string accept() const {
    std::lock_guard lock(mutex_);
    return accept_;
  }

 private:
  int port_;
  std::string installer_;
  std::string manifest_;
  httplib::Server server_;
  std::thread thread_;
  std::atomic<int> installer_requests_{0};
  mutable std::mutex mutex_;
  std::string accept_;
};

}  // namespace zq::test_support
