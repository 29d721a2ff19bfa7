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
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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
};

// Receives one chunk of the body; returns false to stop the transfer.
using HttpBodySink = std::function<bool(std::string_view chunk)>;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // GET `request.url` with the request's headers. Blocks until the body has
  // been handed to `on_body` whole, or the transfer failed or was stopped.
  virtual Result<HttpResponseHead, HttpError> get(const HttpRequest& request,
                                                  const HttpBodySink& on_body) = 0;
};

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

}  // namespace kiv::platform
