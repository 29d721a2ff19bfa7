// The cache file of one repository: {"repo": the repository document as
// fetched (member order kept), "headers": the request headers that fetched
// it (left out when empty), "kiv": {"etag": the response's ETag} (only when
// the response had one)}. Readers accept any layout of these members and
// ignore others.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "project-manager/vpm/repository.hpp"

namespace kiv::project_manager::vpm {

// The member that holds this program's metadata ("etag").
inline constexpr const char* kRepoCacheMetaKey = "kiv";

struct RepoCacheFile {
  RepositoryDocument repo;
  std::map<std::string, std::string> headers;
  std::optional<std::string> etag;
};

// Reads a cache file's text, including the repository document and its "url".
Result<RepoCacheFile, std::string> parse_repo_cache_file(std::string_view text);

// The ETag kept in a cache file's text, read as plain JSON: the text of the
// metadata member's "etag" when it has at least one character.
std::optional<std::string> read_repo_cache_etag(std::string_view text);

// The cache file as a JSON object: "repo", then "headers" when not empty,
// then the metadata member when `etag` is given (an empty text included).
json::Value repo_cache_file_value(const json::Value& repo, const std::map<std::string, std::string>& headers,
                                  const std::optional<std::string>& etag);

}  // namespace kiv::project_manager::vpm
