#include "project-manager/vpm/remote.hpp"

#include <fmt/format.h>

#include "common/url.hpp"

namespace kiv::project_manager::vpm {

namespace {

Result<platform::HttpResponse, std::string> get_document(platform::HttpClient& client, std::string_view url,
                                                          platform::HttpHeaders headers) {
  auto response = platform::get_bounded(client, platform::HttpRequest{std::string(url), std::move(headers), {}},
                                        kMaxRepositoryDocumentBytes);
  if (!response) return Err(std::move(response).error().message);
  return std::move(response).value();
}

Result<RepositoryDocument, std::string> read_body(std::string_view url, const std::string& body) {
  auto doc = parse_repository_document(body);
  if (!doc) return Err(fmt::format("invalid repository document from {}: {}", common::redact_url(url), doc.error()));
  return std::move(doc).value();
}

}  // namespace

platform::HttpHeaders to_http_headers(const HeaderMap& headers) {
  platform::HttpHeaders out;
  out.reserve(headers.size());
  for (const auto& [name, value] : headers) out.push_back({name, value});
  return out;
}

Result<std::optional<RepositoryDocument>, std::string> download_repository_manifest(
    platform::HttpClient& client, std::string_view url, const HeaderMap& headers) {
  KIV_TRY(auto response, get_document(client, url, to_http_headers(headers)));
  if (response.head.status == 204 || response.head.status == 304) return std::optional<RepositoryDocument>();
  KIV_TRY(auto doc, read_body(url, response.body));
  return std::optional<RepositoryDocument>(std::move(doc));
}

Result<ConditionalFetch, std::string> fetch_repository_conditionally(platform::HttpClient& client,
                                                                     std::string_view url,
                                                                     const HeaderMap& headers,
                                                                     const std::optional<std::string>& etag) {
  platform::HttpHeaders request_headers = to_http_headers(headers);
  if (etag) request_headers.push_back({"If-None-Match", *etag});
  KIV_TRY(auto response, get_document(client, url, std::move(request_headers)));
  if (response.head.status == 304) {
    if (etag) return ConditionalFetch(RepositoryNotModified{});
    return Err(fmt::format("{} answered 304 Not Modified to a request without an ETag", common::redact_url(url)));
  }
  KIV_TRY(auto doc, read_body(url, response.body));
  return ConditionalFetch(FetchedRepository{std::move(doc), response.head.header("ETag")});
}

}  // namespace kiv::project_manager::vpm
