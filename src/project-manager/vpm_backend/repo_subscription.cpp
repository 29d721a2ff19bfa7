// Subscription of a remote repository: the URL is checked, a repository
// already subscribed is refused, the repository's manifest is downloaded to
// learn its id, the settings accept or refuse it, the settings are saved,
// and the repository is taken off the disabled list.
#include "common/url.hpp"
#include "project-manager/vpm/remote.hpp"
#include "project-manager/vpm/user_repositories.hpp"
#include "project-manager/vpm_backend/repo_state.hpp"
#include "project-manager/vpm_backend/vpm_backend.hpp"

namespace kiv::project_manager {

Result<void, AppErrorV1> subscribe_vpm_repository(const VpmBackend& backend, std::string_view url_text,
                                                  std::string_view display_name) {
  auto url = common::parse_url(url_text);
  if (!url) return Err(repo_invalid_error_owned("url does not parse: " + url.error()));
  // Only https repositories are subscribed: their listings name the
  // packages whose code Unity will compile and run.
  if (url->scheme != "https") return Err(repo_invalid_error("only https repository URLs can be subscribed"));
  const std::string href = url->href();
  const auto cache_path = repo_cache_path(backend.home, href);

  auto settings = vpm::load_vpm_settings(backend.home);
  if (!settings) return Err(repo_write_failed_io_error("loading isolated VPM settings", settings.error()));
  for (const auto& repo : settings->user_repos) {
    if (repo.url && vpm::normalised_url_text(*repo.url) == href) {
      return Err(repo_invalid_error("a repository with this url is already subscribed"));
    }
  }

  auto manifest = vpm::download_repository_manifest(*backend.client, href, {});
  if (!manifest) {
    return Err(repo_fetch_failed_error_owned("fetching the remote repository manifest: " + manifest.error()));
  }
  if (!*manifest) return Err(repo_fetch_failed_error_owned("the remote manifest fetch returned no content"));
  const vpm::RepositoryDocument& document = **manifest;

  if (!vpm::add_remote_repository(*settings, *url, std::string(display_name), {}, document, cache_path)) {
    return Err(repo_invalid_error("the library guard refused this subscription (official/curated or duplicate id)"));
  }
  if (auto saved = vpm::save_vpm_settings(*settings, backend.home); !saved) {
    return Err(repo_write_failed_io_error("saving isolated VPM settings", saved.error()));
  }
  const std::string state_id = document.id ? *document.id : href;
  return enable_vpm_repository(backend.home, state_id);
}

}  // namespace kiv::project_manager
