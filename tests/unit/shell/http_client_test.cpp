/*
 * Drives HttpClient against local servers, an httplib server or a ScriptedServer, plain or with
 * TLS. Each test builds an HttpRequest and calls send, which returns either a response with any
 * status or an error text, and can also fill an HttpFailure with the kind of failure and the
 * status of any head that came. The tests cover size caps and sinks, dropping error bodies,
 * schemes, redirects, a deadline on the replaced monotonic clock, and trust in an extra authority.
 * Servers report back through shared Flow objects and per-path request counts.
 */
#include "shell/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/process_memory.h"
#include "support/scripted_server.h"
#include "support/test_authority.h"

namespace zq::shell {
namespace {

using namespace std::chrono_literals;
using test_support::Flow;
using test_support::ScriptedServer;

// A failed create leaves nothing to test, so the program aborts.
std::shared_ptr<HttpClient> client_with(HttpClientSettings settings = {}) {
  auto client = HttpClient::create(settings);
  if (!client)
    std::abort();
  return client.value();
}

// Adds the test authority's PEM to the trust, so servers using certificates it issued can be
// reached.
std::shared_ptr<HttpClient> trusting_client() {
  HttpClientSettings settings;
  settings.extra_authorities = test_support::test_authority_pem();
  return client_with(settings);
}

HttpRequest get(const std::string& url) {
  HttpRequest request;
  request.url = url;
  return request;
}

// A 401 is still an answer: send succeeds and hands back the status and body, and the headers and
// body reach the server as set.
TEST(HttpClient, SendsTheRequestAndGivesAnyStatusBack) {
  httplib::Server server;
  std::string seen_body, seen_authorization;
  server.Post("/player/shell/status",
              [&](const httplib::Request& request, httplib::Response& response) {
                seen_body = request.body;
                seen_authorization = request.get_header_value("Authorization");
                response.status = 401;
                response.set_content(R"({"error":"no"})", "application/json");
              });
  // Port zero binding picks a free port, returned here so the request address can name it.
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });

  auto client = HttpClient::create(HttpClientSettings{});
  ASSERT_TRUE(client.ok()) << client.error();
  // The defaults: 10 s to connect, 25 s for the request, and no extra authorities.
  EXPECT_EQ(client.value()->settings().connect_timeout, std::chrono::seconds(10));
  EXPECT_EQ(client.value()->settings().request_timeout, std::chrono::seconds(25));
  EXPECT_TRUE(client.value()->settings().extra_authorities.empty());
  HttpRequest request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/player/shell/status";
  request.headers = {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}};
  request.body = R"({"a":1})";
  auto response = client.value()->send(request);
  // The server is stopped only after send has returned, so the exchange is complete.
  server.stop();
  serving.join();
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response.value().status, 401);
  EXPECT_EQ(response.value().body, R"({"error":"no"})");
  EXPECT_EQ(seen_body, R"({"a":1})");
  EXPECT_EQ(seen_authorization, "Bearer t");
}

TEST(HttpClient, NoAnswerIsAFailureWithTheReason) {
  // A port that was just free: nothing listens there.
  httplib::Server probe;
  int port = probe.bind_to_any_port("127.0.0.1");
  probe.stop();
  // Short limits keep a failed attempt quick.
  auto client = client_with({std::chrono::milliseconds(2000), std::chrono::milliseconds(3000)});
  HttpFailure failure;
  auto response = client->send(get("http://127.0.0.1:" + std::to_string(port)), failure);
  ASSERT_FALSE(response.ok());
  EXPECT_FALSE(response.error().empty());
  // No head arrived, so the failure carries status 0.
  EXPECT_EQ(failure.status, 0);
}

