// The libcurl exchange client. Each client owns one easy handle inside its
// own multi handle: connections live in that multi's pool, so a client that
// keeps one connection reuses it for every exchange (a pool shared with
// other clients, or curl_easy_perform's private one, would not), and a
// cancellation can wake the transfer at once through curl_multi_wakeup.
// curl never follows a redirect itself; every hop goes back to the
// caller's decision.
#include "platform/sockets.hpp"

#include <curl/curl.h>

#include <fmt/format.h>

#include <string>
#include <utility>

#include "common/url.hpp"
#include "platform/http_client.hpp"
#include "platform/http_client_curl.hpp"

namespace kiv::platform {
namespace {

using Clock = std::chrono::steady_clock;

// What one hop has seen so far.
struct Hop {
  CURL* handle = nullptr;
  HttpMethod method = HttpMethod::Head;
  const HttpBodySink* sink = nullptr;
  // Points at the exchange's member, which may itself be an empty function; the header callback
  // tests both.
  const std::function<bool(int, const HttpHeaders&)>* accept_head = nullptr;
  HttpHeaders headers;
  // Decides the error kind of a failed transfer: `Transport` before the head is complete, `Body`
  // after.
  bool head_complete = false;
  bool stopped_after_head = false;  // a GET whose body is not wanted
  // Also set when `accept_head` says no, so both refusals end as `Aborted`.
  bool stopped_by_sink = false;
  Clock::time_point sent{};
  Clock::time_point head_done{};
};

bool is_redirect(long status) { return status >= 300 && status <= 399; }

// `location` resolved against `base`, or empty when either does not parse.
std::string resolve_location(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  if (u == nullptr) return {};
  std::string out;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
    char* full = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full != nullptr) {
      out = full;
      curl_free(full);
    }
  }
  curl_url_cleanup(u);
  return out;
}

// Runs once for each header line. Returning anything but `n` makes curl end the transfer with
// CURLE_WRITE_ERROR; the flags in `Hop` tell `run_hop` which of those endings were intended.
size_t exchange_on_header(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t n = size * count;
  switch (curl_detail::read_head_line(std::string_view(data, n), hop->headers)) {
    case curl_detail::HeadLine::Status:
      hop->headers.clear();  // an interim 1xx response came before
      return n;
    case curl_detail::HeadLine::Other:
      return n;
    case curl_detail::HeadLine::End:
      break;
  }
  const long status = curl_detail::response_code(hop->handle);
  // The empty line after an interim response such as 103 ends here too, and must not mark the
  // final head as complete.
  if (status < 200) return n;
  hop->head_complete = true;
  hop->head_done = Clock::now();
  // A HEAD has no body and keeps its connection. A GET's body is read only
  // for a receiver, and never the body of a redirect.
  if (hop->method == HttpMethod::Get && (hop->sink == nullptr || is_redirect(status))) {
    hop->stopped_after_head = true;
    return 0;
  }
  // Asked only when a body is wanted. A GET's redirect has already left above, so for a GET the
  // status seen here is never 3xx.
  if (hop->sink != nullptr && hop->accept_head != nullptr && *hop->accept_head &&
      !(*hop->accept_head)(static_cast<int>(status), hop->headers)) {
    hop->stopped_by_sink = true;
    return 0;
  }
  return n;
}

size_t exchange_on_body(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t n = size * count;
  // An empty chunk returns 0, which equals `n` and so does not count as a stop.
  if (n == 0 || hop->sink == nullptr) return n;
  if (!(*hop->sink)(std::string_view(data, n))) {
    hop->stopped_by_sink = true;
    return 0;
  }
  return n;
}

// Called right before the request goes out on an open connection.
int on_request_ready(void* user, char*, char*, int, int) {
  // curl calls this once the connection is ready, so `head_time` leaves out name lookup,
  // connecting and the TLS handshake. If curl sends the request again on a new connection, the
  // later time replaces the earlier one.
  static_cast<Hop*>(user)->sent = Clock::now();
  return CURL_PREREQFUNC_OK;
}

bool is_loopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
  }
  return false;
}

