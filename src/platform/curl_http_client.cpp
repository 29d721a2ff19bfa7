// The libcurl implementation of HttpClient. Each request gets its own easy
// handle, so one client can serve several threads at once.
#include <curl/curl.h>

#include <fmt/format.h>

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "common/url.hpp"
#include "platform/http_client.hpp"
#include "platform/http_client_curl.hpp"

namespace kiv::platform {
namespace {

constexpr const char* kUserAgent = "kiv-orchestrator-provider";
constexpr long kMaxRedirects = 10;

using curl_detail::EasyHandle;
using curl_detail::HeaderList;
using curl_detail::response_code;

// What one transfer has seen so far.
struct Transfer {
  CURL* handle = nullptr;
  const HttpBodySink* sink = nullptr;
  HttpHeaders headers;           // of the response being received
  bool head_complete = false;    // the final response's head is in
  bool status_refused = false;   // stopped at a 400..599 head
  bool stopped_by_sink = false;  // the receiver stopped the body
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  switch (curl_detail::read_head_line(std::string_view(data, n), t->headers)) {
    case curl_detail::HeadLine::Status:
      // A new response (after a redirect or an interim 1xx): start over.
      t->headers.clear();
      t->head_complete = false;
      return n;
    case curl_detail::HeadLine::Other:
      return n;
    case curl_detail::HeadLine::End:
      break;
  }
  // The empty line ends a head. It is the final one unless curl goes on to
  // an interim response or follows a redirect.
  const long status = response_code(t->handle);
  if (status < 200) return n;
  if (status >= 300 && status < 400) {
    // curl follows a redirect that names a location.
    for (const auto& h : t->headers) {
      if (h.name.size() == 8 && strncasecmp(h.name.c_str(), "location", 8) == 0) return n;
    }
  }
  t->head_complete = true;
  if (status >= 400 && status <= 599) {
    t->status_refused = true;
    return 0;  // the body of a failed status is not read
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (n == 0) return 0;
  if (!(*t->sink)(std::string_view(data, n))) {
    t->stopped_by_sink = true;
    return 0;
  }
  return n;
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpClientOptions options) : options_(options) {}

  Result<HttpResponseHead, HttpError> get(const HttpRequest& request,
                                          const HttpBodySink& sink) override {
    KIV_TRY(const std::string url, check_fetch_url(request.url, options_.allow_loopback_http_for_tests));
    const std::string shown = common::redact_url(url);
    auto fail = [&](HttpErrorKind kind, std::string message) {
      return Err(HttpError{kind, 0, std::move(message)});
    };

    EasyHandle easy;
    if (!easy.handle) return fail(HttpErrorKind::Transport, "cannot create an HTTP transfer");
    HeaderList headers;
    for (const auto& h : request.headers) {
      KIV_TRY_VOID(check_header(h));
      // "Name;" is how curl sends a header with an empty value.
      std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      if (!headers.append(line)) return fail(HttpErrorKind::Transport, "out of memory for request headers");
    }

    Transfer t;
    t.handle = easy.handle;
    t.sink = &sink;
    char error_buffer[CURL_ERROR_SIZE] = {0};
    CURL* h = easy.handle;
    const char* protocols = options_.allow_loopback_http_for_tests ? "http,https" : "https";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's answer is not the response
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    if (options_.connect_timeout) {
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout->count()));
    }
    const auto total = request.timeout ? request.timeout : options_.total_timeout;
    if (total) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total->count()));

    const CURLcode code = curl_easy_perform(h);
    const long status = response_code(h);
    if (t.status_refused) return Err(*status_error(static_cast<int>(status), url));
    if (t.stopped_by_sink) {
      return fail(HttpErrorKind::Aborted, fmt::format("the transfer of {} was stopped by its receiver", shown));
    }
    if (code != CURLE_OK) {
      const std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
      const bool late = curl_detail::timed_out(h, code);
      if (t.head_complete) {
        return Err(HttpError{HttpErrorKind::Body, 0,
                             fmt::format("error reading the response body of {}: {}", shown, detail), late});
      }
      return Err(HttpError{HttpErrorKind::Transport, 0,
                           fmt::format("error sending request for {}: {}", shown, detail), late});
    }
    if (auto e = status_error(static_cast<int>(status), url)) return Err(std::move(*e));
    return HttpResponseHead{static_cast<int>(status), std::move(t.headers)};
  }

 private:
  HttpClientOptions options_;
};

}  // namespace

namespace curl_detail {

CURLcode global_init_code() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

std::string unusable_reason() {
  const CURLcode init = global_init_code();
  if (init != CURLE_OK) return fmt::format("cannot start libcurl: {}", curl_easy_strerror(init));
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !(info->features & CURL_VERSION_SSL)) return "libcurl was built without TLS support";
  return {};
}

HeadLine read_head_line(std::string_view raw, HttpHeaders& headers) {
  std::string_view line = raw;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") return HeadLine::Status;
  if (line.empty()) return HeadLine::End;
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    headers.push_back(HttpHeader{std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))});
  }
  return HeadLine::Other;
}

long response_code(CURL* handle) {
  long code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

bool timed_out(CURL* handle, CURLcode code) {
  if (code == CURLE_OPERATION_TIMEDOUT) return true;
  long os_errno = 0;
  curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_errno);
  return os_errno == ETIMEDOUT;
}

}  // namespace curl_detail

Result<std::shared_ptr<HttpClient>, std::string> make_curl_http_client(const HttpClientOptions& options) {
  if (auto why = curl_detail::unusable_reason(); !why.empty()) return Err(std::move(why));
  return std::shared_ptr<HttpClient>(std::make_shared<CurlHttpClient>(options));
}

}  // namespace kiv::platform
