/*
 * Installs known packages into a work project through the adapter's own package environment, and
 * switches the avatar optimizer on or off. An installation holds one process-wide lock, opens the
 * environment, makes the repository available, settles the requested version, previews the change
 * and applies it only against that preview's digest. Enabling the optimizer first checks the
 * versions in the project's installed lock, then uses the same installation path if the pinned
 * release is absent or its files are gone. Both switching directions end in the bridge command. A
 * failing step returns its error at once, and steps already done are not rolled back.
 */
#include "provider-host/yox_production_adapter/known_package_install.hpp"

#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/fs_safe.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "platform/editor_lock_probe.hpp"
#include "project-manager/known_packages/known_packages.hpp"
#include "project-manager/vpm/user_repositories.hpp"
#include "project-manager/vpm_backend/package_changes.hpp"
#include "provider-host/yox_production_adapter/asset_identity.hpp"
#include "provider-host/yox_production_adapter/editor_process.hpp"
#include "provider-host/yox_production_adapter/production_adapter.hpp"

namespace kiv::provider_host {

namespace fs = std::filesystem;
using orchestrator::AppErrorV1;
using orchestrator::new_yox_production_error;

namespace detail_known_package_install {

// The function-local static is built on first use and lives until the process ends, so all holders
// in the process share one mutex, whichever data folder their adapter uses.
common::PoisonableMutex& yox_vpm_environment_mutex() {
  static common::PoisonableMutex mutex;
  return mutex;
}

using ReleaseTriple = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;

// Tests the half-open range from low up to but not including high. Tuples compare number by
// number, so 3.10.2 lies within 3.7.0 to 3.11.0 although "3.10" sorts before "3.7" as text. A
// missing version, or text the parser rejects, is out of range.
bool release_in_range(const std::optional<std::string>& text, ReleaseTriple low, ReleaseTriple high) {
  if (!text) return false;
  auto version = project_manager::parse_release_version_without_prerelease(*text);
  return version && *version >= low && *version < high;
}

// Returns a copy of the version, or none when the lock has no entry for the id; callers treat none
// as "not installed".
std::optional<std::string> locked_version_of(const std::map<std::string, std::string>& locked, std::string_view id) {
  auto it = locked.find(std::string(id));
  if (it == locked.end()) return std::nullopt;
  return it->second;
}

// Finds the row by package id rather than by a fixed index, so reordering the table does no harm.
// The index is what install_known_package expects as its row.
std::optional<std::size_t> optimizer_row() {
  const auto rows = project_manager::known_package_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].package_id == kOptimizerPackageId) return i;
  }
  return std::nullopt;
}

// Drops `id` from the installed lock, so that the package backend installs
// the release again instead of taking the locked entry for the installed
// package (whose files are gone).
Result<void, AppErrorV1> forget_locked_package(const fs::path& project, std::string_view id) {
  // The manifest path is resolved through confine, and the later write goes to that same resolved
  // path rather than to a newly joined one.
  auto path = common::confine(project, "Packages/vpm-manifest.json");
  if (!path) return Err(orchestrator::yox_production_error_from_io_error("project_unreadable", path.error()));
  auto text = common::read_file_bounded(*path, kAdapterFileReadLimit);
  if (!text) return Err(orchestrator::yox_production_error_from_io_error("project_unreadable", text.error()));
  auto manifest = json::parse(*text);
  if (!manifest) return Err(orchestrator::yox_production_error_from_json_error("project_unreadable", manifest.error()));
  auto locked = manifest->find("locked");
  // Without a "locked" object there is nothing to forget, so this succeeds and leaves the file
  // untouched.
  if (locked == manifest->end() || !locked->is_object()) return {};
  // Only the entry under "locked" goes; the rest of the parsed manifest is written back. Erasing
  // an id that is not there changes nothing.
  locked->erase(std::string(id));
  common::AtomicWriteOptions options;
  options.temp_suffix = ".pending";
  options.temp_replaces_extension = true;
  options.keep_target_mode = true;  // the user's manifest keeps its permission bits
  if (auto written = common::write_file_atomic(*path, json::write_pretty(*manifest), options); !written) {
    return Err(orchestrator::yox_production_error_from_io_error("project_unreadable", written.error()));
  }
  return {};
}

}  // namespace detail_known_package_install

std::string format_conflict_list(const std::vector<std::string>& conflicts) {
  std::string out = "[";
  for (std::size_t i = 0; i < conflicts.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    out += conflicts[i];
    out += '"';
  }
  out += ']';
  return out;
}

// The guard is taken before the body runs, so the poison check happens while the lock is already
// held.
YoxVpmEnvironmentLock::YoxVpmEnvironmentLock() : guard_(detail_known_package_install::yox_vpm_environment_mutex()) {
  if (guard_.poisoned()) fatal("Yox VPM environment poisoned");
}

fs::path package_environment_folder(const fs::path& data_folder) { return data_folder / kVpmEnvironmentFolder; }

