/*
 * Turns the general exchange interface into a plain GET and holds the checks that decide what may
 * be sent. `HttpClient::get` checks the URL and headers, expresses the fetch rules as callbacks on
 * one `HttpExchange`, and hands that to the virtual `exchange`; `get_bounded` wraps `get` with a
 * body limit. The callbacks record why they stopped a transfer in local variables, which are
 * looked at before the transfer's own error. Cancellation is separate state shared between
 * threads: a flag plus a set of wake functions behind one mutex.
 */
#include "platform/http_client.hpp"

#include <fmt/format.h>

#include "common/unicode.hpp"
#include "common/url.hpp"
#include "platform/http_download.hpp"

namespace kiv::platform {

std::optional<std::string> HttpResponseHead::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (common::equals_ignore_ascii_case(h.name, name)) {
      std::string_view v = h.value;
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      // A value of blanks only gives an empty string, so a caller can tell it from a missing
      // header, which gives nullopt.
      return std::string(v);
    }
  }
  return std::nullopt;
}

Result<HttpResponse, HttpError> get_bounded(HttpClient& client, const HttpRequest& request,
                                            std::uint64_t max_body_bytes) {
  HttpResponse response;
  const DownloadWriter keep = [&](std::string_view chunk) {
    response.body.append(chunk);
    return true;
  };
  // Tested before the chunk is kept, so the body never passes the limit.
  BoundedBody body(max_body_bytes, false, keep);
  auto head = client.get(request, [&](std::string_view chunk) { return body.accept(chunk); });
  // Tested before `head`: stopping the body makes `get` fail too, and its error would hide that
  // the limit was the cause.
  if (body.stop == DownloadStop::TooLarge) {
    return Err(HttpError{HttpErrorKind::TooLarge, 0,
                         fmt::format("the response body of {} exceeds {} bytes",
                                     common::redact_url(request.url), max_body_bytes)});
  }
  if (!head) return Err(std::move(head).error());
  response.head = std::move(head).value();
  return response;
}

// A plain GET through the client's exchanges: the URL and headers checked,
// redirects followed to https URLs only, a status from 400 to 599 refused
// before its body.
Result<HttpResponseHead, HttpError> HttpClient::get(const HttpRequest& request, const HttpBodySink& on_body) {
  KIV_TRY(const std::string url, check_fetch_url(request.url, false));
  for (const HttpHeader& header : request.headers) KIV_TRY_VOID(check_header(header));
  constexpr std::size_t kMostRequested = 11;  // the first URL and ten redirects
  std::optional<HttpError> refused;
  HttpExchange sent;
  sent.method = HttpMethod::Get;
  sent.url = url;
  sent.headers = request.headers;
  if (request.timeout) sent.deadline = std::chrono::steady_clock::now() + *request.timeout;
  sent.redirect_rule = [](const std::string& next, const std::vector<std::string>& visited) {
    // `visited` includes the first URL. At the tenth redirect it holds 10 entries and the redirect
    // is followed; at the eleventh it holds 11 and the exchange fails.
    if (visited.size() >= kMostRequested) return HttpRedirectVerdict::fail("too many redirects");
    auto checked = check_fetch_url(next, false);
    if (!checked) return HttpRedirectVerdict::fail(checked.error().message);
    return HttpRedirectVerdict::follow(std::move(checked).value());
  };
  // Returning false makes the exchange fail as aborted, so the real reason is kept in `refused`,
  // which must be read before `response`.
  sent.accept_head = [&](int status, const HttpHeaders&) {
    refused = status_error(status, url);
    return !refused;
  };
  sent.body = &on_body;
  auto response = exchange(sent);
  if (refused) return Err(std::move(*refused));
  if (!response) return Err(std::move(response).error());
  return HttpResponseHead{response->status, std::move(response->headers)};
}

// The base `get` ends up here when a subclass overrides neither method.
Result<HttpExchangeResponse, HttpError> HttpClient::exchange(const HttpExchange& sent) {
  return Err(HttpError{HttpErrorKind::Refused, 0,
                       fmt::format("refusing to send {}: this client answers plain GETs only",
                                   common::redact_url(sent.url))});
}

Result<std::string, HttpError> check_fetch_url(std::string_view url, bool allow_loopback_http) {
  auto parsed = common::parse_url(url);
  if (!parsed) {
    return Err(HttpError{HttpErrorKind::Refused, 0,
                         fmt::format("invalid URL {}: {}", common::redact_url(url), parsed.error())});
  }
  // The host is compared as exact text, so "localhost" over http is refused even when loopback is
  // allowed.
  const bool loopback_http =
      allow_loopback_http && parsed->scheme == "http" && parsed->host == "127.0.0.1";
  if (parsed->scheme != "https" && !loopback_http) {
    return Err(HttpError{HttpErrorKind::Refused, 0,
                         fmt::format("refusing to fetch {}: only https URLs are fetched",
                                     parsed->display())});
  }
  return parsed->href();
}

std::optional<HttpError> status_error(int status, std::string_view url) {
  // 404 becomes a client error and 503 a server error, while 304 and 600 both give nullopt.
  if (status < 400 || status > 599) return std::nullopt;
  const char* kind = status < 500 ? "client error" : "server error";
  return HttpError{HttpErrorKind::Status, status,
                   fmt::format("HTTP status {} ({}) for {}", status, kind, common::redact_url(url))};
}

Result<void, HttpError> check_header(const HttpHeader& header) {
  auto refuse = [&](const char* why) {
    return Err(HttpError{HttpErrorKind::Refused, 0,
                         fmt::format("refusing to send the header \"{}\": {}",
                                     common::to_utf8_lossy(header.name), why)});
  };
  if (header.name.empty()) return refuse("empty header name");
  // "X-Token" passes; "X Token" fails at the space and "Name:" at the colon.
  for (char c : header.name) {
    const auto b = static_cast<unsigned char>(c);
    const bool token = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                       std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!token) return refuse("the name is not a header token");
  }
  for (char c : header.value) {
    // A line break would end this header and start another in the request. Empty values and tabs
    // pass.
    if (c == '\r' || c == '\n' || c == '\0') return refuse("the value holds a line break or NUL");
  }
  return ok;
}

void HttpCancellation::cancel() {
  std::lock_guard lock(mutex_);
  // Set before the wakers run, so a woken thread finds the flag true. Wakers run with `mutex_`
  // held and must not add or remove wakers, which would lock it again.
  cancelled_.store(true, std::memory_order_release);
  for (auto& [id, wake] : wakers_) wake();
}

std::uint64_t HttpCancellation::add_waker(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  // Ids start at 0 and are not reused, so 0 is a valid id. A waker added after `cancel` is not
  // called for it; its client has to test `cancelled()`.
  const std::uint64_t id = next_id_++;
  wakers_.emplace(id, std::move(wake));
  return id;
}

void HttpCancellation::remove_waker(std::uint64_t id) {
  // Waits for a `cancel` in progress, so once this returns the waker is neither running nor called
  // later by it.
  std::lock_guard lock(mutex_);
  wakers_.erase(id);
}

}  // namespace kiv::platform
