#include "shell/http_client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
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

// The scheme as the URL parser reads it (lower case), also for schemes nobody fetches.
Result<std::string> scheme_of(const std::string& url) {
  CURLU* parsed = curl_url();
  if (!parsed)
    return Failure{"cannot create a libcurl URL handle"};
  std::string scheme;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &text, 0) == CURLUE_OK) {
      scheme = text;
      curl_free(text);
    }
  }
  curl_url_cleanup(parsed);
  if (scheme.empty())
    return Failure{"not a valid address"};
  return scheme;
}

// What one transfer has seen so far; the callbacks write it, the caller reads it afterwards.
struct Transfer {
  const HttpRequest& request;
  HttpResponse& response;
  std::uint64_t received = 0;
  std::optional<std::string> refusal;  // why the body was not taken
  bool deadline_passed = false;
  long head_status = 0;
  bool head_has_location = false;
  bool head_complete = false;
  bool ended_at_head = false;  // a status the request takes no body of
};

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// Whether the head just read is the final answer's: neither an interim 1xx nor a redirect that
// is about to be followed.
bool head_is_final(const Transfer& transfer) {
  const long status = transfer.head_status;
  if (status < 200)
    return false;
  const bool followed = transfer.request.follow_redirects && transfer.request.method == "GET";
  return !(followed && status >= 300 && status <= 399 && transfer.head_has_location);
}

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* target) {
  auto& transfer = *static_cast<Transfer*>(target);
  const std::size_t length = size * count;
  if (length > transfer.request.body_size_cap -
                   std::min(transfer.received, transfer.request.body_size_cap)) {
    transfer.refusal = size_cap_text(transfer.request.body_size_cap);
    return 0;
  }
  transfer.received += length;
  if (transfer.request.body_sink) {
    if (Status taken = transfer.request.body_sink(std::string_view(data, length)); !taken) {
      transfer.refusal = taken.error();
      return 0;
    }
  } else {
    transfer.response.body.append(data, length);
  }
  return length;
}

// Follows the heads of the answers (a followed redirect brings more than one) so that a failure
// can tell whether the final answer's head had come.
std::size_t take_header(char* data, std::size_t size, std::size_t count, void* target) {
  auto& transfer = *static_cast<Transfer*>(target);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    transfer.head_complete = false;
    transfer.head_has_location = false;
    transfer.head_status = 0;
    if (std::size_t space = line.find(' '); space != std::string_view::npos) {
      for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9')
          break;
        transfer.head_status = transfer.head_status * 10 + (line[i] - '0');
      }
    }
  } else if (line.size() >= 9 && curl_strnequal(line.data(), "location:", 9)) {
    transfer.head_has_location = true;
  } else if (line == "\r\n" || line == "\n") {
    transfer.head_complete = true;
    if (transfer.request.body_only_on_success && head_is_final(transfer) &&
        !is_success(transfer.head_status)) {
      transfer.ended_at_head = true;
      return 0;  // ends the transfer before any of the body is read
    }
  }
  return size * count;
}

// Called often while data flows and about once a second while it does not: the one place a
// deadline on the replaceable clock can end the transfer.
int watch_deadline(void* target, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(target);
  if (transfer.request.deadline && platform::monotonic_now() >= *transfer.request.deadline) {
    transfer.deadline_passed = true;
    return 1;
  }
  return 0;
}

// Adds the extra authorities to the connection's store, into which libcurl loads the system's.
CURLcode add_extra_authorities(CURL*, void* ssl_context, void* target) {
  const std::string& pem = *static_cast<const std::string*>(target);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  BIO* input = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!store || !input)
    return CURLE_OUT_OF_MEMORY;
  int read = 0;
  while (X509* certificate = PEM_read_bio_X509(input, nullptr, nullptr, nullptr)) {
    ++read;
    // A certificate that the store holds already is no failure.
    (void)X509_STORE_add_cert(store, certificate);
    X509_free(certificate);
  }
  BIO_free(input);
  ERR_clear_error();
  return read > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

