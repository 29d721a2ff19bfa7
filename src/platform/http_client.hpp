// The HTTPS client every subsystem uses: one interface, a libcurl
// implementation (`make_curl_http_client`) and, for tests, a fake in
// tests/support.
//
// Rules every implementation keeps:
// - Only https URLs are fetched, and redirects are followed only to https
//   URLs; anything else is refused before a connection is made. (A test
//   may allow plain http to 127.0.0.1 for a loopback server.)
// - The URL is normalised first (common/url.hpp) and sent in that form.
// - A final status from 400 to 599 is a `Status` error and its body is not
//   read; every other status (2xx, 3xx without a usable redirect, 304) is
//   answered with its head and body.
// - The body is handed over in chunks as it arrives; the receiver can stop
//   the transfer at any chunk, so a size budget never needs the whole body.
// - Error texts are one line, show URLs without user info and never show
//   a request header's value (private repository tokens travel there).
//
// The same interface answers single exchanges (`make_curl_exchange_client`),
// for probes and downloads: GET or HEAD, any status as a response, each
// redirect hop decided by the caller, bodies left unread unless asked for,
// one kept connection when asked, and transfers another thread can stop.
// Downloads of external artefacts go through platform/http_download.hpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace kiv::platform {

struct HttpHeader {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};
using HttpHeaders = std::vector<HttpHeader>;

struct HttpClientOptions {
  // Limits of each request; absent means no limit.
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> total_timeout;
  // Tests only: also fetch plain http from 127.0.0.1. Redirects stay https-only.
  bool allow_loopback_http_for_tests = false;
};

struct HttpRequest {
  std::string url;
  HttpHeaders headers;  // sent in this order
  // Total time limit of this request, replacing the client's.
  std::optional<std::chrono::milliseconds> timeout;
};

struct HttpResponseHead {
  int status = 0;
  HttpHeaders headers;  // of the final response, in received order

  // The first header of that name (ASCII case-insensitive), value trimmed.
  std::optional<std::string> header(std::string_view name) const;
};

enum class HttpErrorKind {
  Refused,    // the URL or a header was refused before anything was sent
  Transport,  // no response: connection, TLS, redirect or time limit failure
  Status,     // the final response had a status from 400 to 599
  Body,       // the response started but its body could not be read whole
  Aborted,    // the body receiver stopped the transfer
  TooLarge,   // `get_bounded`: the body would pass the caller's limit
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Transport;
  int status = 0;  // the status of a `Status` error
  std::string message;
  // A `Transport` or `Body` failure that ran out of time: a time limit of
  // the client or the request, or the operating system's "timed out".
  bool timed_out = false;
};

// Receives one chunk of the body; returns false to stop the transfer.
using HttpBodySink = std::function<bool(std::string_view chunk)>;

// The one client interface (below, after the exchanges it answers).
class HttpClient;

struct HttpResponse {
  HttpResponseHead head;
  std::string body;
};

// GET and keep the body. A chunk that would make the body longer than
// `max_body_bytes` stops the transfer with a `TooLarge` error; a body of
// exactly `max_body_bytes` is accepted.
Result<HttpResponse, HttpError> get_bounded(HttpClient& client, const HttpRequest& request,
                                            std::uint64_t max_body_bytes);

// The URL a client may fetch, normalised, or a `Refused` error.
Result<std::string, HttpError> check_fetch_url(std::string_view url, bool allow_loopback_http);

// The error of a final status from 400 to 599; nullopt for any other.
std::optional<HttpError> status_error(int status, std::string_view url);

// A header fit to send: refused when its name is not a token or either part
// holds CR, LF or NUL (the value never appears in the message).
Result<void, HttpError> check_header(const HttpHeader& header);

using HttpClientFactory =
    std::function<Result<std::shared_ptr<HttpClient>, std::string>(const HttpClientOptions&)>;

// The libcurl client. Cheap to share: every request uses its own handle.
Result<std::shared_ptr<HttpClient>, std::string> make_curl_http_client(const HttpClientOptions& options);

// ---------------------------------------------------------------------------
// Exchanges for probes.

enum class HttpMethod : std::uint8_t { Get, Head };

// Asked at every redirect response that names a location: `next_url` is the
// location resolved against the answering URL, `visited` how many URLs the
// exchange has requested so far, the first included. Answers the URL to
// request next, or nothing to stop; the redirect response is then the
// exchange's response.
using HttpRedirectDecision =
    std::function<std::optional<std::string>(const std::string& next_url, std::size_t visited)>;

// What a per-exchange redirect rule answers for one redirect: request
// another URL, answer with the redirect response itself, or fail the
// exchange with a `Transport` error of the given text.
struct HttpRedirectVerdict {
  enum class Kind : std::uint8_t { Follow, Answer, Fail };
  Kind kind = Kind::Answer;
  std::string text;  // Follow: the URL to request next; Fail: the error text