// Callers that need exclusion must hold YoxVpmEnvironmentLock before calling this and keep it for
// as long as they use the backend.
Result<project_manager::VpmBackend, AppErrorV1> open_package_environment(
    const fs::path& data_folder, const project_manager::VpmBackendServices& services) {
  auto backend = project_manager::open_vpm_backend(package_environment_folder(data_folder), false, services);
  if (!backend) return Err(std::move(backend.error()));
  return project_manager::build_vpm_http_client(std::move(*backend));
}

Result<void, AppErrorV1> ensure_known_package_repository(const project_manager::VpmBackend& environment,
                                                        std::string_view repository_url,
                                                        std::string_view display_name) {
  // Both catalog lookups use the normalised form, while the subscription receives the URL as
  // given.
  const std::string url = project_manager::vpm::normalised_url_text(repository_url);
  auto catalog = project_manager::load_vpm_catalog(environment);
  if (!catalog) return Err(std::move(catalog.error()));
  if (!project_manager::find_repository_by_url(*catalog, url)) {
    if (auto subscribed = project_manager::subscribe_vpm_repository(environment, repository_url, display_name);
        !subscribed) {
      return Err(std::move(subscribed.error()));
    }
    // The catalog in hand was loaded before the subscription, so it is read again; otherwise the
    // lookup below would still miss the new repository.
    catalog = project_manager::load_vpm_catalog(environment);
    if (!catalog) return Err(std::move(catalog.error()));
  }
  auto repository = project_manager::find_repository_by_url(std::move(*catalog), url);
  if (!repository) {
    return Err(new_yox_production_error("dependencies_unavailable",
                                        fmt::format("The {} repository is not registered.", display_name)));
  }
  // A cached listing is accepted as it is, without a refresh. A known package can therefore be
  // installed from an older listing until something else refreshes it.
  if (repository->cached) return {};
  // The refresh addresses the repository by id, so an uncached repository without one cannot be
  // fetched and is refused here.
  if (!repository->id) {
    return Err(new_yox_production_error("dependencies_unavailable",
                                        fmt::format("The {} repository has no verified identity.", display_name)));
  }
  auto refreshed = project_manager::refresh_vpm_repository(environment, *repository->id);
  if (!refreshed) return Err(std::move(refreshed.error()));
  return {};
}

Result<void, AppErrorV1> install_known_package(const YoxProductionAdapter& adapter,
                                               const orchestrator::ProductionRun& line, std::size_t row,
                                               KnownPackageInstallKind kind, const std::string& version) {
  const project_manager::KnownPackage& known = project_manager::known_package_at(row);
  // Taken before the environment is opened and released on return, so the preview and the apply
  // below cannot interleave with another installation in this process. Code that already holds
  // this lock must not call this function.
  YoxVpmEnvironmentLock lock;
  auto environment = open_package_environment(adapter.data_folder(), adapter.services().vpm_services);
  if (!environment) return Err(std::move(environment.error()));
  if (auto ensured = ensure_known_package_repository(*environment, known.repository_url, known.display_name);
      !ensured) {
    return Err(std::move(ensured.error()));
  }

  project_manager::PackageRequestV1 request;
  request.package_id = std::string(known.package_id);
  switch (kind) {
    case KnownPackageInstallKind::NoInstall:
      // Reached after the repository step, so even this kind may subscribe or refresh the
      // repository; the project itself is not touched.
      return {};
    // The version stays unset, which leaves the choice of release to the package backend.
    case KnownPackageInstallKind::AnyVersion:
      break;
    case KnownPackageInstallKind::ExactVersion:
      request.version = version;
      break;
    case KnownPackageInstallKind::NewestOfLine: {
      // The newest stable release of the line in the cached listing.
      auto newest = project_manager::list_cached_repo_package_versions(
          environment->home, project_manager::vpm::normalised_url_text(known.repository_url), known.package_id, version);
      if (!newest) {
        return Err(new_yox_production_error(
            "dependencies_unavailable", fmt::format("The {} feed offers no stable {} release of {}.",
                                                    known.display_name, version, known.package_id)));
      }
      // From here on the request names one concrete release. For a line such as "1.9" the preview
      // and the apply both see the same full version, not the line.
      request.version = std::move(*newest);
      break;
    }
  }

  const fs::path project = common::path_from_utf8(line.project_root);
  // The same request list goes to the preview and to the apply; the digest passed below belongs to
  // exactly these requests.
  const std::vector<project_manager::PackageRequestV1> requests{request};
  auto preview = project_manager::preview_vpm_changes(*environment, project, requests);
  if (!preview) return Err(std::move(preview.error()));
  // A destructive preview is refused even when it lists no conflicts; the message then ends in
  // "[]". Nothing has been changed in the project at this point.
  if (!preview->conflicts.empty() || preview->destructive) {
    return Err(new_yox_production_error(
        "dependencies_conflict",
        fmt::format("{} installation needs explicit conflict handling: {}", known.display_name,
                    format_conflict_list(preview->conflicts))));
  }
  // Passing the preview's digest ties the apply to the changes just checked. If the project or the
  // listing has moved on in between, the backend refuses instead of applying something that never
  // passed the conflict test.
  auto applied =
      project_manager::apply_vpm_changes_if_preview_unchanged(*environment, project, requests, preview->digest);
  if (!applied) return Err(std::move(applied.error()));
  return {};
}

