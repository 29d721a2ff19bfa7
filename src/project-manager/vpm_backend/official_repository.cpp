// The official repository's cache: checked, and when missing or not the
// official listing, downloaded within the metadata budget, checked and
// written, with a record of where it came from.
#include "common/codec_impl.hpp"
#include "common/fs_safe.hpp"
#include "project-manager/vpm/repo_cache_file.hpp"
#include "project-manager/vpm/repository.hpp"
#include "project-manager/vpm_backend/vpm_backend.hpp"

namespace kiv::project_manager {

namespace fs = std::filesystem;

namespace detail {

struct SdkSourceRecord {
  std::string schema_version = "0.1";
  std::string fetched_from;
  std::string repository_id = kOfficialRepoId;
};
KIV_JSON_CODEC(SdkSourceRecord);

constexpr auto kSdkSourceRecord =
    json::record<SdkSourceRecord>("SdkSourceRecord", json::Unknown::Ignore,
                                  json::field("schemaVersion", &SdkSourceRecord::schema_version),
                                  json::field("fetchedFrom", &SdkSourceRecord::fetched_from),
                                  json::field("repositoryId", &SdkSourceRecord::repository_id));
KIV_JSON_RECORD(SdkSourceRecord, kSdkSourceRecord)

}  // namespace detail

using detail::SdkSourceRecord;

namespace {

constexpr std::uint64_t kMaxOfficialRepositoryCacheFileBytes = 64ull * 1024 * 1024;

bool is_official_listing(const vpm::RepositoryDocument& repo) {
  return repo.id && *repo.id == kOfficialRepoId && repo.versions_of(kOfficialSentinelPackage) != nullptr;
}

}  // namespace

Result<std::string, AppErrorV1> download_official_sdk_feed(const VpmBackend& backend, std::string_view url) {
  platform::HttpRequest request{std::string(url), {}, std::chrono::duration_cast<std::chrono::milliseconds>(kSdkFeedTimeout)};
  auto response = platform::get_bounded(*backend.client, request, kSdkMetadataBudget);
  if (!response) {
    const platform::HttpError& e = response.error();
    switch (e.kind) {
      case platform::HttpErrorKind::Refused:
      case platform::HttpErrorKind::Transport:
        return Err(repo_fetch_failed_error_owned("loading SDK metadata: " + e.message));
      case platform::HttpErrorKind::TooLarge:
        return Err(repo_fetch_failed_error_owned("official SDK feed exceeds the metadata budget"));
      default:
        return Err(repo_fetch_failed_error_owned(e.message));
    }
  }
  return std::move(response->body);
}

Result<void, AppErrorV1> ensure_official_vpm_repository(const VpmBackend& backend) {
  const fs::path cache_path = backend.home / kOfficialCacheFile;
  if (auto text = common::read_file_bounded(cache_path, kMaxOfficialRepositoryCacheFileBytes)) {
    auto cache = vpm::parse_repo_cache_file(*text);
    if (cache && is_official_listing(cache->repo)) return ok;
  }

  KIV_TRY(const std::string body, download_official_sdk_feed(backend, kOfficialIndexUrl));
  auto repo = vpm::parse_repository_document(body);
  if (!repo) return Err(repo_fetch_failed_json_error(repo.error()));
  if (!is_official_listing(*repo)) {
    return Err(repo_fetch_failed_error_owned("official SDK feed identity/package set does not match"));
  }

  const std::string text = json::write_pretty(vpm::repo_cache_file_value(*repo->source, {}, std::nullopt));
  if (auto made = common::create_private_directories(cache_path.parent_path()); !made) {
    return Err(repo_fetch_failed_io_error(made.error().message));
  }
  common::AtomicWriteOptions options;
  options.temp_suffix = ".pending";
  options.temp_replaces_extension = true;
  if (auto written = common::write_file_atomic(cache_path, text, options); !written) {
    return Err(repo_fetch_failed_io_error(written.error().message));
  }
  const std::string record = json::to_compact(SdkSourceRecord{"0.1", kOfficialIndexUrl, kOfficialRepoId});
  if (auto written = common::write_file_in_place(backend.home / kSdkSourceFile, record); !written) {
    return Err(repo_fetch_failed_io_error(written.error().message));
  }
  return ok;
}

}  // namespace kiv::project_manager