// Cases: an endless body and a 4 MiB announced length, both against a 1 MiB cap, and a body of
// exactly 1024 bytes against a cap of 1024.
TEST(HttpClient, BodiesPastTheirCapAreRefusedAtOnce) {
  ScriptedServer server(0);
  auto endless = std::make_shared<Flow>();
  server.route("GET", "/endless", server.endless_body(endless));
  server.route("GET", "/announced", ScriptedServer::announced_length(4 * 1024 * 1024));
  server.route("GET", "/exact", ScriptedServer::answer(200, std::string(1024, 'x')));
  auto client = client_with();
  struct Case {
    std::string path;
    bool to_sink;
    std::optional<std::string> error;  // nothing: the body is taken
  };
  const Case cases[] = {
      {"/endless", false, size_cap_text(1024 * 1024)},
      {"/endless", true, size_cap_text(1024 * 1024)},
      {"/announced", false, size_cap_text(1024 * 1024)},
      {"/exact", false, std::nullopt},
      {"/exact", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.to_sink ? " into a sink" : ""));
    HttpRequest request = get(server.url(c.path));
    // The exact body equals its 1024 cap and is taken, so a body as long as its cap is allowed.
    request.body_size_cap = c.error ? 1024 * 1024 : 1024;
    std::uint64_t sunk = 0;
    if (c.to_sink) {
      request.body_sink = [&](std::string_view piece) -> Status {
        sunk += piece.size();
        return {};
      };
    }
    HttpFailure failure;
    auto response = client->send(request, failure);
    if (c.error) {
      ASSERT_FALSE(response);
      // The announced length is refused from the head alone; the endless one is refused once its
      // bytes pass the cap.
      EXPECT_EQ(response.error(), *c.error);
      // The head came: only the body was refused.
      EXPECT_EQ(failure.status, 200);
      // A sink is never fed past the cap.
      EXPECT_LE(sunk, request.body_size_cap);
    } else {
      ASSERT_TRUE(response) << response.error();
      EXPECT_EQ(c.to_sink ? sunk : response.value().body.size(), 1024u);
      // With a sink the bytes go there, and the response body stays empty.
      EXPECT_EQ(response.value().body.empty(), c.to_sink);
    }
  }
  // The endless body stopped with the refusal instead of flowing on.
  ASSERT_TRUE(test_support::eventually([&] { return endless->client_gone.load(); }, 10s));
  // 16 MiB is far above the 1 MiB cap, so the stream was cut off soon after the refusal.
  EXPECT_LT(endless->bytes_sent.load(), 16u * 1024 * 1024);
}

// `handler`'s answer under another status.
ScriptedServer::Handler with_status(int status, ScriptedServer::Handler handler) {
  return [status, handler](const httplib::Request& request, httplib::Response& response) {
    handler(request, response);
    response.status = status;
  };
}

TEST(HttpClient, ARequestForASuccessfulBodyEndsAnErrorAnswerAtItsHead) {
  ScriptedServer server(0);
  auto endless = std::make_shared<Flow>();
  server.route("GET", "/missing", with_status(404, server.endless_body(endless)));
  server.route("GET", "/announced",
               with_status(404, ScriptedServer::announced_length(600ull * 1024 * 1024)));
  server.route("GET", "/small", ScriptedServer::answer(503, "busy", "text/plain"));
  server.route("GET", "/found", ScriptedServer::answer(200, std::string(1024, 'x')));
  server.route("GET", "/moved", ScriptedServer::redirect_to(server.url("/found")));
  // A 302 with no Location header cannot be followed, so it stands as the answer.
  server.route("GET", "/moved-nowhere", [](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_content(std::string(4096, 'r'), "text/html");
  });
  auto client = client_with();
  struct Case {
    std::string path;
    long status;
    std::uint64_t body;  // bytes that reached the sink
  };
  const Case cases[] = {
      // A page without end, and a length far above the cap: the head decides either way.
      {"/missing", 404, 0},
      {"/announced", 404, 0},
      {"/small", 503, 0},
      {"/found", 200, 1024},
      // A redirect that is followed is no answer of its own; one that leads nowhere is.
      {"/moved", 200, 1024},
      {"/moved-nowhere", 302, 0},
  };
  // bytes_read measures this process, where server and client both run, so the difference counts
  // everything read during the cases.
  const std::uint64_t read_before = test_support::bytes_read(::getpid()).value_or(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpRequest request = get(server.url(c.path));
    request.follow_redirects = true;
    request.body_only_on_success = true;
    // The 512 MiB cap is below the 600 MiB announced length, yet the case still expects a 404
    // answer rather than a size refusal: the status is judged first.
    request.body_size_cap = 512ull * 1024 * 1024;
    std::uint64_t sunk = 0;
    request.body_sink = [&](std::string_view piece) -> Status {
      sunk += piece.size();
      return {};
    };
    auto response = client->send(request);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response.value().status, c.status);
    // Non-success answers pass nothing to the sink; a followed redirect passes the final page's
    // 1024 bytes.
    EXPECT_EQ(sunk, c.body);
  }
  // The page without end and the announced 600 MB were cut off at their heads: this process,
  // client and server alike, read next to nothing.
  EXPECT_LT(test_support::bytes_read(::getpid()).value_or(0) - read_before, 1024u * 1024);
  ASSERT_TRUE(test_support::eventually([&] { return endless->client_gone.load(); }, 10s));

  // Without the setting an error answer is an answer like any other, body and all.
  auto whole = client->send(get(server.url("/small")));
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole.value().status, 503);
  EXPECT_EQ(whole.value().body, "busy");
}

