/*
 * Builds a Unity project on disk in one pass and then lets the VPM package environment fill it.
 * prepare_work_project checks the editor, refuses an occupied root, writes folders and manifests,
 * sets up the managed folders and hands over to resolve_packages. That step registers
 * repositories, previews the changes and applies them only if the preview is free of conflicts.
 * The line's package pins steer both the repositories registered and the packages requested. The
 * first failure ends the run, and nothing is rolled back.
 */
#include "provider-host/yox_production_adapter/work_project_preparation.hpp"

#include <utility>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "project-manager/projects/managed_folders.hpp"
#include "provider-host/yox_production_adapter/editor_process.hpp"
#include "provider-host/yox_production_adapter/known_package_install.hpp"
#include "provider-host/yox_production_adapter/package_environment.hpp"
#include "provider-host/yox_production_adapter/production_adapter.hpp"

namespace kiv::provider_host {

namespace fs = std::filesystem;
using orchestrator::AppErrorV1;
using orchestrator::new_yox_production_error;

namespace detail_work_project_preparation {

// Written to Packages/manifest.json in this order, so reordering or adding rows changes the
// generated text and its byte count stated in the header. The VRChat packages are not listed here;
// they come in through the VPM steps.
constexpr std::string_view kManifestPackages[][2] = {
    {"com.unity.test-framework", "1.1.29"},
    {"com.unity.textmeshpro", "2.1.6"},
    {"com.unity.modules.ai", "1.0.0"},
    {"com.unity.modules.androidjni", "1.0.0"},
    {"com.unity.modules.animation", "1.0.0"},
    {"com.unity.modules.assetbundle", "1.0.0"},
    {"com.unity.modules.audio", "1.0.0"},
    {"com.unity.modules.cloth", "1.0.0"},
    {"com.unity.modules.director", "1.0.0"},
    {"com.unity.modules.imageconversion", "1.0.0"},
    {"com.unity.modules.imgui", "1.0.0"},
    {"com.unity.modules.jsonserialize", "1.0.0"},
    {"com.unity.modules.particlesystem", "1.0.0"},
    {"com.unity.modules.physics", "1.0.0"},
    {"com.unity.modules.physics2d", "1.0.0"},
    {"com.unity.modules.screencapture", "1.0.0"},
    {"com.unity.modules.terrain", "1.0.0"},
    {"com.unity.modules.terrainphysics", "1.0.0"},
    {"com.unity.modules.tilemap", "1.0.0"},
    {"com.unity.modules.ui", "1.0.0"},
    {"com.unity.modules.uielements", "1.0.0"},
    {"com.unity.modules.umbra", "1.0.0"},
    {"com.unity.modules.unityanalytics", "1.0.0"},
    {"com.unity.modules.unitywebrequest", "1.0.0"},
    {"com.unity.modules.unitywebrequestassetbundle", "1.0.0"},
    {"com.unity.modules.unitywebrequestaudio", "1.0.0"},
    {"com.unity.modules.unitywebrequesttexture", "1.0.0"},
    {"com.unity.modules.unitywebrequestwww", "1.0.0"},
    {"com.unity.modules.vehicles", "1.0.0"},
    {"com.unity.modules.video", "1.0.0"},
    {"com.unity.modules.vr", "1.0.0"},
    {"com.unity.modules.wind", "1.0.0"},
    {"com.unity.modules.xr", "1.0.0"},
};

// Used only for a line without pins, and requested without a version.
constexpr std::string_view kDefaultPackages[] = {"com.vrchat.avatars", "osmire.dev.modular-avatar"};

AppErrorV1 project_failed(const common::FsError& error) {
  return orchestrator::yox_production_error_from_io_error("project_failed", error);
}

// Reports a write failure as project_failed. `relative` is joined to the root, and
// prepare_work_project makes the folders before it writes into them.
Result<void, AppErrorV1> write_project_file(const fs::path& root, std::string_view relative, std::string_view bytes) {
  if (auto written = common::write_file_in_place(root / relative, bytes); !written) {
    return Err(project_failed(written.error()));
  }
  return {};
}

// True if at least one of the row's three lists of old-style install traces has an entry.
bool carries_legacy_install_evidence(const project_manager::KnownPackage& row) {
  return !row.legacy_folders.empty() || !row.legacy_files.empty() || !row.release_guid_sets.empty();
}

// An opener supplied by the services replaces the whole environment; without one the VPM backend
// is opened on the adapter's data folder and wrapped.
Result<std::unique_ptr<PackageEnvironment>, AppErrorV1> open_environment(const YoxProductionAdapter& adapter) {
  const ProductionAdapterServices& services = adapter.services();
  if (services.open_package_environment) return services.open_package_environment(adapter.data_folder());
  auto backend = open_package_environment(adapter.data_folder(), services.vpm_services);
  if (!backend) return Err(std::move(backend.error()));
  return vpm_package_environment(std::move(*backend));
}

// Steps 8 to 13, under the environment lock the caller holds.
Result<void, AppErrorV1> resolve_packages(const YoxProductionAdapter& adapter, const orchestrator::ProductionRun& line,
                                          const CancellationCheck& fail_if_cancelled) {
  KIV_TRY(auto environment, open_environment(adapter));
  // The repositories are registered before the preview, which has to find the requested packages
  // in them.
  KIV_TRY_VOID(environment->ensure_official_repository());
  KIV_TRY_VOID(environment->register_repository(adapter.services().modular_avatar_index_url,
                                                kModularAvatarRepositoryName));
  for (const project_manager::KnownPackage* row : preparation_repository_rows(line.package_pins)) {
    KIV_TRY_VOID(environment->register_repository(row->repository_url, row->display_name));
  }
  // The only point where a cancellation is noticed. The project files exist by then, and from here
  // on the preview and the apply run through without asking again.
  KIV_TRY_VOID(fail_if_cancelled());
  const fs::path project = common::path_from_utf8(line.project_root);
  const auto requests = preparation_package_requests(line.package_pins);
  KIV_TRY(const project_manager::ChangePreviewV1 preview, environment->preview_changes(project, requests));
  // A destructive preview is refused even when its conflict list is empty.
  if (!preview.conflicts.empty() || preview.destructive) {
    return Err(new_yox_production_error(
        "dependencies_conflict",
        "Package preparation needs explicit conflict handling: " + format_conflict_list(preview.conflicts)));
  }
  // The digest ties the apply to the preview just examined, so the requests must be the same ones
  // that were previewed.
  return environment->apply_changes_if_preview_unchanged(project, requests, preview.digest);
}

}  // namespace detail_work_project_preparation

std::string project_version_text(std::string_view editor_version) {
  return fmt::format("m_EditorVersion: {}\n", editor_version);
}

std::string default_package_manifest_text() {
  std::string text = "{\n  \"dependencies\": {\n";
  bool first = true;
  for (const auto& [name, version] : detail_work_project_preparation::kManifestPackages) {
    // The separator goes before each entry except the first, because JSON does not allow a comma
    // after the last one.
    if (!first) text += ",\n";
    first = false;
    // Names and versions are inserted without escaping, so the table must not hold quotes or
    // backslashes.
    text += fmt::format("    \"{}\": \"{}\"", name, version);
  }
  text += "\n  }\n}\n";
  return text;
}

std::vector<project_manager::PackageRequestV1> preparation_package_requests(const orchestrator::TextMap& pins) {
  std::vector<project_manager::PackageRequestV1> requests;
  // The defaults stand in for missing pins and are not added to existing ones: a line that pins a
  // single package yields a single request.
  if (pins.empty()) {
    for (std::string_view id : detail_work_project_preparation::kDefaultPackages) {
      requests.push_back({std::string(id), std::nullopt});
    }
    return requests;
  }
  for (const auto& [id, version] : pins) requests.push_back({id, version});
  return requests;
}

std::vector<const project_manager::KnownPackage*> preparation_repository_rows(const orchestrator::TextMap& pins) {
  std::vector<const project_manager::KnownPackage*> rows;
  for (const project_manager::KnownPackage& row : project_manager::known_package_rows()) {
    if (row.handling != project_manager::PackageHandling::Automatic) continue;
    // The optimizer row is let through without install traces, but it still has to be automatic
    // and pinned like the others.
    if (!detail_work_project_preparation::carries_legacy_install_evidence(row) &&
        row.package_id != kOptimizerPackageId) {
      continue;
    }
    if (pins.find(std::string(row.package_id)) == pins.end()) continue;
    // The result points at the table's own rows, so it is valid only as long as that table is.
    rows.push_back(&row);
  }
  return rows;
}

Result<void, AppErrorV1> prepare_work_project(YoxProductionAdapter& adapter, const orchestrator::ProductionRun& line,
                                              orchestrator::TaskContext& task) {
  // The lambda holds the task by reference, which is enough because the check is only called while
  // this call runs.
  return prepare_work_project(adapter, line, [&task]() {
    return orchestrator::fail_if_task_cancelled(task, std::string(orchestrator::kYoxProductionCorrelationId));
  });
}

Result<void, AppErrorV1> prepare_work_project(YoxProductionAdapter& adapter, const orchestrator::ProductionRun& line,
                                              const CancellationCheck& fail_if_cancelled) {
  using namespace detail_work_project_preparation;
  // Comes first, so an editor that is not accepted leaves no half-made project that would block
  // the next attempt.
  KIV_TRY_VOID(require_verified_production_editor(*adapter.services().editor_verifier, line.editor.path));

  const fs::path root = common::path_from_utf8(line.project_root);
  // Anything at the root, a dangling link included, is an existing project;
  // a path whose metadata cannot be read counts as absent.
  if (common::link_info(root)) {
    return Err(new_yox_production_error("project_exists", "Preparation will not overwrite an existing project."));
  }
  // The files below are written into these folders, so they have to exist first.
  for (const char* folder : {"Assets", "Packages", "ProjectSettings"}) {
    if (auto made = common::create_private_directories(root / folder); !made) return Err(project_failed(made.error()));
  }
  KIV_TRY_VOID(write_project_file(root, "ProjectSettings/ProjectVersion.txt", project_version_text(line.editor.version)));
  KIV_TRY_VOID(write_project_file(root, "Packages/manifest.json", default_package_manifest_text()));
  KIV_TRY_VOID(write_project_file(root, "Packages/vpm-manifest.json", kEmptyVpmManifest));
  if (auto initialised = project_manager::initialize_managed_project_folders({line.run_id, root}); !initialised) {
    return Err(new_yox_production_error("project_failed", initialised.error().to_string()));
  }
  // Written after the managed folders are set up because the marker lies inside ".kiv".
  KIV_TRY_VOID(write_project_file(root, kRunMarkerFile, line.run_id));
  {
    // The lock lives only in this block. It is released before the bridge is installed, which
    // touches this project alone, so other preparations need not wait for that.
    YoxVpmEnvironmentLock lock;
    KIV_TRY_VOID(resolve_packages(adapter, line, fail_if_cancelled));
  }
  // Last, so the bridge goes only into a project whose packages were resolved.
  KIV_TRY_VOID(install_bridge_package(root, adapter.services().bridge_tables));
  return {};
}

}  // namespace kiv::provider_host
