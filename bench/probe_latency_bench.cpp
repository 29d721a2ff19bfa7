// A regional latency sample is one HEAD over a warm connection. This
// compares the reference client (its own multi handle, one kept connection,
// cancellable) with the plainest libcurl use: curl_easy_perform on one
// reused easy handle. Both talk to the same loopback HTTPS server.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <csignal>
#include <memory>
#include <string>

#include "platform/http_client.hpp"
#include "support/tls_loopback_server.hpp"

namespace {

using kiv::test_support::TlsLoopbackServer;
using kiv::test_support::TlsReply;
using kiv::test_support::TlsRequest;

// The name has to agree with the server's name list and with both curl lists below. With no port
// given, https means 443, which is then redirected to the server's real port.
constexpr const char* kUrl = "https://tyo.test/";

// Built on the first call and shared by both benchmarks, so they measure against the same
// listener.
TlsLoopbackServer& server() {
  static TlsLoopbackServer instance({"tyo.test"}, [](const TlsRequest&) { return TlsReply{200}; });
  return instance;
}

void BM_ReferenceClientHead(benchmark::State& state) {
  std::signal(SIGPIPE, SIG_IGN);
  kiv::platform::HttpExchangeOptions options;
  options.user_agent = "KIV-Regional-Reference/0.1";
  options.single_connection = true;
  options.loopback = server().routes();
  options.cancellation = std::make_shared<kiv::platform::HttpCancellation>();
  auto client = kiv::platform::make_curl_exchange_client(options);
  // The untimed first exchange pays for the connect and TLS handshake, leaving the loop to time
  // requests on the kept connection.
  if (!client || !(*client)->exchange({kiv::platform::HttpMethod::Head, kUrl})) {
    state.SkipWithError("warm-up failed");
    return;
  }
  for (auto _ : state) {
    auto r = (*client)->exchange({kiv::platform::HttpMethod::Head, kUrl});
    if (!r || r->status != 200) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ReferenceClientHead)->Unit(benchmark::kMicrosecond);

// Returning the full byte count matters: libcurl takes any other value as a write error and aborts
// the transfer.
size_t ignore_bytes(char*, size_t size, size_t count, void*) { return size * count; }

void BM_RawEasyPerformHead(benchmark::State& state) {
  std::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const auto routes = server().routes();
  const std::string port = std::to_string(server().port());
  curl_slist* resolve = curl_slist_append(nullptr, ("tyo.test:" + port + ":127.0.0.1").c_str());
  // With port 40001, a request for tyo.test:443 goes to tyo.test:40001, which the resolve entry
  // pins to 127.0.0.1. The URL's host name stays in use for certificate checks.
  curl_slist* connect_to = curl_slist_append(nullptr, ("tyo.test:443:tyo.test:" + port).c_str());
  CURL* h = curl_easy_init();
  curl_blob ca{const_cast<char*>(routes->ca_pem.data()), routes->ca_pem.size(), CURL_BLOB_COPY};
  curl_easy_setopt(h, CURLOPT_URL, kUrl);
  curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "KIV-Regional-Reference/0.1");
  curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to);
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
  // The "*" bypasses proxies for every host, including one set in the environment, which would
  // distort the timing.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &ignore_bytes);
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("warm-up failed");
  for (auto _ : state) {
    if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("request failed");
  }
  // libcurl does not copy string lists, so both must outlive the handle that refers to them.
  curl_easy_cleanup(h);
  curl_slist_free_all(resolve);
  curl_slist_free_all(connect_to);
}
BENCHMARK(BM_RawEasyPerformHead)->Unit(benchmark::kMicrosecond);

}  // namespace