TEST(HttpClient, ASinkThatFailsEndsTheTransferWithItsText) {
  ScriptedServer server(0);
  auto endless = std::make_shared<Flow>();
  server.route("GET", "/endless", server.endless_body(endless));
  HttpRequest request = get(server.url("/endless"));
  // The installer's cap is large, so the sink's failure, not the cap, is what ends the transfer.
  request.body_size_cap = installer_size_cap;
  // The sink's own failure text becomes the error of send.
  request.body_sink = [](std::string_view) -> Status { return Failure{"No space left on device"}; };
  auto response = client_with()->send(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "No space left on device");
}

// The scheme check ignores case, and the refusal names the scheme in lowercase. Text with no
// scheme is not a valid address.
TEST(HttpClient, OnlyHttpAndHttpsAreFetched) {
  const std::pair<std::string, std::string> cases[] = {
      {"file:///dev/zero", "refusing a file: address: only http and https are fetched"},
      {"FILE:///etc/passwd", "refusing a file: address: only http and https are fetched"},
      {"ftp://127.0.0.1/installer", "refusing a ftp: address: only http and https are fetched"},
      {"gopher://127.0.0.1/", "refusing a gopher: address: only http and https are fetched"},
      {"dict://127.0.0.1/", "refusing a dict: address: only http and https are fetched"},
      {"zq-unknown://127.0.0.1/",
       "refusing a zq-unknown: address: only http and https are fetched"},
      {"no address at all", "not a valid address"},
  };
  auto client = client_with();
  for (const auto& [url, error] : cases) {
    auto response = client->send(get(url));
    ASSERT_FALSE(response) << url;
    EXPECT_EQ(response.error(), error) << url;
  }
}

// Each server redirects within its own scheme. The /up and /down routes cross from plain to TLS
// and back, and /loop redirects to itself.
TEST(HttpClient, RedirectsKeepTheirSchemeAndOnlyGetFollowsThem) {
  ScriptedServer plain(0);
  ScriptedServer secure(0, test_support::trusted_server_tls());
  for (ScriptedServer* server : {&plain, &secure}) {
    server->route("GET", "/final", ScriptedServer::answer(200, "final"));
    server->route("GET", "/same", ScriptedServer::redirect_to(server->url("/final")));
    server->route("POST", "/same", ScriptedServer::redirect_to(server->url("/final")));
    server->route("GET", "/loop", ScriptedServer::redirect_to(server->url("/loop")));
  }
  plain.route("GET", "/up", ScriptedServer::redirect_to(secure.url("/final")));
  secure.route("GET", "/down", ScriptedServer::redirect_to(plain.url("/final")));
  struct Case {
    std::string url;
    std::string method;
    bool follow;
    long status;        // of the answer, when one is given
    std::string error;  // else the refusal starts with this
  };
  // Status 0 marks a refusal. A POST keeps its 302 even when following is on, not following keeps
  // the 302 of a GET, and the loop stops after five redirects.
  const Case cases[] = {
      {plain.url("/same"), "GET", true, 200, ""},
      {secure.url("/same"), "GET", true, 200, ""},
      {plain.url("/same"), "GET", false, 302, ""},
      {secure.url("/same"), "POST", true, 302, ""},
      {secure.url("/down"), "GET", true, 0, "refusing a redirect to another scheme: "},
      {plain.url("/up"), "GET", true, 0, "refusing a redirect to another scheme: "},
      {plain.url("/loop"), "GET", true, 0, "Maximum (5) redirects followed"},
  };
  auto client = trusting_client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url + (c.follow ? " following" : ""));
    HttpRequest request = get(c.url);
    request.method = c.method;
    request.follow_redirects = c.follow;
    auto response = client->send(request);
    if (c.status != 0) {
      ASSERT_TRUE(response) << response.error();
      EXPECT_EQ(response.value().status, c.status);
      // The body is "final" only when the redirect reached its target.
      EXPECT_EQ(response.value().body == "final", c.status == 200);
    } else {
      ASSERT_FALSE(response);
      EXPECT_TRUE(response.error().starts_with(c.error)) << response.error();
    }
  }
  // Neither redirect across schemes reached its target.
  EXPECT_EQ(plain.requests("/final") + secure.requests("/final"), 2);
}

