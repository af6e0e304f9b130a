// A release service on loopback for the update tests, over http or over https with the build's
// test authority: a manifest at the usual path offering 0.3.0 for this platform, its installer
// with the signature given, and whatever else a test makes it serve instead (another manifest
// for each request in turn, a signature, a hostile installer). Serves from threads of its own
// from construction to destruction; test threads change what it serves and read what it saw.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/scripted_server.h"

namespace zq::test_support {

inline constexpr const char* release_manifest_path = "/zandrelquove-player/latest.json";
inline constexpr const char* release_signature_path = "/zandrelquove-player/latest.json.sig";

// A manifest naming `url` and `signature` for this platform's installer.
inline std::string release_manifest(const std::string& version, const std::string& url,
                                    const std::string& signature) {
  return nlohmann::json{{"version", version},
                        {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}}
      .dump();
}

class ReleaseService {
 public:
  ReleaseService(int port, std::string installer, const std::string& installer_signature,
                 std::optional<ScriptedServer::Tls> tls = std::nullopt)
      : server_(port, std::move(tls)), installer_(std::move(installer)) {
    manifest_ = release_manifest("0.3.0", url("/installer"), installer_signature);
    serve_manifests({manifest_});
    serve_installer();
  }

  std::string url(const std::string& path) const { return server_.url(path); }
  ScriptedServer& server() { return server_; }
  // The genuine manifest: 0.3.0 with the installer and the signature given.
  const std::string& manifest() const { return manifest_; }

  // The n-th manifest request gets the n-th text, every later one the last.
  void serve_manifests(std::vector<std::string> in_turn) {
    auto served = std::make_shared<std::atomic<std::size_t>>(0);
    server_.route("GET", release_manifest_path,
                  [in_turn = std::move(in_turn), served](const httplib::Request&,
                                                         httplib::Response& response) {
                    std::size_t index = std::min(served->fetch_add(1), in_turn.size() - 1);
                    response.set_content(in_turn[index], "application/json");
                  });
  }
  // The manifest's detached signature (without one the address answers 404).
  void serve_manifest_signature(std::string text) {
    server_.route("GET", release_signature_path,
                  ScriptedServer::answer(200, std::move(text), "text/plain"));
  }
  // The installer given at construction, or another answer at its address.
  void serve_installer(ScriptedServer::Handler handler = nullptr) {
    server_.route("GET", "/installer",
                  [this, handler = std::move(handler)](const httplib::Request& request,
                                                       httplib::Response& response) {
                    {
                      std::lock_guard lock(mutex_);
                      accept_ = request.get_header_value("Accept");
                    }
                    if (handler) {
                      handler(request, response);
                    } else {
                      response.set_content(installer_, "application/octet-stream");
                    }
                  });
  }

  int installer_requests() const { return server_.requests("/installer"); }
  int manifest_requests() const { return server_.requests(release_manifest_path); }
  int signature_requests() const { return server_.requests(release_signature_path); }
  // The Accept header of the last installer download.
  std::string accept() const {
    std::lock_guard lock(mutex_);
    return accept_;
  }

 private:
  ScriptedServer server_;
  std::string installer_;
  std::string manifest_;
  mutable std::mutex mutex_;
  std::string accept_;
};

}  // namespace zq::test_support
