// The libcurl client against a small HTTP server on 127.0.0.1 (plain http,
// which only a client made for tests accepts).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_client.hpp"
#include "support/loopback_server.hpp"

namespace kiv::platform {
namespace curl_http_client_test {

using namespace std::chrono_literals;

using test_support::LoopbackServer;

// The loopback option is what lets the tests below fetch the server's http URLs; a client made
// with default options refuses them. The 20s total stays far above the 300ms limit that one test
// sets on its own request, so that test can tell which of the two ended the transfer.
std::shared_ptr<HttpClient> test_client() {
  HttpClientOptions options;
  options.connect_timeout = 5s;
  options.total_timeout = 20s;
  options.allow_loopback_http_for_tests = true;
  auto client = make_curl_http_client(options);
  EXPECT_TRUE(client);
  return *client;
}

// Content-Length is counted from the body, so the two always agree: a body of "12345" gives 5 and
// an empty one gives 0. `headers` is pasted in directly before it, so each header passed in must
// bring its own "\r\n".
std::string reply(const std::string& status_line, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status_line + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

TEST(CurlHttpClient, RefusesEverythingButHttps) {
  auto client = make_curl_http_client({});
  ASSERT_TRUE(client);
  for (const char* url : {"http://127.0.0.1:9/x", "http://example.com/", "file:///etc/passwd",
                          "ftp://example.com/x", "not a url"}) {
    SCOPED_TRACE(url);
    auto r = get_bounded(**client, HttpRequest{url, {}, {}}, 1024);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpErrorKind::Refused);
  }
  auto r = get_bounded(**client, HttpRequest{"http://user:pw@example.com/", {}, {}}, 1024);
  ASSERT_FALSE(r);
  // The message repeats the URL without "user:pw@", so credentials written into a URL do not reach
  // error texts.
  EXPECT_EQ(r.error().message, "refusing to fetch http://example.com/: only https URLs are fetched");
}

TEST(CurlHttpClient, SendsHeadersAndReadsHeadAndBody) {
  // The replies answer the two requests in order. The 304 is written out by hand because reply()
  // would add a Content-Length to it.
  LoopbackServer server({reply("200 OK", "ETag: \"v1\"\r\n", "hello"),
                         "HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\nConnection: close\r\n\r\n"});
  auto client = test_client();
  HttpRequest request{server.url("/vpm.json"),
                      {{"Authorization", "Bearer secret-token"}, {"X-Empty", ""}},
                      std::nullopt};
  auto first = get_bounded(*client, request, 1024);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->head.status, 200);
  // The server sends "ETag" and the lookup asks for "etag": header names match in any case.
  EXPECT_EQ(first->head.header("etag"), "\"v1\"");
  EXPECT_EQ(first->body, "hello");

  // The same request object is sent again, so the second request carries the first two headers
  // plus this one. A 304 counts as success with an empty body, not as an error status.
  request.headers.push_back({"If-None-Match", "\"v1\""});
  auto second = get_bounded(*client, request, 1024);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->head.status, 304);
  EXPECT_EQ(second->body, "");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].find("GET /vpm.json HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(requests[0].find("Authorization: Bearer secret-token\r\n"), std::string::npos);
  // A header with an empty value must still be sent. libcurl drops a custom header written as
  // "Name:" with nothing after it, so the client has to treat this case separately.
  EXPECT_NE(requests[0].find("X-Empty:\r\n"), std::string::npos);
  // If-None-Match was added after the first call, so it may appear in the second recorded request
  // only.
  EXPECT_EQ(requests[0].find("If-None-Match"), std::string::npos);
  EXPECT_NE(requests[1].find("If-None-Match: \"v1\"\r\n"), std::string::npos);
}

