// The libcurl exchange client against the loopback HTTPS server: methods,
// per-hop redirect decisions, kept connections, bodies left unread, the
// loopback guard, time-outs told apart and cancellation from another thread.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_client.hpp"
#include "support/tls_loopback_server.hpp"

namespace http_client_exchange_test {

using namespace std::chrono_literals;
using kiv::platform::HttpErrorKind;
using kiv::platform::HttpExchange;
using kiv::platform::HttpExchangeClient;
using kiv::platform::HttpExchangeOptions;
using kiv::platform::HttpMethod;
using kiv::test_support::TlsLoopbackServer;
using kiv::test_support::TlsReply;
using kiv::test_support::TlsRequest;
using kiv::test_support::UnacceptedPort;

// Takes the options by value, so the caller's copy stays as it was, and always overwrites loopback
// with the given server's routes. A test that needs other routes has to call
// make_curl_exchange_client itself. When the client cannot be made, the failure is recorded with
// its text and null is returned.
std::shared_ptr<HttpExchangeClient> client_for(const TlsLoopbackServer& server, HttpExchangeOptions options = {}) {
  if (options.user_agent.empty()) options.user_agent = "exchange-test";
  options.loopback = server.routes();
  auto client = kiv::platform::make_curl_exchange_client(options);
  EXPECT_TRUE(client) << (client ? "" : client.error());
  return client ? *client : nullptr;
}

TEST(HttpExchangeClient, HeadKeepsOneConnectionAndSendsTheUrlUnchanged) {
  TlsLoopbackServer server({"a.test"}, [](const TlsRequest&) { return TlsReply{204}; });
  HttpExchangeOptions options;
  options.user_agent = "Probe/1";
  options.single_connection = true;
  auto client = client_for(server, options);
  for (int i = 0; i < 3; ++i) {
    auto r = client->exchange({HttpMethod::Head, "https://a.test/x?y=1"});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 204);
    EXPECT_EQ(r->url, "https://a.test/x?y=1");
    EXPECT_GT(r->head_time.count(), 0);
  }
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 3u);
  for (const auto& request : log) {
    EXPECT_EQ(request.method, "HEAD");
    EXPECT_EQ(request.target, "/x?y=1");
    EXPECT_EQ(request.host, "a.test");  // port 443 kept: no port in Host
    EXPECT_EQ(request.user_agent, "Probe/1");
    // The first request's connection is the reference, so a reconnect before the second or third
    // exchange shows up here.
    EXPECT_EQ(request.connection, log[0].connection);
  }
}

TEST(HttpExchangeClient, EachRedirectHopIsDecidedByTheCaller) {
  // The handler looks only at the path, so b.test would answer /end with 200. That status must not
  // turn up below, since the caller refuses that hop.
  TlsLoopbackServer server({"a.test", "b.test"}, [](const TlsRequest& r) {
    if (r.target == "/start") return TlsReply{302, {{"Location", "next"}}};  // relative
    if (r.target == "/next") return TlsReply{301, {{"Location", "https://b.test/end"}}};
    return TlsReply{200};
  });
  std::vector<std::pair<std::string, std::size_t>> asked;
  HttpExchangeOptions options;
  // Called for each hop with the target already made absolute and the number of URLs visited so
  // far. Returning a URL follows it; returning nothing keeps the redirect response as the result.
  options.redirect = [&](const std::string& next, std::size_t visited) -> std::optional<std::string> {
    asked.emplace_back(next, visited);
    if (next.starts_with("https://b.test/")) return std::nullopt;
    return next;
  };
  auto client = client_for(server, options);
  auto r = client->exchange({HttpMethod::Head, "https://a.test/start"});
  ASSERT_TRUE(r) << r.error().message;
  // The refused hop's redirect response is the answer.
  EXPECT_EQ(r->status, 301);
  EXPECT_EQ(r->url, "https://a.test/next");
  // The relative Location "next" is resolved against /start and asked about with one URL visited;
  // the Location of /next is asked about with two.
  const std::vector<std::pair<std::string, std::size_t>> want{{"https://a.test/next", 1}, {"https://b.test/end", 2}};
  EXPECT_EQ(asked, want);
  // Only /start and /next were requested; /end never reached the server, which also stands for
  // b.test.
  EXPECT_EQ(server.requests().size(), 2u);

  // Without a decision nothing is followed.
  auto plain = client_for(server)->exchange({HttpMethod::Head, "https://a.test/start"});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 302);
}

TEST(HttpExchangeClient, GetReadsTheBodyOnlyForAReceiver) {
  // 1 << 20 is 1,048,576 bytes. The handler below refers to this string, so it is declared before
  // the server and outlives it.
  const std::string big(1 << 20, 'x');
  TlsLoopbackServer server({"a.test"}, [&](const TlsRequest& r) {
    TlsReply reply{200};
    reply.body = r.target == "/big" ? big : "loc=CN\n";
    // The same small body as the default answer, but in chunked transfer coding: the receiver must
    // get its seven bytes without the chunk framing.
    reply.chunked = r.target == "/chunked";
    return reply;
  });
  auto client = client_for(server);
  // No receiver: the head is the answer and the megabyte is never waited for.
  auto head_only = client->exchange({HttpMethod::Get, "https://a.test/big"});
  ASSERT_TRUE(head_only) << head_only.error().message;
  EXPECT_EQ(head_only->status, 200);

  std::string body;
  // The exchange takes a pointer to the receiver, so the receiver has to be a named object that
  // lives until exchange returns.
  const kiv::platform::HttpBodySink sink = [&](std::string_view chunk) {
    body.append(chunk);
    return true;
  };
  auto chunked = client->exchange({HttpMethod::Get, "https://a.test/chunked", &sink});
  ASSERT_TRUE(chunked) << chunked.error().message;
  EXPECT_EQ(body, "loc=CN\n");

  // A receiver that returns false ends the exchange. This is reported as Aborted, which sets the
  // caller's own stop apart from a Transport failure.
  const kiv::platform::HttpBodySink refuse = [](std::string_view) { return false; };
  auto stopped = client->exchange({HttpMethod::Get, "https://a.test/big", &refuse});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, HttpErrorKind::Aborted);
}

