#include "platform/http_download.hpp"

namespace kiv::platform {

bool BoundedBody::accept(std::string_view chunk) {
  if (chunk.size() > max_bytes_ - std::min(bytes_, max_bytes_)) {
    stop = DownloadStop::TooLarge;
    return false;
  }
  bytes_ += chunk.size();
  if (hasher_) hasher_->update(chunk);
  if (!write_(chunk)) {
    stop = DownloadStop::Write;
    return false;
  }
  return true;
}

std::string BoundedBody::finish_sha256() { return hasher_ ? common::to_hex_lower(hasher_->finish()) : std::string(); }

std::optional<std::uint64_t> stated_content_length(const HttpResponseHead& head, bool& unreadable) {
  unreadable = false;
  const auto text = head.header("Content-Length");
  if (!text) return std::nullopt;
  if (text->empty()) {
    unreadable = true;
    return std::nullopt;
  }
  std::uint64_t length = 0;
  for (const char c : *text) {
    if (c < '0' || c > '9') {
      unreadable = true;
      return std::nullopt;
    }
    // A number past the largest length is larger than any bound.
    const auto digit = static_cast<std::uint64_t>(c - '0');
    length = length > (UINT64_MAX - digit) / 10 ? UINT64_MAX : length * 10 + digit;
  }
  return length;
}

namespace {

bool status_accepted(const BoundedDownload& download, int status) {
  return download.any_success_status ? status >= 200 && status <= 299 : status == 200;
}

bool stated_length_allowed(const BoundedDownload& download, std::uint64_t length) {
  return length >= download.min_stated_length && length <= download.max_stated_length &&
         (!download.exact_stated_length || length == *download.exact_stated_length);
}

// The checks of the whole body, after a transfer that ended well.
DownloadStop check_whole_body(const BoundedDownload& download, DownloadOutcome& outcome, BoundedBody& body) {
  outcome.bytes = body.bytes();
  if (download.refuse_empty_body && outcome.bytes == 0) return DownloadStop::Empty;
  if (download.match_stated_length && outcome.stated_length && *outcome.stated_length != outcome.bytes) {
    return DownloadStop::LengthMismatch;
  }
  if (download.expected_length && *download.expected_length != outcome.bytes) return DownloadStop::LengthMismatch;
  if (download.expected_sha256) {
    outcome.sha256 = body.finish_sha256();
    if (outcome.sha256 != *download.expected_sha256) return DownloadStop::DigestMismatch;
  }
  return DownloadStop::None;
}

}  // namespace

DownloadOutcome download_bounded(HttpClient& client, const BoundedDownload& download, const DownloadWriter& write) {
  DownloadOutcome outcome;
  BoundedBody body(download.max_body_bytes, download.expected_sha256.has_value(), write);
  auto last_progress = download.clock();
  bool cancelled = false;

  HttpExchange exchange;
  exchange.method = HttpMethod::Get;
  exchange.url = download.url;
  exchange.headers = download.headers;
  exchange.redirect_rule = download.redirect_rule;
  exchange.deadline = download.deadline;
  if (download.cancelled) exchange.stop_check = [&] { return cancelled = cancelled || download.cancelled(); };
  exchange.accept_head = [&](int status, const HttpHeaders& headers) {
    outcome.status = status;
    outcome.headers = headers;
    if (!status_accepted(download, status)) {
      outcome.stop = status >= 300 && status <= 399 ? DownloadStop::Redirect : DownloadStop::Status;
      return false;
    }
    bool unreadable = false;
    const auto stated = stated_content_length(outcome.head(), unreadable);
    if ((unreadable && !download.ignore_unreadable_length) || (stated && !stated_length_allowed(download, *stated))) {
      outcome.stop = DownloadStop::StatedLength;
      return false;
    }
    outcome.stated_length = stated;
    if (download.on_head && !download.on_head(stated)) {
      outcome.stop = DownloadStop::Stopped;
      return false;
    }
    last_progress = download.clock();
    return true;
  };
  const HttpBodySink sink = [&](std::string_view chunk) {
    if (!body.accept(chunk)) {
      outcome.stop = body.stop;
      return false;
    }
    if (download.on_progress && download.clock() - last_progress >= download.progress_interval) {
      if (!download.on_progress(body.bytes())) {
        outcome.stop = DownloadStop::Stopped;
        return false;
      }
      last_progress = download.clock();
    }
    return true;
  };
  exchange.body = &sink;

  auto response = client.exchange(exchange);
  outcome.bytes = body.bytes();
  if (cancelled) {
    outcome.stop = DownloadStop::Cancelled;
    return outcome;
  }
  if (!outcome.ok()) return outcome;
  if (!response) {
    outcome.stop = DownloadStop::Transport;
    outcome.error = std::move(response).error();
    return outcome;
  }
  outcome.status = response->status;
  outcome.headers = std::move(response->headers);
  outcome.url = std::move(response->url);
  // The final response as the exchange answered it: a client that asked
  // nothing of its head is held to the same statuses.
  if (!status_accepted(download, outcome.status)) {
    outcome.stop = outcome.status >= 300 && outcome.status <= 399 ? DownloadStop::Redirect : DownloadStop::Status;
    return outcome;
  }
  outcome.stop = check_whole_body(download, outcome, body);
  return outcome;
}

}  // namespace kiv::platform