  static HttpRedirectVerdict follow(std::string url) { return {Kind::Follow, std::move(url)}; }
  static HttpRedirectVerdict answer() { return {Kind::Answer, {}}; }
  static HttpRedirectVerdict fail(std::string text) { return {Kind::Fail, std::move(text)}; }
};

// Asked at every redirect response that names a location, with the location
// resolved against the answering URL and every URL requested so far, the
// first one first.
using HttpRedirectRule =
    std::function<HttpRedirectVerdict(const std::string& next_url, const std::vector<std::string>& visited)>;

// Sends every request for a listed host to a port on 127.0.0.1 instead,
// keeping the URL (port 443, the TLS server name and the Host header), and
// trusts only the given certificate authority. Requests for hosts that are
// not listed fail before any name lookup, and a connection to anything but a
// loopback address is refused, so nothing leaves the machine. For tests and
// test fixtures; certificate checks stay on.
struct HttpLoopbackRoutes {
  std::map<std::string, std::uint16_t, std::less<>> ports;  // host -> loopback port
  std::string ca_pem;  // the certificate authority, PEM
};

// Stops exchanges from another thread: every exchange of a client built
// with it fails as `Aborted` once `cancel` was called, also one that is
// waiting on the network at that moment. Cancelling cannot be undone.
class HttpCancellation {
 public:
  void cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // For clients: `wake` is called (under a lock) on `cancel`, until removed.
  std::uint64_t add_waker(std::function<void()> wake);
  void remove_waker(std::uint64_t id);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::function<void()>> wakers_;
};

struct HttpExchangeOptions {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{30'000};
  // Each exchange as a whole, redirect hops included.
  std::chrono::milliseconds total_timeout{60'000};
  // No decision: every redirect response is the response.
  HttpRedirectDecision redirect;
  // Keep at most one connection, reused from one exchange to the next.
  bool single_connection = false;
  std::shared_ptr<const HttpLoopbackRoutes> loopback;
  std::shared_ptr<HttpCancellation> cancellation;
  // A transfer that receives nothing for this long fails as timed out.
  std::optional<std::chrono::seconds> read_idle_timeout;
  // Connect directly, ignoring proxies named by the environment.
  bool no_proxy = false;
};

struct HttpExchange {
  HttpMethod method = HttpMethod::Head;
  std::string url;
  // Receives the body of the final response. Without one the body is never
  // read: a GET ends as soon as its head is in.
  const HttpBodySink* body = nullptr;
  // Ends the exchange earlier than the client's total time limit.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Sent with every request of the exchange, in this order.
  HttpHeaders headers;
  // This exchange's redirect rule, in place of the client's decision.
  HttpRedirectRule redirect_rule;
  // Asked once the head of the response whose body goes to `body` is in,
  // before any of the body is handed over; false stops the exchange, which
  // then fails as `Aborted`.
  std::function<bool(int status, const HttpHeaders& headers)> accept_head;
  // Asked on the calling thread about every 20 ms while the exchange waits
  // on the network; true stops it, which then fails as `Aborted`.
  std::function<bool()> stop_check;
};

struct HttpExchangeResponse {
  int status = 0;
  HttpHeaders headers;  // of the final response, in received order
  std::string url;      // the URL that gave the final response
  // From sending the final request until its head was complete.
  std::chrono::nanoseconds head_time{0};
};

// Every HTTPS client of this layer. An implementation answers exchanges,
// plain GETs or both: a plain GET it does not answer itself goes through its
// exchanges under the fetch rules above; an exchange it does not answer is
// refused. One exchange at a time; a client is used by one thread at a
// time, except for its cancellation, which any thread may trigger.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // GET `request.url` with the request's headers. Blocks until the body has
  // been handed to `on_body` whole, or the transfer failed or was stopped.
  virtual Result<HttpResponseHead, HttpError> get(const HttpRequest& request, const HttpBodySink& on_body);
  // Sends `exchange.method` to `exchange.url` and follows redirects as the
  // decision says. Any status is a response. Errors: `Refused` (a URL that
  // is not https, or a client without exchanges), `Transport` (no response;
  // `timed_out` tells a time-out), `Body` (the body broke off), `Aborted`
  // (cancelled, or the body receiver stopped).
  virtual Result<HttpExchangeResponse, HttpError> exchange(const HttpExchange& exchange);
};

// The name the probes and installers once used for the same interface.
using HttpExchangeClient = HttpClient;

using HttpExchangeClientFactory =
    std::function<Result<std::shared_ptr<HttpClient>, std::string>(const HttpExchangeOptions&)>;

// The libcurl exchange client. With `single_connection` it keeps its one
// connection alive between exchanges; otherwise it may keep a few.
Result<std::shared_ptr<HttpClient>, std::string> make_curl_exchange_client(
    const HttpExchangeOptions& options);

}  // namespace kiv::platform