// With both timeouts zero the transfer still runs after 1.5 s, so only the deadline ends it.
TEST(HttpClient, TheDeadlineCancelsTheTransferOnTheReplacedClock) {
  ScriptedServer server(0);
  auto trickle = std::make_shared<Flow>();
  server.route("GET", "/trickle", server.trickling_body(trickle));
  test_support::FakeClock clock;
  auto client = client_with({std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
  HttpRequest request = get(server.url("/trickle"));
  // The deadline is taken from platform::monotonic_now, the clock that FakeClock advances.
  request.deadline = platform::monotonic_now() + 900s;
  HttpFailure failure;
  auto sent = std::async(std::launch::async, [&] { return client->send(request, failure); });
  ASSERT_TRUE(test_support::eventually([&] { return trickle->bytes_sent.load() > 0; }, 10s));
  // Real time does not pass 900 s here: only the replaced clock does.
  clock.advance(899s);
  EXPECT_EQ(sent.wait_for(1500ms), std::future_status::timeout);
  // The last second reaches the deadline.
  clock.advance(1s);
  ASSERT_EQ(sent.wait_for(10s), std::future_status::ready);
  auto response = sent.get();
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "the time limit passed");
  EXPECT_EQ(failure.kind, HttpFailureKind::timed_out);
  // Cancelled, not abandoned: the server sees the client go.
  EXPECT_TRUE(test_support::eventually([&] { return trickle->client_gone.load(); }, 10s));

  // A deadline already past sends nothing.
  const int before = server.requests("/trickle");
  // The fake clock now stands past the deadline, so send fails as timed_out and the server's count
  // does not change.
  auto late = client->send(request, failure);
  ASSERT_FALSE(late);
  EXPECT_EQ(failure.kind, HttpFailureKind::timed_out);
  EXPECT_EQ(server.requests("/trickle"), before);
}

TEST(HttpClient, OnlyTheExtraAuthorityIsAddedToTheTrust) {
  ScriptedServer trusted(0, test_support::trusted_server_tls());
  ScriptedServer rogue(0, test_support::rogue_server_tls());
  // The test authority's own certificates that are wrong in one way each.
  ScriptedServer other_host(0, test_support::other_host_server_tls());
  ScriptedServer expired(0, test_support::expired_server_tls());
  for (ScriptedServer* server : {&trusted, &rogue, &other_host, &expired})
    server->route("GET", "/", ScriptedServer::answer(200, "hello"));
  struct Case {
    ScriptedServer* server;
    bool extra;
    bool answered;
    std::string reason;  // in the refusal's text
  };
  // Without the extra authority, the test authority is not trusted. The rogue certificate fails
  // with or without it, so adding it trusts nothing beyond that authority.
  const Case cases[] = {
      {&trusted, true, true, ""},
      {&trusted, false, false, "SSL certificate problem: unable to get local issuer certificate"},
      {&rogue, true, false, "SSL certificate problem: unable to get local issuer certificate"},
      {&rogue, false, false, "SSL certificate problem: unable to get local issuer certificate"},
      {&other_host, true, false, "target host name '127.0.0.1'"},
      {&expired, true, false, "SSL certificate problem: certificate has expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server->url("/") + (c.extra ? " with the test authority" : ""));
    auto client = c.extra ? trusting_client() : client_with();
    HttpFailure failure;
    auto response = client->send(get(c.server->url("/")), failure);
    EXPECT_EQ(response.ok(), c.answered) << (response ? "" : response.error());
    if (!response) {
      // Every certificate refusal counts as cannot_connect, and the error text contains the
      // reason.
      EXPECT_EQ(failure.kind, HttpFailureKind::cannot_connect);
      EXPECT_NE(response.error().find(c.reason), std::string::npos) << response.error();
    }
  }
  // Refused in the handshake: no request reached a server whose certificate was wrong.
  EXPECT_EQ(rogue.requests("/") + other_host.requests("/") + expired.requests("/"), 0);
}

}  // namespace
}  // namespace zq::shell
