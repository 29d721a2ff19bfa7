/*
 * Finds, downloads and installs a managed copy of the Unity command-line tool. Planning writes
 * nothing and yields an installer record; the bootstrap plans again, compares the records, and
 * then downloads into a partial file beside the final path. The partial is closed, read back from
 * disk for checking, and published without replacing an existing file. Size and digest come from
 * the settings, and without them nothing is planned or accepted. A leftover partial blocks
 * planning until it is removed.
 */
#include "project-manager/deployment/unity_cli_bootstrap.hpp"

#include <cerrno>
#include <chrono>

#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/hash.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "platform/http_download.hpp"
#include "project-manager/installers/installer_checks.hpp"

namespace kiv::project_manager {
namespace detail_unity_cli_bootstrap {

namespace fs = std::filesystem;
constexpr std::size_t kVerifyChunkBytes = 65'536;

// Reading the path without following links fails with "not found".
bool is_absent(const fs::path& path) {
  // The link itself is examined, so a dangling link counts as present. So does a path that cannot
  // be read, for instance for lack of access, which makes planning refuse instead of guess.
  auto st = common::link_info(path);
  return !st && st.error() == std::errc::no_such_file_or_directory;
}

// The functions below dereference `expected_size` without a test of their own, so this has to hold
// first.
bool settings_pinned(const UnityCliDownloadSettings& settings) {
  return !settings.download_url.empty() && settings.expected_size && *settings.expected_size > 0 &&
         is_sha256_hex_text(settings.expected_sha256);
}

DeploymentCode code(std::string_view text) { return DeploymentCode(text); }

// Removes the partial file's name when the bootstrap ends, whatever the
// outcome; a failed removal is ignored.
struct PartialRemoval {
  fs::path path;
  // After a successful publish this drops just the partial name; the tool keeps its content under
  // its own name.
  ~PartialRemoval() { (void)common::remove_file(path); }
};

// Follows a redirect only to one of the two accepted download locations.
platform::HttpRedirectRule unity_cli_redirect_rule(const UnityCliDownloadSettings& settings) {
  // The settings are captured by value, so the rule stays valid independently of the caller's
  // object.
  return [settings](const std::string& next, const std::vector<std::string>& visited) {
    using platform::HttpRedirectVerdict;
    // At most four visited locations are allowed, which also ends a loop between the two
    // addresses. The second address counts only when it is set.
    if (visited.size() <= 4 && (next == settings.download_url || (!settings.china_url.empty() && next == settings.china_url))) {
      return HttpRedirectVerdict::follow(next);
    }
    return HttpRedirectVerdict::fail("redirect to an unexpected location");
  };
}

// Needs pinned settings and a handle open for writing. The caller keeps ownership of the handle
// and closes it afterwards.
Result<void, DeploymentCode> download_unity_cli(platform::HttpClient& client,
                                                const UnityCliDownloadSettings& settings,
                                                common::NativeFileHandle fd) {
  const std::uint64_t expected = *settings.expected_size;
  platform::BoundedDownload road;
  road.url = settings.download_url;
  road.redirect_rule = unity_cli_redirect_rule(settings);
  // The same number serves as the stated length, the upper bound and the final length, so a body
  // that is too long, too short or wrongly announced is refused.
  road.exact_stated_length = expected;
  road.max_body_bytes = expected;
  road.expected_length = expected;
  road.expected_sha256 = settings.expected_sha256;
  const platform::DownloadWriter write = [fd](std::string_view chunk) {
    return static_cast<bool>(common::write_all_to(fd, chunk));
  };
  using platform::DownloadStop;
  // Content that differs from what was expected is an integrity failure; the remaining causes,
  // such as a network or write error, count as a failed acquisition.
  switch (platform::download_bounded(client, road, write).stop) {
    case DownloadStop::None:
      break;
    case DownloadStop::TooLarge:
    case DownloadStop::LengthMismatch:
    case DownloadStop::DigestMismatch:
      return Err(code(kCliIntegrityFailed));
    default:
      return Err(code(kCliAcquisitionFailed));
  }
  // Flushes the data before the file can be published, so the final name does not point to content
  // that is not yet on disk.
  if (!common::sync_handle(fd)) return Err(code(kCliAcquisitionFailed));
  return ok;
}

}  // namespace detail_unity_cli_bootstrap

// A variable that is set wins even over a usable later one. The empty result makes the paths built
// from it relative, which remove_stale_unity_cli_partial checks for.
std::filesystem::path provider_data_root(const orchestrator::EnvironmentReader& env) {
  if (auto data = env("KIV_PROVIDER_DATA")) return common::path_from_utf8(*data);
  if (auto local = env("LOCALAPPDATA")) return common::path_from_utf8(*local) / "KIV";
  return {};
}

// The version is a folder of its own, so changing kManagedUnityCliVersion leads to a new path and
// leaves an older copy untouched.
std::filesystem::path managed_unity_cli_path(const std::filesystem::path& data_root) {
  return data_root / "environment" / "unity-cli" / std::string(kManagedUnityCliVersion) / "bin" / "unity.exe";
}

// Sharing the tool's folder keeps both names on one volume, which a hard link requires.
std::filesystem::path unity_cli_partial_path(const std::filesystem::path& data_root) {
  return managed_unity_cli_path(data_root).parent_path() / "unity.exe.partial";
}

// The order is the order of preference, and the paths are not checked for existence here.
std::vector<std::filesystem::path> list_unity_cli_candidate_paths(const std::filesystem::path& data_root,
                                                                  const orchestrator::EnvironmentReader& env) {
  std::vector<std::filesystem::path> out{managed_unity_cli_path(data_root)};
  if (auto home = env("UNITY_CLI_HOME")) out.push_back(common::path_from_utf8(*home) / "bin" / "unity.exe");
  if (auto local = env("LOCALAPPDATA")) out.push_back(common::path_from_utf8(*local) / "Unity" / "bin" / "unity.exe");
  return out;
}

std::optional<orchestrator::DeploymentInstaller> plan_unity_cli_bootstrap(const std::filesystem::path& data_root,
                                                                          std::string_view editor_root,
                                                                          const UnityCliDownloadSettings& settings) {
  using namespace detail_unity_cli_bootstrap;
  const fs::path tool = managed_unity_cli_path(data_root);
  if (!settings_pinned(settings)) return std::nullopt;
  if (!is_absent(tool) || !is_absent(unity_cli_partial_path(data_root))) return std::nullopt;
  if (!tool.has_parent_path() || !is_plain_folder_chain(tool.parent_path())) return std::nullopt;
  // The path is stored as text in the record, so one that cannot be written as valid UTF-8 gives
  // no plan.
  const std::string text = common::path_to_utf8(tool);
  if (!common::is_valid_utf8(text)) return std::nullopt;
  // The expected digest is part of the record, so changed settings make the comparison in
  // bootstrap_unity_cli fail.
  return orchestrator::DeploymentInstaller{orchestrator::InstallerKind::UnityCliBootstrap, text,
                                           std::string(kManagedUnityCliVersion), settings.expected_sha256,
                                           std::string(editor_root)};
}

void remove_stale_unity_cli_partial(const std::filesystem::path& data_root) {
  const std::filesystem::path partial = unity_cli_partial_path(data_root);
  // With an empty data root the path would be relative and the removal would act in the current
  // working folder.
  if (partial.is_absolute()) (void)common::remove_file(partial);
}

Result<void, DeploymentCode> bootstrap_unity_cli(const std::filesystem::path& data_root,
                                                 const orchestrator::DeploymentInstaller& installer,
                                                 const UnityCliDownloadSettings& settings,
                                                 const InstallerServices& services) {
  using namespace detail_unity_cli_bootstrap;
  // Plans again with the same editor root. A tool or partial that has appeared since, or a
  // different digest, ends as a changed plan before anything is written.
  auto plan = plan_unity_cli_bootstrap(data_root, installer.editor_root, settings);
  if (!plan || *plan != installer) return Err(code(kPlanChanged));
  const fs::path tool = managed_unity_cli_path(data_root);
  const fs::path folder = tool.parent_path();
  if (folder.empty()) return Err(code(deployment_code::kInvalidLocation));
  if (!common::create_private_directories(folder)) return Err(code(kCliAcquisitionFailed));
  // Checked again because the folders may not have existed at planning time; the chain now on disk
  // is the one that gets written to.
  if (!is_plain_folder_chain(folder)) return Err(code(deployment_code::kInvalidLocation));

  platform::HttpExchangeOptions options;
  // Thirty seconds to connect, ten minutes for the whole exchange.
  options.connect_timeout = std::chrono::seconds(30);
  options.total_timeout = std::chrono::seconds(600);
  auto client = services.http(options);
  if (!client) return Err(code(kCliAcquisitionFailed));

  const fs::path partial_path = unity_cli_partial_path(data_root);
  // CreateNew fails if the name already exists, so a file put there by something else is not
  // overwritten.
  auto partial = common::File::open(partial_path, {.access = common::FileAccess::Write,
                                                   .creation = common::FileCreation::CreateNew,
                                                   .mode = 0700});
  if (!partial) return Err(code(kCliAcquisitionFailed));
  // Set up only after the file was created here, so a failed open does not delete a partial
  // belonging to someone else.
  PartialRemoval remove_partial{partial_path};
  auto downloaded = download_unity_cli(**client, settings, partial->native_handle());
  *partial = common::File();
  if (!downloaded) return downloaded;
  if (!verify_unity_cli_download(partial_path, settings, *services.signatures)) {
    return Err(code(kCliIntegrityFailed));
  }
  // If the tool has appeared in the meantime it is kept, and this bootstrap reports a failed
  // acquisition.
  if (!common::publish_no_replace(partial_path, tool)) return Err(code(kCliAcquisitionFailed));
  return ok;
}

// Reads the file back instead of relying on the checks made during the download, so what was
// really stored is judged. Any read error counts as a failed check.
bool verify_unity_cli_download(const std::filesystem::path& partial, const UnityCliDownloadSettings& settings,
                               const platform::SignatureVerifier& signatures) {
  using namespace detail_unity_cli_bootstrap;
  if (!settings_pinned(settings)) return false;
  auto opened = common::File::open(partial);
  if (!opened) return false;
  common::File file = std::move(opened).value();
  auto st = file.info();
  // A wrong size is refused here, before the hashing starts.
  if (!st || st->kind != common::FileKind::Regular || st->size != *settings.expected_size) return false;
  common::Sha256Hasher hasher;
  std::vector<char> chunk(kVerifyChunkBytes);
  std::uint64_t total = 0;
  for (;;) {
    auto n = file.read(chunk.data(), chunk.size());
    if (!n) return false;
    // A read of zero bytes is the end of the file. With full reads, 150,000 bytes arrive as
    // 65,536, 65,536 and 18,928; shorter reads work too, since only the bytes received are hashed.
    if (*n == 0) break;
    total += *n;
    // Stops early if the file grows while it is being read.
    if (total > *settings.expected_size) return false;
    hasher.update(std::string_view(chunk.data(), *n));
  }
  if (total != *settings.expected_size || common::to_hex_lower(hasher.finish()) != settings.expected_sha256) {
    return false;
  }
  // Uses the handle that was just hashed, so the signer is checked on the same open file and not
  // on whatever the path names by then.
  return check_unity_cli_signer(signatures, file.native_handle());
}

}  // namespace kiv::project_manager