// With loopback routes, the last guard: no socket to anything else.
curl_socket_t open_loopback_socket(void*, curlsocktype purpose, curl_sockaddr* address) {
  if (purpose != CURLSOCKTYPE_IPCXN || !is_loopback(&address->addr)) return CURL_SOCKET_BAD;
  return open_socket(address->family, address->socktype, address->protocol);
}

// Use it in order: construct, `set_up` once, then exchanges one after another. The easy handle is
// never reset, so options from `set_up` hold for every exchange, and `run_hop` must set again
// whatever differs between requests.
class CurlExchangeClient final : public HttpClient {
 public:
  explicit CurlExchangeClient(HttpExchangeOptions options) : options_(std::move(options)) {}

  // Not copyable because curl holds the address of `error_buffer_` and the registered waker holds
  // `multi_`.
  CurlExchangeClient(const CurlExchangeClient&) = delete;
  CurlExchangeClient& operator=(const CurlExchangeClient&) = delete;

  ~CurlExchangeClient() override {
    // Unregistered first, so a cancellation never wakes a freed multi.
    if (options_.cancellation && waker_registered_) options_.cancellation->remove_waker(waker_id_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  // May return early with only part of the state built; the destructor therefore tests `multi_`
  // and `waker_registered_` before releasing them.
  Result<void, std::string> set_up() {
    if (!easy_.handle) return Err(std::string("cannot create an HTTP transfer"));
    multi_ = curl_multi_init();
    if (multi_ == nullptr) return Err(std::string("cannot create an HTTP transfer group"));
    CURL* h = easy_.handle;
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Without this, the header callback would also see a proxy's answer to CONNECT, and its 200
    // would be taken for the server's final head.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer_);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &exchange_on_header);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &exchange_on_body);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &on_request_ready);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    if (options_.read_idle_timeout) {
      // Fewer than one byte per second over the whole period amounts to receiving nothing; curl
      // then reports a time-out.
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.read_idle_timeout->count()));
    }
    if (options_.no_proxy) {
      // An empty proxy string, unlike an unset one, makes curl ignore the proxy variables of the
      // environment.
      curl_easy_setopt(h, CURLOPT_PROXY, "");
      curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    }
    if (options_.single_connection) {
      curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
      curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 1L);
    }
    if (options_.loopback) {
      for (const auto& [host, port] : options_.loopback->ports) {
        if (!resolve_.append(fmt::format("{}:{}:127.0.0.1", host, port)) ||
            !connect_to_.append(fmt::format("{}:443:{}:{}", host, host, port))) {
          return Err(std::string("out of memory for loopback routes"));
        }
      }
      curl_easy_setopt(h, CURLOPT_RESOLVE, resolve_.list);
      curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to_.list);
      // curl copies the certificate bytes, so this local struct may go out of scope. The cast is
      // needed only because the struct's pointer is not const.
      curl_blob ca{const_cast<char*>(options_.loopback->ca_pem.data()), options_.loopback->ca_pem.size(),
                   CURL_BLOB_COPY};
      curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
      // Clears the default certificate file and folder, leaving `ca_pem` as the one source of
      // trust.
      curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
      curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_loopback_socket);
      // A proxy from the environment could not reach a loopback server.
      curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    }
    if (options_.cancellation) {
      CURLM* multi = multi_;
      // curl_multi_wakeup may be called from another thread, unlike most calls on a multi handle.
      // Registering comes last, so no earlier failure leaves a waker behind.
      waker_id_ = options_.cancellation->add_waker([multi] { curl_multi_wakeup(multi); });
      waker_registered_ = true;
    }
    return ok;
  }

  Result<HttpExchangeResponse, HttpError> exchange(const HttpExchange& exchange) override {
    KIV_TRY(std::string url, check_fetch_url(exchange.url, false));
    // One deadline covers all hops: with 60 s in total, a first hop of 20 s leaves 40 s for the
    // rest. The exchange's own deadline can only bring it forward.
    Clock::time_point deadline = Clock::now() + options_.total_timeout;
    if (exchange.deadline && *exchange.deadline < deadline) deadline = *exchange.deadline;
    // curl keeps a pointer to this list, not a copy. It is declared before `header_scope`, so on
    // leaving the handle lets go of the list first and the list is freed after.
    curl_detail::HeaderList headers;
    for (const auto& h : exchange.headers) {
      KIV_TRY_VOID(check_header(h));
      // "Name;" is how curl sends a header with an empty value.
      std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      if (!headers.append(line)) return Err(error(HttpErrorKind::Transport, "out of memory for request headers"));
    }
    // The handle outlives this exchange's header list: unset it on leaving.
    struct HeaderScope {
      CURL* handle;
      ~HeaderScope() { curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr); }
    } header_scope{easy_.handle};
    curl_easy_setopt(easy_.handle, CURLOPT_HTTPHEADER, headers.list);

    std::vector<std::string> visited_urls;
    for (std::size_t visited = 1;; ++visited) {
      visited_urls.push_back(url);
      Hop hop;
      KIV_TRY_VOID(run_hop(exchange, url, deadline, hop));
      const long status = curl_detail::response_code(easy_.handle);
      // Built before the redirect is judged, because several paths below answer with the redirect
      // response itself.
      HttpExchangeResponse response{static_cast<int>(status), std::move(hop.headers), url,
                                    hop.head_done - hop.sent};
      const bool ruled = static_cast<bool>(exchange.redirect_rule);
      if (!is_redirect(status) || (!ruled && !options_.redirect)) return response;
      char* location = nullptr;
      curl_easy_getinfo(easy_.handle, CURLINFO_REDIRECT_URL, &location);
      // Copied at once: the text belongs to curl and does not outlast the handle's next transfer.
      std::string resolved = location != nullptr ? std::string(location) : std::string();
      // A hop stopped at its head (a GET whose body is not read) may leave
      // curl without the resolved location: resolve the header here.
      if (resolved.empty()) {
        HttpResponseHead head{response.status, response.headers};
        if (auto named = head.header("Location")) resolved = resolve_location(url, *named);
      }
      // A 304 counts as a redirect by its number but normally names no location, so it is answered
      // here as an ordinary response.
      if (resolved.empty()) return response;
      std::optional<std::string> next;
      if (ruled) {
        HttpRedirectVerdict verdict = exchange.redirect_rule(resolved, visited_urls);
        if (verdict.kind == HttpRedirectVerdict::Kind::Fail) {
          return Err(error(HttpErrorKind::Transport, std::move(verdict.text)));
        }
        // An `Answer` verdict leaves `next` empty, which returns the redirect response below.
        if (verdict.kind == HttpRedirectVerdict::Kind::Follow) next = std::move(verdict.text);
      } else {
        next = options_.redirect(resolved, visited);
      }
      if (!next) return response;
      // The caller's choice is checked like the first URL, so following to an http URL ends the
      // exchange as `Refused`.
      KIV_TRY(url, check_fetch_url(*next, false));
    }
  }

 private:
  HttpError error(HttpErrorKind kind, std::string message, bool late = false) const {
    return HttpError{kind, 0, std::move(message), late};
  }

  bool cancelled() const { return options_.cancellation && options_.cancellation->cancelled(); }

  // Requests `url` once and waits for its outcome.
  Result<void, HttpError> run_hop(const HttpExchange& exchange, const std::string& url,
                                  Clock::time_point deadline, Hop& hop) {
    const std::string shown = common::redact_url(url);
    // Checked before curl sees the URL, so an unlisted host fails without a name lookup.
    if (options_.loopback) {
      auto parsed = common::parse_url(url);
      if (!parsed || !options_.loopback->ports.contains(parsed->host)) {
        return Err(error(HttpErrorKind::Transport, fmt::format("no loopback route for {}", shown)));
      }
    }
    // Rounded up so that 0.4 ms left becomes 1 ms. curl reads a limit of 0 as no limit at all, so
    // zero or less must return here and never reach CURLOPT_TIMEOUT_MS.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return Err(error(HttpErrorKind::Transport, fmt::format("out of time before requesting {}", shown), true));
    }
    // Catches a cancellation that came between hops or exchanges, before anything is sent.
    if (cancelled()) return Err(error(HttpErrorKind::Aborted, fmt::format("the request for {} was cancelled", shown)));

    CURL* h = easy_.handle;
    hop.handle = h;
    hop.method = exchange.method;
    hop.sink = exchange.body;
    hop.accept_head = &exchange.accept_head;
    // curl may leave the buffer untouched on some failures, and the text of an earlier request
    // would then be reported for this one.
    error_buffer_[0] = '\0';
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // The handle remembers the previous exchange's method, so both branches set CURLOPT_NOBODY.
    if (exchange.method == HttpMethod::Head) {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
    }
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &hop);

    if (curl_multi_add_handle(multi_, h) != CURLM_OK) {
      return Err(error(HttpErrorKind::Transport, fmt::format("cannot start the request for {}", shown)));
    }
    CURLcode code = CURLE_OK;
    bool done = false;
    bool aborted = false;
    // Each round lets curl work, collects its result, tests for a stop and then waits. `done`
    // becomes true only through curl's own result; a failing multi call or a stop leaves the loop
    // with it false.
    while (!done) {
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) {
        code = CURLE_FAILED_INIT;
        break;
      }
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == h) {
          code = message->data.result;
          done = true;
        }
      }
      // Comes before the stop test, so a transfer that has already finished keeps its result even
      // if it is cancelled in the same round.
      if (done) break;
      if (cancelled() || (exchange.stop_check && exchange.stop_check())) {
        aborted = true;
        break;
      }
      const int wait_ms = exchange.stop_check ? 20 : 1000;
      // Returns early on network activity or curl_multi_wakeup. A wake-up sent just before this
      // call still ends it at once, so a cancellation right after the test above does not wait out
      // the full second.
      if (curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr) != CURLM_OK) {
        code = CURLE_FAILED_INIT;
        break;
      }
    }
    // Needed on every way out of the loop: a handle still attached could not be added again for
    // the next hop.
    curl_multi_remove_handle(multi_, h);
    // The hop's callbacks must not see `hop` once it is gone.
    curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, nullptr);

    if (aborted) return Err(error(HttpErrorKind::Aborted, fmt::format("the request for {} was cancelled", shown)));
    // Has to come before `code` is judged, since a receiver's stop reaches curl as the same
    // CURLE_WRITE_ERROR as other refused writes.
    if (hop.stopped_by_sink) {
      return Err(error(HttpErrorKind::Aborted, fmt::format("the transfer of {} was stopped by its receiver", shown)));
    }
    // CURLE_WRITE_ERROR is success only when the header callback ended an unwanted body on
    // purpose; the head is complete by then.
    if (done && (code == CURLE_OK || (code == CURLE_WRITE_ERROR && hop.stopped_after_head))) return ok;
    const std::string detail = error_buffer_[0] ? error_buffer_ : curl_easy_strerror(code);
    const bool late = done && curl_detail::timed_out(h, code);
    // A connection lost before the head's closing empty line gives `Transport`; one lost halfway
    // through the body gives `Body`.
    if (hop.head_complete) {
      return Err(error(HttpErrorKind::Body, fmt::format("error reading the response body of {}: {}", shown, detail),
                       late));
    }
    return Err(error(HttpErrorKind::Transport, fmt::format("error sending request for {}: {}", shown, detail), late));
  }

  HttpExchangeOptions options_;
  curl_detail::EasyHandle easy_;
  CURLM* multi_ = nullptr;
  // curl refers to this list and `connect_to_` by pointer, so they are members and last across
  // exchanges.
  curl_detail::HeaderList resolve_;
  curl_detail::HeaderList connect_to_;
  char error_buffer_[CURL_ERROR_SIZE] = {0};
  std::uint64_t waker_id_ = 0;
  // A separate flag, because 0 is a valid waker id.
  bool waker_registered_ = false;
};

}  // namespace

Result<std::shared_ptr<HttpClient>, std::string> make_curl_exchange_client(
    const HttpExchangeOptions& options) {
  if (auto why = curl_detail::unusable_reason(); !why.empty()) return Err(std::move(why));
  // Owned before `set_up` runs, so a failure there destroys the client and releases whatever it
  // had created.
  auto client = std::make_shared<CurlExchangeClient>(options);
  KIV_TRY_VOID(client->set_up());
  return std::shared_ptr<HttpClient>(std::move(client));
}

}  // namespace kiv::platform
