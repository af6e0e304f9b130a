#include "shell/http_client.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>

namespace zq::shell {
namespace {

CURLcode global_init_result() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

HttpFailureKind failure_kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailureKind::timed_out;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return HttpFailureKind::cannot_connect;
    default:
      return HttpFailureKind::other;
  }
}

}  // namespace

Result<std::shared_ptr<HttpClient>> HttpClient::create(const HttpClientSettings& settings) {
  if (CURLcode code = global_init_result(); code != CURLE_OK) {
    return Failure{std::string("cannot initialise libcurl: ") + curl_easy_strerror(code)};
  }
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  bool has_https = false;
  for (const char* const* protocol = info->protocols; protocol && *protocol; ++protocol) {
    if (std::strcmp(*protocol, "https") == 0)
      has_https = true;
  }
  if (!has_https)
    return Failure{"libcurl was built without HTTPS"};
  CURL* probe = curl_easy_init();
  if (!probe)
    return Failure{"cannot create a libcurl handle"};
  curl_easy_cleanup(probe);
  return std::make_shared<HttpClient>(settings);
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  HttpFailureKind ignored;
  return send(request, ignored);
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request,
                                      HttpFailureKind& failure_kind) const {
  failure_kind = HttpFailureKind::other;
  CURL* handle = curl_easy_init();
  if (!handle)
    return Failure{"cannot create a libcurl handle"};
  HttpResponse response;
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method != "GET" && request.method != "HEAD") {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  }
  if (request.method == "HEAD")
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(settings_.connect_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(settings_.request_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  if (settings_.certificate_authorities) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, settings_.certificate_authorities->c_str());
  }
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response.body);
  CURLcode code = curl_easy_perform(handle);
  if (code == CURLE_OK)
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(handle);
  if (code != CURLE_OK) {
    failure_kind = failure_kind_of(code);
    return Failure{error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code)};
  }
  return response;
}

}  // namespace zq::shell
