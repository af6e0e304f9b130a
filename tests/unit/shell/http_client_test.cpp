#include "shell/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

namespace zq::shell {
namespace {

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
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });

  auto client = HttpClient::create(HttpClientSettings{});
  ASSERT_TRUE(client.ok()) << client.error();
  EXPECT_EQ(client.value()->settings().connect_timeout, std::chrono::seconds(10));
  EXPECT_EQ(client.value()->settings().request_timeout, std::chrono::seconds(25));
  HttpRequest request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/player/shell/status";
  request.headers = {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}};
  request.body = R"({"a":1})";
  auto response = client.value()->send(request);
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
  auto client = HttpClient::create(
      HttpClientSettings{std::chrono::milliseconds(2000), std::chrono::milliseconds(3000)});
  ASSERT_TRUE(client.ok());
  auto response = client.value()->send({"GET", "http://127.0.0.1:" + std::to_string(port), {}, {}});
  ASSERT_FALSE(response.ok());
  EXPECT_FALSE(response.error().empty());
}

}  // namespace
}  // namespace zq::shell