TEST(CurlHttpClient, ErrorStatusesFailWithoutTheBodyOrHeaderValues) {
  LoopbackServer server({reply("404 Not Found", "", "missing"), reply("503 Unavailable", "", ""),
                         reply("204 No Content", "", "")});
  auto client = test_client();
  HttpRequest request{server.url("/x"), {{"Authorization", "secret-token"}}, std::nullopt};
  std::string seen;
  // This calls get() directly with its own sink, to see whether any part of the 404's body
  // ("missing") is handed out before the status is judged. The sink returns true to keep the
  // transfer going, so an empty `seen` means it received no bytes.
  auto not_found = client->get(request, [&](std::string_view c) { seen.append(c); return true; });
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error().kind, HttpErrorKind::Status);
  EXPECT_EQ(not_found.error().status, 404);
  EXPECT_EQ(seen, "");
  EXPECT_EQ(not_found.error().message.find("secret-token"), std::string::npos);
  auto unavailable = get_bounded(*client, request, 1024);
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error().status, 503);
  // A 204 has no body but is still a success, so error handling must not depend on whether a body
  // arrived.
  auto no_content = get_bounded(*client, request, 1024);
  ASSERT_TRUE(no_content) << no_content.error().message;
  EXPECT_EQ(no_content->head.status, 204);
}

TEST(CurlHttpClient, BudgetStopsAnOversizedBodyWhileItStreams) {
  const std::string big(3 * 1024 * 1024, 'x');
  LoopbackServer server({reply("200 OK", "", big), reply("200 OK", "", "12345")});
  auto client = test_client();
  // The body is 3 MiB and the limit 2 MiB, so the call must fail with TooLarge and not return a
  // shortened body.
  auto over = get_bounded(*client, HttpRequest{server.url("/big"), {}, {}}, 2 * 1024 * 1024);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, HttpErrorKind::TooLarge);
  // The limit is inclusive: five bytes under a limit of 5 pass.
  auto exact = get_bounded(*client, HttpRequest{server.url("/small"), {}, {}}, 5);
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact->body, "12345");
}

TEST(CurlHttpClient, RedirectsAreFollowedOnlyToHttps) {
  // The target would answer, but it is plain http.
  LoopbackServer server([](int port) {
    // The list is built from the port because the Location header has to name this same server.
    // The second reply should stay unused.
    return std::vector<std::string>{
        reply("302 Found", "Location: http://127.0.0.1:" + std::to_string(port) + "/there\r\n", ""),
        reply("200 OK", "", "followed")};
  });
  auto client = test_client();
  auto r = get_bounded(*client, HttpRequest{server.url("/moved"), {}, {}}, 1024);
  ASSERT_FALSE(r);
  // The loopback allowance covers the URL the caller gives, not a redirect target. The first URL
  // was accepted and the failure came during the transfer, hence Transport and not Refused; one
  // recorded request shows that the target was not contacted.
  EXPECT_EQ(r.error().kind, HttpErrorKind::Transport);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(CurlHttpClient, RequestTimeLimitEndsASilentServer) {
  LoopbackServer server({""});
  auto client = test_client();
  const auto start = std::chrono::steady_clock::now();
  // The request's own 300ms applies here. Ending within 4s rules out both the client's 5s connect
  // limit and its 20s total, and leaves slack for a slow machine.
  auto r = get_bounded(*client, HttpRequest{server.url("/slow"), {}, 300ms}, 1024);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpErrorKind::Transport);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST(CurlHttpClient, RefusesHeadersThatWouldSplitTheRequest) {
  auto client = test_client();
  // Sent as it stands, this value would become two lines, "X-Token: a" and "Host: evil". This
  // client accepts the URL itself, so the refusal is due to the header, and the message must not
  // repeat the value.
  auto r = get_bounded(*client, HttpRequest{"http://127.0.0.1:9/", {{"X-Token", "a\r\nHost: evil"}}, {}}, 16);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpErrorKind::Refused);
  EXPECT_EQ(r.error().message.find("evil"), std::string::npos);
}

}  // namespace
}  // namespace kiv::platform
