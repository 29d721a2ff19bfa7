// Downloads of repository documents over the shared HTTPS client.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.hpp"
#include "platform/http_client.hpp"
#include "project-manager/vpm/repository.hpp"

namespace kiv::project_manager::vpm {

// The largest repository document accepted from a server. Real listings
// are a few MiB; the limit only keeps a hostile server from filling memory.
inline constexpr std::uint64_t kMaxRepositoryDocumentBytes = 64ull * 1024 * 1024;

using HeaderMap = std::map<std::string, std::string>;

platform::HttpHeaders to_http_headers(const HeaderMap& headers);

// GET the repository document at `url`. Answers the document, or nullopt
// when the server answered without content (204 No Content or 304 Not
// Modified), or the failure's text.
Result<std::optional<RepositoryDocument>, std::string> download_repository_manifest(
    platform::HttpClient& client, std::string_view url, const HeaderMap& headers);

struct RepositoryNotModified {};
struct FetchedRepository {
  RepositoryDocument document;
  std::optional<std::string> etag;  // the response's ETag, when it had one
};
using ConditionalFetch = std::variant<RepositoryNotModified, FetchedRepository>;

// GET the repository document at `url` with `headers` and, when `etag` is
// given, "If-None-Match: <etag>". Not modified only when an ETag was sent
// and the answer was 304; a 304 to a request without one is an error.
Result<ConditionalFetch, std::string> fetch_repository_conditionally(
    platform::HttpClient& client, std::string_view url, const HeaderMap& headers,
    const std::optional<std::string>& etag);

}  // namespace kiv::project_manager::vpm
