// The VPM backend: one value that carries what the VPM operations need (the
// home folder of the package settings and repository caches, the shared
// HTTPS client and two flags), and the blocking operations on it.
//
// Every operation runs to completion on the calling thread and answers a
// value or an `AppErrorV1` (records in vpm_errors.hpp). The backend takes
// no lock: callers keep two operations on one home folder apart.
//
// Files of a home folder:
//   settings.json                  package settings (user repositories)
//   Repos/<fnv1a64 of url>.json    cache file of a subscribed repository
//   Repos/vrc-official.json        cache file of the official repository
//   kiv-sdk-source.json            where the official cache came from
//   .kiv/vpm-repo-state.json       repositories disabled for this home
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/http_client.hpp"
#include "project-manager/vpm/settings.hpp"
#include "project-manager/vpm_backend/vpm_errors.hpp"

namespace kiv::project_manager {

// Limits of the repository client that `build_vpm_http_client` installs.
inline constexpr std::chrono::seconds kRepoConnectTimeout{20};
inline constexpr std::chrono::seconds kRepoTotalTimeout{600};

// The official repository: its id, the package that proves a listing is
// the official one, its cache file and the address of its index.
inline constexpr const char* kOfficialRepoId = "com.vrchat.repos.official";
inline constexpr const char* kOfficialSentinelPackage = "com.vrchat.avatars";
inline constexpr const char* kOfficialIndexUrl = "https://packages.vrchat.com/official?download";
inline constexpr const char* kOfficialCacheFile = "Repos/vrc-official.json";
inline constexpr const char* kSdkSourceFile = "kiv-sdk-source.json";

// Reads an environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// What a backend is built from; tests replace both.
struct VpmBackendServices {
  platform::HttpClientFactory make_http_client;
  EnvLookup get_env;
};
VpmBackendServices default_vpm_backend_services();

struct VpmBackend {
  std::filesystem::path home;
  std::shared_ptr<platform::HttpClient> client;
  bool offline = false;
  // Set by `build_vpm_http_client`: package collections are then loaded
  // from the repository caches only.
  bool isolated = false;
  platform::HttpClientFactory make_http_client;
  // Where a line for the operator goes (the provider writes it to standard
  // error): a legacy entry of a package that a confirmed apply leaves out,
  // said once per apply (previews say nothing). None: such lines are
  // dropped.
  std::function<void(const std::string& line)> notice;
};

// The default home folder (Windows path text): LOCALAPPDATA, else
// USERPROFILE + "\AppData\Local", else HOME + "\AppData\Local", else
// nothing; then "VRChatCreatorCompanion". A value that is not UTF-8 counts
// as unset.
std::string default_vpm_home_text(const EnvLookup& get_env);

// A backend on the default home folder, with a client without time limits.
Result<VpmBackend, AppErrorV1> init_vpm_backend(bool offline,
                                                const VpmBackendServices& services = default_vpm_backend_services());
// A backend on `home`.
Result<VpmBackend, AppErrorV1> open_vpm_backend(std::filesystem::path home, bool offline,
                                                const VpmBackendServices& services = default_vpm_backend_services());
// Installs the repository client (20 s to connect, 600 s per request) and
// marks the backend isolated.
Result<VpmBackend, AppErrorV1> build_vpm_http_client(VpmBackend backend);

// The cache file of the repository whose normalised URL is `url`.
std::filesystem::path repo_cache_path(const std::filesystem::path& home, std::string_view normalised_url);

// One subscribed user repository as the listing reports it.
struct VpmRepoEntry {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> url;  // normalised
  std::string local_path;          // lossy UTF-8 text of the cache file's path
  // The cache file reads whole and holds a JSON object.
  bool cached = false;

  bool operator==(const VpmRepoEntry&) const = default;
};

// The entry of one user repository of the settings (reads its cache file).
VpmRepoEntry build_vpm_repo_entry(const vpm::UserRepo& repo);

// The user repositories of the home folder in stored order, disabled ones
// included.
Result<std::vector<VpmRepoEntry>, AppErrorV1> load_vpm_catalog(const VpmBackend& backend);

// The first entry whose (normalised) URL equals `url`; none otherwise.
std::optional<VpmRepoEntry> find_repository_by_url(std::vector<VpmRepoEntry> entries, std::string_view url);

struct RefreshOutcome {
  bool refreshed = false;  // a new cache file was written
};

// Brings the cache file of the user repository with id `repo_id` up to
// date, asking the server only for a changed document when the cache holds
// an ETag.
Result<RefreshOutcome, AppErrorV1> refresh_vpm_repository(const VpmBackend& backend, std::string_view repo_id);

// Subscribes the https repository at `url` under `display_name`.
Result<void, AppErrorV1> subscribe_vpm_repository(const VpmBackend& backend, std::string_view url,
                                                  std::string_view display_name);

// The metadata budget of the official index: larger bodies are refused.
inline constexpr std::uint64_t kSdkMetadataBudget = 2ull * 1024 * 1024;
inline constexpr std::chrono::seconds kSdkFeedTimeout{30};

// The official index's body (at most the metadata budget).
Result<std::string, AppErrorV1> download_official_sdk_feed(const VpmBackend& backend, std::string_view url);

// Makes sure the home folder holds a cache of the official repository that
// lists the sentinel package; downloads and writes it otherwise.
Result<void, AppErrorV1> ensure_official_vpm_repository(const VpmBackend& backend);

}  // namespace kiv::project_manager