long milliseconds_of(std::chrono::milliseconds duration) {
  return static_cast<long>(std::max<std::chrono::milliseconds::rep>(duration.count(), 1));
}

}  // namespace

std::string size_cap_text(std::uint64_t cap) {
  return "the answer passed its size limit of " + std::to_string(cap) + " bytes";
}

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
  HttpFailure ignored;
  return send(request, ignored);
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request, HttpFailure& failure) const {
  failure = HttpFailure{};
  auto scheme = scheme_of(request.url);
  if (!scheme)
    return Failure{scheme.error()};
  if (scheme.value() != "http" && scheme.value() != "https") {
    return Failure{"refusing a " + scheme.value() + ": address: only http and https are fetched"};
  }
  // Connect and whole-request limits: the client's own, cut to what is left of the deadline.
  long connect_ms =
      settings_.connect_timeout.count() > 0 ? milliseconds_of(settings_.connect_timeout) : 0;
  long request_ms =
      settings_.request_timeout.count() > 0 ? milliseconds_of(settings_.request_timeout) : 0;
  if (request.deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*request.deadline -
                                                                      platform::monotonic_now());
    if (left.count() <= 0) {
      failure.kind = HttpFailureKind::timed_out;
      return Failure{"the time limit passed"};
    }
    const long left_ms = milliseconds_of(left);
    connect_ms = connect_ms == 0 ? left_ms : std::min(connect_ms, left_ms);
    request_ms = request_ms == 0 ? left_ms : std::min(request_ms, left_ms);
  }

  CURL* handle = curl_easy_init();
  if (!handle)
    return Failure{"cannot create a libcurl handle"};
  HttpResponse response;
  Transfer transfer{request, response, 0, std::nullopt, false, 0, false, false, false};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  char error_buffer[CURL_ERROR_SIZE] = {};
  const bool follow = request.follow_redirects && request.method == "GET";
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never changes the scheme: not from https down to http, nor anywhere else.
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, scheme.value().c_str());
  if (request.method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, request_ms);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, redirect_limit);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // An announced length above the cap is refused before any of the body is read.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(request.body_size_cap));
  if (!settings_.extra_authorities.empty()) {
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, add_extra_authorities);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &settings_.extra_authorities);
  }
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, take_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, take_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, watch_deadline);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  CURLcode code = curl_easy_perform(handle);
  if (code == CURLE_OK)
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(handle);
  if (code == CURLE_OK)
    return response;

  // The head of the final answer came (a redirect being followed is not final).
  const bool redirecting = follow && transfer.head_status >= 300 && transfer.head_status < 400;
  // A status the request takes no body of is its answer, also when a length above the cap was
  // announced in the same head.
  if (transfer.ended_at_head || (request.body_only_on_success && code == CURLE_FILESIZE_EXCEEDED &&
                                 head_is_final(transfer) && !is_success(transfer.head_status))) {
    response.status = transfer.head_status;
    return response;
  }
  // An announced length above the cap is refused while the head is read; the head has come.
  if ((transfer.head_complete || code == CURLE_FILESIZE_EXCEEDED) && !redirecting)
    failure.status = transfer.head_status;
  if (transfer.deadline_passed) {
    failure.kind = HttpFailureKind::timed_out;
    return Failure{"the time limit passed"};
  }
  if (transfer.refusal)
    return Failure{*transfer.refusal};
  if (code == CURLE_FILESIZE_EXCEEDED)
    return Failure{size_cap_text(request.body_size_cap)};
  std::string text = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
  if (code == CURLE_UNSUPPORTED_PROTOCOL)
    return Failure{"refusing a redirect to another scheme: " + text};
  failure.kind = failure_kind_of(code);
  return Failure{text};
}

}  // namespace zq::shell
