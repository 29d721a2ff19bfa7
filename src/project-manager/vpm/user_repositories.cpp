#include "project-manager/vpm/user_repositories.hpp"

#include "common/path_text.hpp"
#include "common/unicode.hpp"

namespace kiv::project_manager::vpm {

std::string normalised_url_text(std::string_view stored) {
  auto url = common::parse_url(stored);
  return url ? url->href() : std::string(stored);
}

bool add_remote_repository(VpmSettings& settings, const common::Url& url, std::string name,
                           std::map<std::string, std::string> headers, const RepositoryDocument& manifest,
                           const std::filesystem::path& cache_path) {
  const std::string href = url.href();
  for (const auto& repo : settings.user_repos) {
    if (repo.url && normalised_url_text(*repo.url) == href) return false;
  }
  if (href == normalised_url_text(kCuratedRepositoryUrl) && !settings.ignore_curated_repository) return false;
  if (href == normalised_url_text(kOfficialRepositoryUrl) && !settings.ignore_official_repository) return false;
  if (manifest.id) {
    for (const auto& repo : settings.user_repos) {
      if (repo.id && *repo.id == *manifest.id) return false;
    }
    if (*manifest.id == kCuratedRepositoryId && !settings.ignore_curated_repository) return false;
    if (*manifest.id == kOfficialRepositoryId && !settings.ignore_official_repository) return false;
  }
  UserRepo entry;
  entry.local_path = common::path_to_utf8_lossy(cache_path);
  entry.url = href;
  entry.name = std::move(name);
  entry.id = manifest.id ? *manifest.id : href;
  entry.headers = std::move(headers);
  settings.user_repos.push_back(std::move(entry));
  return true;
}

}  // namespace kiv::project_manager::vpm
