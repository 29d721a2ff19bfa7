// A scripted HttpClient for tests: answers by URL, records every request,
// and keeps the rules of the real client (https only, 400..599 refused
// before the body, body in chunks that the receiver may stop).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_client.hpp"

namespace kiv::test_support {

class FakeHttpClient final : public platform::HttpClient {
 public:
  struct Reply {
    int status = 200;
    platform::HttpHeaders headers;
    std::vector<std::string> chunks;  // the body, chunk by chunk
    // A failure before any response (Transport), or after the head (Body).
    std::optional<platform::HttpError> error;
  };

  // Answers GETs of `url` (compared in normalised form) with `reply`.
  void on(const std::string& url, Reply reply);
  // A reply with status 200, the body in one chunk and an optional ETag.
  static Reply ok(std::string body, std::optional<std::string> etag = std::nullopt);

  Result<platform::HttpResponseHead, platform::HttpError> get(
      const platform::HttpRequest& request, const platform::HttpBodySink& on_body) override;

  std::vector<platform::HttpRequest> requests() const;
  std::size_t request_count() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<platform::HttpRequest> requests_;
};

}  // namespace kiv::test_support
