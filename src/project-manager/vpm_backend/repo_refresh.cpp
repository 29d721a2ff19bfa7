// Refresh of one subscribed repository's cache file with a conditional
// request: the ETag of the last download, kept in the cache file, is sent
// back so that an unchanged repository is not downloaded again.
#include <nlohmann/json.hpp>

#include <variant>

#include "common/fs_safe.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "project-manager/vpm/remote.hpp"
#include "project-manager/vpm/repo_cache_file.hpp"
#include "project-manager/vpm_backend/vpm_backend.hpp"

namespace kiv::project_manager {

namespace fs = std::filesystem;

namespace {
constexpr std::uint64_t kMaxRepoRefreshCacheFileBytes = 64ull * 1024 * 1024;
}  // namespace

Result<RefreshOutcome, AppErrorV1> refresh_vpm_repository(const VpmBackend& backend, std::string_view repo_id) {
  auto settings = vpm::load_vpm_settings(backend.home);
  if (!settings) return Err(repo_write_failed_io_error("loading isolated VPM settings", settings.error()));
  const vpm::UserRepo* entry = nullptr;
  for (const auto& repo : settings->user_repos) {
    if (repo.id && *repo.id == repo_id) {
      entry = &repo;
      break;
    }
  }
  if (!entry) return Err(repo_not_found_error(repo_id));

  const fs::path local_path = common::path_from_utf8(entry->local_path);
  std::optional<std::string> url = entry->url;
  vpm::HeaderMap headers = entry->headers;
  std::optional<std::string> etag;
  // A readable, valid cache file supplies the headers it was fetched with,
  // its ETag and, when the entry has no URL, the repository's own URL.
  // Anything wrong with it only means a full download with the entry's data.
  if (auto text = common::read_file_bounded(local_path, kMaxRepoRefreshCacheFileBytes)) {
    if (auto cache = vpm::parse_repo_cache_file(*text)) {
      if (!url) url = cache->repo.url;
      headers = std::move(cache->headers);
      etag = vpm::read_repo_cache_etag(*text);
    }
  }
  if (!url) return RefreshOutcome{false};

  auto fetched = vpm::fetch_repository_conditionally(*backend.client, *url, headers, etag);
  if (!fetched) return Err(repo_fetch_failed_error_owned("refreshing the repository cache: " + fetched.error()));
  if (std::holds_alternative<vpm::RepositoryNotModified>(*fetched)) return RefreshOutcome{false};
  const auto& fresh = std::get<vpm::FetchedRepository>(*fetched);

  std::string text = json::write_pretty(vpm::repo_cache_file_value(*fresh.document.source, headers, fresh.etag));
  text += '\n';
  if (auto made = common::create_private_directories(local_path.parent_path()); !made) {
    return Err(repo_write_failed_io_error("creating the repository cache directory", made.error().message));
  }
  if (auto written = common::write_file_in_place(local_path, text); !written) {
    return Err(repo_write_failed_io_error("writing the refreshed repository cache", written.error().message));
  }
  return RefreshOutcome{true};
}

}  // namespace kiv::project_manager