// Both packages must be present and in range. With SDK 3.11.0 and NDMF 1.8.0 the check fails,
// since the upper bound is exclusive, and the message shows both observed versions. A package
// missing from the lock is shown as "none".
Result<void, AppErrorV1> check_optimizer_requirements(const std::map<std::string, std::string>& locked_versions) {
  using namespace detail_known_package_install;
  const auto sdk = locked_version_of(locked_versions, "com.vrchat.avatars");
  const auto ndmf = locked_version_of(locked_versions, "osmire.dev.ndmf");
  // These bounds are repeated as text in the refusal below; change both together.
  const bool sdk_fits = release_in_range(sdk, {3, 7, 0}, {3, 11, 0});
  const bool ndmf_fits = release_in_range(ndmf, {1, 8, 0}, {2, 0, 0});
  if (sdk_fits && ndmf_fits) return {};
  return Err(new_yox_production_error(
      "optimizer_incompatible",
      fmt::format("Avatar Optimizer {} requires com.vrchat.avatars >= 3.7.0 < 3.11.0 and osmire.dev.ndmf >= 1.8.0 "
                  "< 2.0.0 (observed SDK {}, NDMF {}).",
                  kOptimizerPinnedVersion, sdk.value_or("none"), ndmf.value_or("none"))));
}

Result<ProductionBridgeReceipt, AppErrorV1> set_avatar_optimizer(YoxProductionAdapter& adapter,
                                                                 const orchestrator::ProductionRun& line, bool enabled,
                                                                 ProductionStepContext& step) {
  const fs::path project = common::path_from_utf8(line.project_root);
  // Checked first, before the project's manifest is read or altered, for enabling and disabling
  // alike.
  if (is_work_project_open_in_editor(*adapter.services().lock_probe, project)) {
    return Err(new_yox_production_error("project_open",
                                        "Close this project's Unity Editor, then reinspect before production."));
  }
  // Disabling skips the version checks and the installation: the package stays in the project and
  // only the bridge command runs.
  if (enabled) {
    auto locked = read_installed_package_versions(project, "project_unreadable");
    if (!locked) return Err(std::move(locked.error()));
    if (auto fits = check_optimizer_requirements(*locked); !fits) return Err(std::move(fits.error()));
    const auto installed = detail_known_package_install::locked_version_of(*locked, kOptimizerPackageId);
    // Another release is refused rather than replaced. Only an absent entry or exactly the pinned
    // version gets past this point.
    if (installed && *installed != kOptimizerPinnedVersion) {
      return Err(new_yox_production_error(
          "optimizer_incompatible", fmt::format("Work project already carries {} {}; KIV pins {} {}.",
                                                kOptimizerPackageId, *installed, kOptimizerPackageId,
                                                kOptimizerPinnedVersion)));
    }
    std::error_code ec;
    // The lock entry alone does not prove that the files exist, so the package's own package.json
    // is looked for too. The error code is not read: a failed probe counts as absent and leads to
    // a reinstallation.
    const bool package_present =
        fs::is_regular_file(project / "Packages" / kOptimizerPackageId / "package.json", ec);
    if (!installed || !package_present) {
      // Three cases meet here. No lock entry: install directly. Entry but no files: drop the entry
      // first, then install. Entry and files both present: this block is skipped and the project's
      // packages stay as they are.
      if (installed) {
        if (auto forgotten = detail_known_package_install::forget_locked_package(project, kOptimizerPackageId);
            !forgotten) {
          return Err(std::move(forgotten.error()));
        }
      }
      const auto row = detail_known_package_install::optimizer_row();
      // The optimizer row is part of the program's own table, so its absence is a programming
      // error and not a user-facing refusal.
      if (!row) fatal("the known-packages table has no Avatar Optimizer row");
      if (auto done = install_known_package(adapter, line, *row, KnownPackageInstallKind::ExactVersion,
                                            std::string(kOptimizerPinnedVersion));
          !done) {
        return Err(std::move(done.error()));
      }
    }
  }
  ProductionBridgeOptions options;
  options.optimizer_enabled = enabled;
  // Runs only after the checks and any installation have succeeded, so the bridge command for
  // enabling finds the pinned package in place.
  return run_production_bridge_command(adapter, line, orchestrator::BridgeOperation::YoxOptimizer, std::nullopt,
                                       options, step);
}

}  // namespace kiv::provider_host
