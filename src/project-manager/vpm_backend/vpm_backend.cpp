/*
 * Builds the backend value that the VPM operations work on, and reads the home folder's repository
 * list. init_vpm_backend makes a client and a default home; open_vpm_backend runs it and puts the
 * caller's home in its place. build_vpm_http_client then swaps the client for one with time
 * limits, using the factory that init_vpm_backend stored in the value. load_vpm_catalog reads the
 * settings and has each user repository's cache file tested by build_vpm_repo_entry.
 */
#include "project-manager/vpm_backend/vpm_backend.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>

#include "common/environment.hpp"
#include "common/fs_safe.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "common/winpath.hpp"
#include "project-manager/vpm/user_repositories.hpp"
#include "project-manager/vpm_backend/fnv1a64.hpp"

namespace kiv::project_manager {

namespace fs = std::filesystem;

namespace {

// Cache files are repository documents of a few MiB; the limit keeps a
// corrupt or hostile file from filling memory.
constexpr std::uint64_t kMaxVpmBackendCacheFileBytes = 64ull * 1024 * 1024;

std::optional<std::string> read_env(const char* name) { return common::environment_variable(name); }

}  // namespace

VpmBackendServices default_vpm_backend_services() {
  return VpmBackendServices{&platform::make_curl_http_client, &read_env};
}

std::string default_vpm_home_text(const EnvLookup& get_env) {
  auto usable = [&](const char* name) -> std::optional<std::string> {
    auto value = get_env(name);
    if (!value || !common::is_valid_utf8(*value)) return std::nullopt;
    return value;
  };
  std::string base;
  if (auto local = usable("LOCALAPPDATA")) {
    base = *local;
  } else if (auto profile = usable("USERPROFILE")) {
    base = *profile + "\\AppData\\Local";
  } else if (auto home = usable("HOME")) {
    base = *home + "\\AppData\\Local";
  }
  // With LOCALAPPDATA unset and USERPROFILE at C:\Users\me, base is C:\Users\me\AppData\Local and
  // the folder is added below it.
  return winpath::join(base, "VRChatCreatorCompanion");
}

Result<VpmBackend, AppErrorV1> init_vpm_backend(bool offline, const VpmBackendServices& services) {
  // The operations run on the calling thread, so there is no runtime to
  // build; the client with default settings is the only thing that can fail.
  auto client = services.make_http_client(platform::HttpClientOptions{});
  if (!client) return Err(backend_init_failed_error(std::move(client).error()));
  VpmBackend backend;
  backend.home = common::path_from_utf8(default_vpm_home_text(services.get_env));
  backend.client = std::move(client).value();
  backend.offline = offline;
  backend.isolated = false;
  // Kept so that build_vpm_http_client can make its client with the same factory, including one
  // that a test put in.
  backend.make_http_client = services.make_http_client;
  return backend;
}

Result<VpmBackend, AppErrorV1> open_vpm_backend(fs::path home, bool offline, const VpmBackendServices& services) {
  KIV_TRY(VpmBackend backend, init_vpm_backend(offline, services));
  backend.home = std::move(home);
  return backend;
}

// Taking the vector by value lets the match be moved out to the caller. The comparison is exact,
// so url must already be in normalised form; an entry without a URL does not match.
std::optional<VpmRepoEntry> find_repository_by_url(std::vector<VpmRepoEntry> entries, std::string_view url) {
  for (VpmRepoEntry& entry : entries) {
    if (entry.url && *entry.url == url) return std::move(entry);
  }
  return std::nullopt;
}

Result<VpmBackend, AppErrorV1> build_vpm_http_client(VpmBackend backend) {
  backend.isolated = true;
  platform::HttpClientOptions options;
  options.connect_timeout = kRepoConnectTimeout;
  options.total_timeout = kRepoTotalTimeout;
  auto client = backend.make_http_client(options);
  if (!client) return Err(repo_fetch_failed_error_owned(std::move(client).error()));
  backend.client = std::move(client).value();
  return backend;
}

// The name depends on the exact text hashed: a change to the normalisation or to the hash would
// leave existing cache files under names that are no longer looked up.
fs::path repo_cache_path(const fs::path& home, std::string_view normalised_url) {
  return home / "Repos" / (format_fnv1a64_hex(normalised_url) + ".json");
}

VpmRepoEntry build_vpm_repo_entry(const vpm::UserRepo& repo) {
  VpmRepoEntry entry;
  entry.id = repo.id;
  entry.name = repo.name;
  if (repo.url) entry.url = vpm::normalised_url_text(*repo.url);
  entry.local_path = common::to_utf8_lossy(repo.local_path);
  if (!repo.local_path.empty()) {
    auto text = common::read_file_bounded(common::path_from_utf8(repo.local_path), kMaxVpmBackendCacheFileBytes);
    if (text) {
      auto parsed = json::parse(*text);
      // A file that cannot be read, is not JSON or holds, say, an array leaves cached false; the
      // entry is still returned, so one bad cache does not fail the whole listing.
      entry.cached = parsed && parsed->is_object();
    }
  }
  return entry;
}

Result<std::vector<VpmRepoEntry>, AppErrorV1> load_vpm_catalog(const VpmBackend& backend) {
  auto settings = vpm::load_vpm_settings(backend.home);
  if (!settings) return Err(backend_unavailable_io_error("loading VPM settings", settings.error()));
  std::vector<VpmRepoEntry> entries;
  entries.reserve(settings->user_repos.size());
  for (const auto& repo : settings->user_repos) entries.push_back(build_vpm_repo_entry(repo));
  return entries;
}

}  // namespace kiv::project_manager