TEST(HttpExchangeClient, NothingLeavesTheLoopbackRoutes) {
  TlsLoopbackServer server({"a.test"}, [](const TlsRequest&) { return TlsReply{200}; });
  auto client = client_for(server);
  // A host without a route fails before any lookup; plain http is refused.
  auto unrouted = client->exchange({HttpMethod::Head, "https://elsewhere.test/"});
  ASSERT_FALSE(unrouted);
  EXPECT_EQ(unrouted.error().kind, HttpErrorKind::Transport);
  EXPECT_FALSE(unrouted.error().timed_out);
  auto http = client->exchange({HttpMethod::Head, "http://a.test/"});
  ASSERT_FALSE(http);
  EXPECT_EQ(http.error().kind, HttpErrorKind::Refused);

  // A certificate from another authority is refused: verification stays on.
  TlsLoopbackServer stranger({"a.test"}, [](const TlsRequest&) { return TlsReply{200}; });
  // The copied routes still lead a.test to the stranger's port, but the authority to verify
  // against becomes that of the first server.
  auto routes = std::make_shared<kiv::platform::HttpLoopbackRoutes>(*stranger.routes());
  routes->ca_pem = server.ca_pem();
  HttpExchangeOptions options;
  options.loopback = routes;
  auto wrong_ca = (*kiv::platform::make_curl_exchange_client(options))->exchange({HttpMethod::Head, "https://a.test/"});
  ASSERT_FALSE(wrong_ca);
  EXPECT_EQ(wrong_ca.error().kind, HttpErrorKind::Transport);
  // The TLS handshake fails before an HTTP request is sent, so the stranger's log stays empty.
  EXPECT_TRUE(stranger.requests().empty());
}

TEST(HttpExchangeClient, TimeOutsAreToldApart) {
  TlsLoopbackServer server({"a.test"}, [](const TlsRequest&) { return TlsReply{.stall = true}; });
  HttpExchangeOptions options;
  // The live server accepts connections, so the first exchange gets past this limit and ends at
  // the 600 ms total. The connect limit stays set for the two later exchanges.
  options.connect_timeout = 300ms;
  options.total_timeout = 600ms;
  // A stalled answer runs into the total limit.
  auto stalled = client_for(server, options)->exchange({HttpMethod::Head, "https://a.test/"});
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind, HttpErrorKind::Transport);
  EXPECT_TRUE(stalled.error().timed_out);

  // A connection never accepted runs into the connect limit (the whole
  // exchange may take far longer).
  options.total_timeout = 10s;
  UnacceptedPort unaccepted;
  // Changes a copy of the routes, so the server's own still lead to the live port when they are
  // used again further down.
  auto routes = std::make_shared<kiv::platform::HttpLoopbackRoutes>(*server.routes());
  routes->ports["a.test"] = unaccepted.port();
  options.loopback = routes;
  const auto start = std::chrono::steady_clock::now();
  auto never = (*kiv::platform::make_curl_exchange_client(options))->exchange({HttpMethod::Head, "https://a.test/"});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(never);
  EXPECT_TRUE(never.error().timed_out) << never.error().message;
  // The wait must be about the 300 ms connect limit: 280 ms leaves a little room for timer
  // rounding, and 5 s is far below the 10 s total, so the total cannot be what ended it.
  EXPECT_GE(took, 280ms);
  EXPECT_LT(took, 5s);

  // A caller's deadline ends the exchange earlier.
  options.loopback = server.routes();
  options.total_timeout = 5s;
  // The deadline is a point on the steady clock, passed with the exchange itself. At 200 ms it
  // comes before the 5 s total, and the 3 s bound below tells the two apart.
  const auto begun = std::chrono::steady_clock::now();
  auto early = (*kiv::platform::make_curl_exchange_client(options))
                   ->exchange({HttpMethod::Head, "https://a.test/", nullptr, begun + 200ms});
  ASSERT_FALSE(early);
  EXPECT_TRUE(early.error().timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);
}

TEST(HttpExchangeClient, CancellationStopsAWaitingExchangeAtOnce) {
  TlsLoopbackServer server({"a.test"}, [](const TlsRequest&) { return TlsReply{.stall = true}; });
  HttpExchangeOptions options;
  options.total_timeout = 10s;
  // The client gets a copy of the options, but the copy shares this object, so cancel() on the
  // test's thread reaches the exchange on the other one.
  options.cancellation = std::make_shared<kiv::platform::HttpCancellation>();
  auto client = client_for(server, options);
  // std::launch::async forces a thread of its own. A deferred task would start only at get(), and
  // the loop below would wait forever for the first request.
  auto running = std::async(std::launch::async, [&] { return client->exchange({HttpMethod::Head, "https://a.test/"}); });
  while (server.requests().empty()) std::this_thread::sleep_for(5ms);
  const auto cancelled_at = std::chrono::steady_clock::now();
  options.cancellation->cancel();
  auto r = running.get();
  // Long before the 10 s the exchange would take.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 3s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpErrorKind::Aborted);
  // Later exchanges of the client are refused the same way.
  auto later = client->exchange({HttpMethod::Head, "https://a.test/"});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind, HttpErrorKind::Aborted);
}

}  // namespace http_client_exchange_test
