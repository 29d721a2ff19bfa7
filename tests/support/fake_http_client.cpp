#include "support/fake_http_client.hpp"

#include "common/url.hpp"

namespace kiv::test_support {

using platform::HttpError;
using platform::HttpErrorKind;

namespace {
std::string normalised(const std::string& url) {
  auto parsed = common::parse_url(url);
  return parsed ? parsed->href() : url;
}
}  // namespace

void FakeHttpClient::on(const std::string& url, Reply reply) {
  std::lock_guard lock(mutex_);
  replies_[normalised(url)] = std::move(reply);
}

FakeHttpClient::Reply FakeHttpClient::ok(std::string body, std::optional<std::string> etag) {
  Reply r;
  if (etag) r.headers.push_back({"ETag", *etag});
  r.chunks.push_back(std::move(body));
  return r;
}

Result<platform::HttpResponseHead, HttpError> FakeHttpClient::get(
    const platform::HttpRequest& request, const platform::HttpBodySink& on_body) {
  KIV_TRY(const std::string url, platform::check_fetch_url(request.url, false));
  for (const auto& h : request.headers) KIV_TRY_VOID(platform::check_header(h));
  Reply reply;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    auto it = replies_.find(url);
    if (it == replies_.end()) {
      return Err(HttpError{HttpErrorKind::Transport, 0, "error sending request for " + url + ": no route"});
    }
    reply = it->second;
  }
  if (reply.error && reply.error->kind != HttpErrorKind::Body) return Err(*reply.error);
  if (auto e = platform::status_error(reply.status, url)) return Err(std::move(*e));
  for (const auto& chunk : reply.chunks) {
    if (!on_body(chunk)) {
      return Err(HttpError{HttpErrorKind::Aborted, 0, "the transfer of " + url + " was stopped by its receiver"});
    }
  }
  if (reply.error) return Err(*reply.error);
  return platform::HttpResponseHead{reply.status, reply.headers};
}

std::vector<platform::HttpRequest> FakeHttpClient::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeHttpClient::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

}  // namespace kiv::test_support
