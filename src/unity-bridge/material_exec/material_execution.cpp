/*
 * Runs a planned material import on a Unity project. `execute_material_plan` picks a record id,
 * checks the source, takes a recovery snapshot, lets `apply_material_changes` alter the project,
 * restores the snapshot when a change fails, and writes the build record last. Packages go either
 * straight into the project or through a temporary staging project, whose result is packed as a
 * local VPM package and installed. Editor commands that change a project carry the fingerprint the
 * previous step returned, so their order matters. Finished commands gather in one job list, whose
 * length also numbers import commands.
 */
#include "unity-bridge/material_exec/material_execution.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <system_error>
#include <utility>

#include "common/file_io.hpp"
#include "common/folder_removal.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "orchestrator/records/build_record_store.hpp"
#include "project-manager/projects/snapshots.hpp"
#include "project-manager/projects/tree_fingerprint.hpp"
#include "unity-bridge/bridge/package_asset_paths.hpp"
#include "unity-bridge/material_exec/file_digest.hpp"
#include "unity-bridge/material_exec/unity_package.hpp"
#include "unity-bridge/material_identity/material_identity.hpp"
#include "unity-bridge/material_identity/staging_project.hpp"
#include "unity-bridge/material_intake/material_intake_plan.hpp"

namespace kiv::unity_bridge {

namespace fs = std::filesystem;
using orchestrator::BridgeOperation;
using orchestrator::MaterialIntakeStepKind;
using orchestrator::UnityResultStatus;

namespace detail_material_execution {

// These codes open a failure detail, either alone or followed by a colon and text.
// `select_material_error_message_key` tests such a prefix, so a changed code has effects outside
// this group. Failures of the package backend and of the source check pass on their own codes
// instead.
constexpr std::string_view kCancelled = "kiv.material.cancelled";
constexpr std::string_view kBridgeFailed = "kiv.material.bridge_failed";
constexpr std::string_view kBridgeTimeout = "kiv.material.bridge_timeout";
constexpr std::string_view kBridgeRejected = "kiv.material.bridge_rejected";
constexpr std::string_view kProvisionFailed = "kiv.material.provision_failed";
constexpr std::string_view kSourceDrift = "kiv.material.source_drift";
constexpr std::string_view kSnapshotFailed = "kiv.material.snapshot_failed";
constexpr std::string_view kRollbackFailed = "kiv.material.rollback_failed";
constexpr std::string_view kRecordFailed = "kiv.material.record_failed";
constexpr std::string_view kArchiveInvalid = "kiv.material.archive_invalid";
constexpr std::string_view kStagingFailed = "kiv.material.staging_failed";
// Local packages all get this one version, so a package id that is built again meets its earlier
// artefact in the store; `pack_or_reuse_artifact` deals with that.
constexpr std::string_view kLocalVersion = "0.1.0";

std::string with_detail(std::string_view code, std::string_view detail) {
  std::string out(code);
  out += ": ";
  out += detail;
  return out;
}

// Puts the code in front of the text, as in `kiv.material.bridge_rejected: the project changed
// since the plan was made`. Callers without a text give the bare code to
// `MaterialStepFailure::failed`.
MaterialStepFailure fail(std::string_view code, std::string_view detail) {
  return MaterialStepFailure::failed(with_detail(code, detail));
}

// Only the flag itself is read, so relaxed order is enough. Cancelling is cooperative: the flag is
// looked at between steps, and the bridge runner gets a stop check for the time in between.
bool is_cancelled(const std::atomic<bool>& cancel) { return cancel.load(std::memory_order_relaxed); }

// A parameter value as error details print it: a text unchanged, another
// kind as its kind's name with the value in parentheses.
std::string param_value_text(const orchestrator::ParamValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* flag = std::get_if<bool>(&value)) return std::string("Flag(") + (*flag ? "true" : "false") + ")";
  // Reached for a value that is neither text nor flag. It must then be a double, since std::get
  // throws for any other kind.
  return "Number(" + json::format_float(std::get<double>(value)) + ")";
}

// True when `link_info` succeeds; a failed lookup reads as not there, whatever its cause.
bool path_exists_no_follow(const fs::path& path) { return static_cast<bool>(common::link_info(path)); }

// A folder under this name counts as no file, and so does a failed lookup.
bool regular_file_exists(const fs::path& path) {
  auto st = common::file_info(path);
  return st && st->kind == common::FileKind::Regular;
}

// std::unique drops only neighbours, so the sort must come first. An asset path that two packages
// share is then named once: b, a, b becomes a, b.
void sort_unique(std::vector<std::string>& paths) {
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

// Deletes every entry of the folder (links themselves, never their targets;
// a mount point inside a folder stays, with what is mounted there); a missing
// folder and every failure are passed over.
void clear_imports_folder(const fs::path& folder) {
  auto listed = common::list_directory(folder);
  if (!listed) return;
  for (const common::DirectoryEntry& entry : *listed) {
    const fs::path path = folder / common::path_from_utf8(entry.name);
    if (entry.kind == common::FileKind::Directory) {
      (void)common::remove_directory_tree_robust(path);
    } else {
      (void)common::remove_file(path);
    }
  }
}

// Fills the fields that the bridge commands here share and leaves the payload to the caller.
// Inspection and validation pass `dry_run` true and no fingerprint; the commands that change a
// project pass false and the fingerprint they expect it to have.
BridgeCommand core_request(std::string command_id, BridgeOperation operation, std::string project_id, bool dry_run,
                           std::optional<std::string> expected_fingerprint) {
  BridgeCommand request;
  request.schema_version = 1;
  request.command_id = std::move(command_id);
  request.operation = operation;
  request.project_id = std::move(project_id);
  request.dry_run = dry_run;
  request.expected_project_fingerprint = std::move(expected_fingerprint);
  return request;
}

// Digest, extract, digest the manifest and materialize one package; returns
// the result and leaves the extraction folder in `extracted` for the caller.
struct MaterializedPackage {
  UnityResult result;
  // Paths as the extraction reported them, not as the Editor imported them; the direct route later
  // has them validated.
  std::vector<std::string> asset_paths;
};

// The package is hashed against its recorded digest before anything is extracted, so a file that
// changed since planning ends as source drift and is not unpacked. With `path_in_archive_error` an
// extraction error names the package file first; the direct route asks for that, the staging
// routes do not.
Result<MaterializedPackage, MaterialStepFailure> materialize_package(
    BridgeRunner& runner, const MaterialProjectRef& project, const fs::path& package_file,
    const std::string& recorded_sha256, const std::string& command_id, const std::string& fingerprint,
    bool path_in_archive_error, BridgeJobList& jobs, std::vector<ExtractedFolder>& extracted,
    const std::atomic<bool>& cancel) {
  auto digest = sha256_file_hex(package_file);
  if (!digest) return Err(fail(kArchiveInvalid, digest.error().to_string()));
  if (*digest != recorded_sha256) return Err(MaterialStepFailure::failed(std::string(kSourceDrift)));
  // Named after the command id, so two commands with different ids never extract into the same
  // folder.
  const fs::path folder = project.folder / ".kiv" / "imports" / command_id;
  // Listed before the extraction starts, so that a caller's cleanup also reaches a folder that was
  // only half filled.
  extracted.push_back(ExtractedFolder{folder, 0});
  auto assets = extract_unity_package(package_file, folder);
  if (!assets) {
    const std::string message = assets.error().to_string();
    return Err(fail(kArchiveInvalid, path_in_archive_error
                                         ? common::path_to_utf8_lossy(package_file) + ": " + message
                                         : message));
  }
  // The extraction has to leave `manifest.sha256` in the folder. The digest of that file goes to
  // the Editor next to the digest of the package it came from.
  auto manifest = sha256_file_hex(folder / "manifest.sha256");
  if (!manifest) return Err(fail(kArchiveInvalid, manifest.error().to_string()));
  BridgeCommand request = core_request(command_id, BridgeOperation::MaterializeExtractedPackage, project.project_id,
                                       false, fingerprint);
  request.payload.source_package_path = common::path_to_utf8_lossy(folder);
  request.payload.source_package_sha256 = recorded_sha256;
  request.payload.manifest_sha256 = *manifest;
  auto result = run_material_bridge_step(runner, project, request, jobs, &cancel);
  if (!result) return Err(std::move(result.error()));
  return MaterializedPackage{std::move(*result), std::move(*assets)};
}

// A command id suffix from the clock: the UTC digits of the timestamp and a
// process-wide counter, so two calls within one millisecond differ.
std::string inspection_suffix(const orchestrator::Clock& clock) {
  static std::atomic<std::uint64_t> counter{0};
  std::string digits;
  // Keeps the digits only: a time part of 07:08:09.123 adds 070809123. The counter behind the dash
  // starts at 0 in each process.
  for (char c : clock.format_now_rfc3339_millis()) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return digits + "-" + std::to_string(counter.fetch_add(1));
}

}  // namespace detail_material_execution

// Failed leaves the switch and shares the last return, so a value outside the enum also reads
// `failed`. The text becomes the tail of the record's result code, as in `kiv.material.succeeded`.
std::string_view to_string(MaterialOutcomeStatus value) {
  switch (value) {
    case MaterialOutcomeStatus::Succeeded: return "succeeded";
    case MaterialOutcomeStatus::Cancelled: return "cancelled";
    case MaterialOutcomeStatus::Failed: break;
  }
  return "failed";
}

// A value outside the enum reads `failed` here too, so an unknown state is never shown as
// restored.
std::string_view to_string(MaterialRollback value) {
  switch (value) {
    case MaterialRollback::NotNeeded: return "not_needed";
    case MaterialRollback::Restored: return "restored";
    case MaterialRollback::Failed: break;
  }
  return "failed";
}

// A cancel travels the same error path as a real failure, so a project that was already changed is
// still rolled back. Only the status tells the two apart.
MaterialStepFailure MaterialStepFailure::cancelled() {
  return MaterialStepFailure{std::string(detail_material_execution::kCancelled), MaterialOutcomeStatus::Cancelled};
}

MaterialStepFailure MaterialStepFailure::failed(std::string detail) {
  return MaterialStepFailure{std::move(detail), MaterialOutcomeStatus::Failed};
}

// Only the bridge runner is built here, from the Editor executable, the process runner and the
// time limit; the package backend and the clock are handed on as configured.
MaterialExecutorServices build_material_executor_services(const MaterialExecutorConfig& config) {
  MaterialExecutorServices services;
  services.records_folder = config.records_folder;
  services.staging_root = config.staging_root;
  services.staging_template = config.staging_template;
  services.identity_document = config.identity_document;
  services.staging_registry_url = config.staging_registry_url;
  services.unity_editor_version = config.editor_version;
  services.bridge_runner =
      std::make_shared<EditorBridgeRunner>(config.editor_executable, config.process_runner, config.bridge_time_limit);
  services.package_backend = config.package_backend;
  services.clock = config.clock;
  return services;
}

// The Editor commands of this code all pass through here. A run that yields no result gives an
// error and no job. A result of any status is added to `jobs` before its status is judged, so a
// failed or rejected command still shows up in the build record. Its error is then the bare code,
// as the diagnostics are in the job.
Result<UnityResult, MaterialStepFailure> run_material_bridge_step(BridgeRunner& runner,
                                                                  const MaterialProjectRef& project,
                                                                  const BridgeCommand& request, BridgeJobList& jobs,
                                                                  const std::atomic<bool>* cancel) {
  // A null `cancel` leaves the stop check empty. The lambda keeps the raw pointer, so the flag
  // must outlive the run.
  orchestrator::StopCheck stop;
  if (cancel != nullptr) stop = [cancel] { return cancel->load(std::memory_order_relaxed); };
  auto result = runner.run(project.folder, request, stop);
  if (!result) {
    // A timeout has a code of its own; the other runner errors share one code and add the runner's
    // text.
    if (result.error().kind == BridgeRunError::Kind::TimedOut) {
      return Err(MaterialStepFailure::failed(std::string(detail_material_execution::kBridgeTimeout)));
    }
    return Err(detail_material_execution::fail(detail_material_execution::kBridgeFailed, result.error().to_string()));
  }
  orchestrator::BridgeJobEvidenceV01 job;
  job.command_id = request.command_id;
  job.operation = std::string(orchestrator::display_name(request.operation));
  job.status = std::string(orchestrator::display_name(result->status));
  // Copied, not moved, because the whole result still goes back to the caller below.
  job.changed_paths = result->changed_paths;
  job.diagnostics = result->diagnostics;
  jobs.push_back(std::move(job));
  switch (result->status) {
    case UnityResultStatus::Succeeded: return std::move(*result);
    case UnityResultStatus::Failed:
      return Err(MaterialStepFailure::failed(std::string(detail_material_execution::kBridgeFailed)));
    case UnityResultStatus::Rejected: break;
  }
  return Err(MaterialStepFailure::failed(std::string(detail_material_execution::kBridgeRejected)));
}

// Expects no fingerprint, so it also works when the Editor's fingerprint is not known yet. Callers
// run it to learn that value, which they take out with `read_result_project_fingerprint`.
Result<UnityResult, MaterialStepFailure> run_bridge_project_inspection(BridgeRunner& runner,
                                                                       const MaterialProjectRef& project,
                                                                       std::string command_id, BridgeJobList& jobs,
                                                                       const std::atomic<bool>* cancel) {
  const BridgeCommand request = detail_material_execution::core_request(
      std::move(command_id), BridgeOperation::InspectProject, project.project_id, true, std::nullopt);
  return run_material_bridge_step(runner, project, request, jobs, cancel);
}

// Gives nothing when the data is no object, lacks the key or holds something other than text
// there. Callers turn that into a bridge failure, since the next changing command would have no
// fingerprint to expect.
std::optional<std::string> read_result_project_fingerprint(const UnityResult& result) {
  if (!result.data.is_object()) return std::nullopt;
  auto it = result.data.find("projectFingerprint");
  if (it == result.data.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The provisioning code is matched as a prefix, so a detail with text after the code gets its
// message too. A missing detail and the other codes fall to the general key.
std::string_view select_material_error_message_key(const std::optional<std::string>& detail) {
  if (detail && detail->starts_with(detail_material_execution::kProvisionFailed)) {
    return "errors.material.provisionFailed";
  }
  return "errors.material.executionFailed";
}

// Imports the planned packages one by one into the target itself. `current_fingerprint` must be
// what the Editor would report on entry, and it moves on with each package, because the next
// command has to expect the state the last one left. On failure only the extraction folders are
// cleaned up here; undoing the project changes is left to the snapshot restore in
// `execute_material_plan`.
Result<void, MaterialStepFailure> import_material_packages_directly(
    BridgeRunner& runner, const MaterialExecutionRequest& request, const fs::path& source_path,
    const MaterialProjectRef& project, const std::atomic<bool>& cancel, std::string_view attempt_suffix,
    std::string& current_fingerprint, BridgeJobList& jobs, std::optional<std::string>& final_fingerprint,
    std::vector<std::string>& expected_asset_paths) {
  using namespace detail_material_execution;
  // Removes what earlier runs left behind before new extraction folders are made in the same
  // place.
  clear_imports_folder(project.folder / ".kiv" / "imports");
  std::vector<ExtractedFolder> extracted;
  // The loop sits in a lambda so that its early returns all pass the one cleanup after it.
  auto run = [&]() -> Result<void, MaterialStepFailure> {
    for (const auto& package : request.plan.source.packages) {
      if (is_cancelled(cancel)) return Err(MaterialStepFailure::cancelled());
      // The job count keeps the ids apart, since an import that succeeds adds one job. With one
      // inspection job in the list, plan `p` sends p-import-1, then p-import-2; a second attempt
      // sends p-r2-import-1.
      const std::string command_id =
          request.plan.plan_id + std::string(attempt_suffix) + "-import-" + std::to_string(jobs.size());
      auto done = materialize_package(runner, project, source_path / common::path_from_utf8(package.relative_path), package.sha256,
                                      command_id, current_fingerprint, true, jobs, extracted, cancel);
      if (!done) return Err(std::move(done.error()));
      expected_asset_paths.insert(expected_asset_paths.end(), done->asset_paths.begin(), done->asset_paths.end());
      (void)common::remove_directory_tree_robust(extracted.back().folder);
      // Taken off the list once removed, so the cleanup on failure only meets a folder whose
      // package did not finish.
      extracted.pop_back();
      auto fingerprint = read_result_project_fingerprint(done->result);
      // Without a new fingerprint the next import would expect a state that is gone, so the run
      // stops even though this package was materialized.
      if (!fingerprint) return Err(fail(kBridgeFailed, "materialize reported no project fingerprint"));
      current_fingerprint = *fingerprint;
      final_fingerprint = *fingerprint;
    }
    // Done once after the last package, because different packages may name the same path.
    sort_unique(expected_asset_paths);
    return ok;
  };
  auto result = run();
  if (!result) remove_extracted_folders(extracted);
  return result;
}

// Yields evidence only when the command succeeded, no diagnostic has Error severity and the result
// lists the loaded assets as an array of texts. The command is a dry run without an expected
// fingerprint, so it can follow either import route. The loaded paths are recorded as the Editor
// gave them.
Result<orchestrator::BuildValidationEvidenceV01, MaterialStepFailure> run_minimum_structure_validation(
    BridgeRunner& runner, const MaterialProjectRef& project, const std::vector<std::string>& expected_asset_paths,
    std::string command_id, BridgeJobList& jobs, const std::atomic<bool>* cancel) {
  using namespace detail_material_execution;
  BridgeCommand request =
      core_request(std::move(command_id), BridgeOperation::ValidateAssetPaths, project.project_id, true, std::nullopt);
  request.payload.expected_asset_paths = expected_asset_paths;
  auto result = run_material_bridge_step(runner, project, request, jobs, cancel);
  if (!result) return Err(std::move(result.error()));
  // A result can be Succeeded and still carry an error diagnostic; the first one ends the
  // validation and its code becomes the detail.
  for (const auto& diagnostic : result->diagnostics) {
    if (diagnostic.severity == orchestrator::DiagnosticSeverity::Error) return Err(fail(kBridgeFailed, diagnostic.code));
  }
  orchestrator::BuildValidationEvidenceV01 evidence;
  // Stays null when the data is no object or lacks the key; the test below turns both into a
  // failure.
  const json::Value* loaded = nullptr;
  if (result->data.is_object()) {
    auto it = result->data.find("loadedAssetPaths");
    if (it != result->data.end()) loaded = &*it;
  }
  // The null test has to stay in front, as the rest dereferences `loaded`. An empty array counts
  // as usable, because std::all_of is true for no elements.
  const bool usable = loaded != nullptr && loaded->is_array() &&
                      std::all_of(loaded->begin(), loaded->end(), [](const json::Value& v) { return v.is_string(); });
  if (!usable) return Err(fail(kBridgeFailed, "validate success carries no usable loadedAssetPaths evidence"));
  evidence.level = "minimum_structure";
  evidence.unity_validated = true;
  for (const auto& path : *loaded) evidence.expected_assets_loaded.push_back(path.get<std::string>());
  // Only diagnostics of a severity other than Error are left by now.
  for (const auto& diagnostic : result->diagnostics) evidence.diagnostic_codes.push_back(diagnostic.code);
  return evidence;
}

namespace detail_material_execution {

// What both staging routes share after the staging project exists: the
// identity, the inspection, the imports, the package and the artefact.
struct StagingBuild {
  LocalPackageIdentity identity;
  LocalVpmArtifact artifact;
};

// What one staged import needs. It comes from a callback because the two staging routes find their
// files and number their commands differently.
struct StagingPackage {
  fs::path file;
  std::string sha256;
  std::string command_id;
};

// The stored artefact of `package_id`, when it holds exactly what `fresh`
// (the same package packed into a scratch store) holds: its manifest and
// tree recomputed from its package folder, its archive digested again.
std::optional<LocalVpmArtifact> stored_artifact_equal_to(const LocalVpmArtifact& fresh, const fs::path& store,
                                                         std::string_view package_id) {
  // These paths must follow the layout that `build_local_vpm_artifact` writes, or a stored
  // artefact would never be found again.
  LocalVpmArtifact stored;
  stored.package_dir = store / std::string(package_id) / std::string(kLocalVersion);
  stored.archive_path = store / (std::string(package_id) + "-" + std::string(kLocalVersion) + ".zip");
  // The single manifest file is compared first, so a package with another manifest drops out
  // before its tree and archive are read. A part that cannot be read counts as a difference.
  auto manifest = sha256_file_hex(stored.package_dir / "package.json");
  if (!manifest || *manifest != fresh.manifest_sha256) return std::nullopt;
  auto tree = local_vpm_tree_digest(stored.package_dir);
  if (!tree || *tree != fresh.tree_sha256) return std::nullopt;
  auto archive = sha256_file_hex(stored.archive_path);
  if (!archive || *archive != fresh.archive_sha256) return std::nullopt;
  // The digests equal the fresh ones by now, but the paths returned are those of the store; the
  // scratch copy goes away with the staging project.
  stored.manifest_sha256 = std::move(*manifest);
  stored.tree_sha256 = std::move(*tree);
  stored.archive_sha256 = std::move(*archive);
  return stored;
}

// Packs the staged package into the artefact store. An artefact of the same
// id and version stored by an earlier attempt (a package id is stable per
// source) is never overwritten: the package is packed into a scratch store
// inside the staging project instead (deleted with it), and the stored
// artefact is used when its three digests equal the scratch one's. Any
// difference keeps the refusal, and the stored artefact stays as it is.
Result<LocalVpmArtifact, project_manager::IoError> pack_or_reuse_artifact(const StagingProject& staging,
                                                                          std::string_view package_id,
                                                                          const fs::path& artefact_store) {
  const fs::path package_folder = staging.folder() / "Packages" / std::string(package_id);
  auto artifact = build_local_vpm_artifact(package_folder, artefact_store, package_id, kLocalVersion);
  // The refusal is recognised by its exact message, so this text and the one in
  // `build_local_vpm_artifact` must change together. A success and any other error go straight
  // back.
  if (artifact || artifact.error().message != "artifact already exists") return artifact;
  // The zip writer stamps a fixed time on its entries, so packing the same files again can give
  // the same archive digest; with real file times the comparison would fail.
  auto fresh = build_local_vpm_artifact(package_folder, staging.folder() / ".kiv" / "artifact-check", package_id,
                                        kLocalVersion);
  if (!fresh) return Err(std::move(fresh.error()));
  auto stored = stored_artifact_equal_to(*fresh, artefact_store, package_id);
  // `artifact` still holds the first refusal, and that is what the caller sees.
  if (!stored) return artifact;
  return std::move(*stored);
}

// The part both staging routes share: derive the identity, inspect for the first fingerprint,
// materialize the packages in order, let the Editor create the VPM package and pack it.
// `next_package` is called right before each import with the jobs so far, so an id built from the
// job count is a new one. The staging project must exist already and live until this returns, as
// the packing reads from it.
Result<StagingBuild, MaterialStepFailure> build_in_staging(
    const MaterialExecutorServices& services, const StagingProject& staging, const MaterialProjectRef& staging_ref,
    const fs::path& identity_source, std::string_view identity_name, std::string_view id_base,
    const std::function<StagingPackage(const BridgeJobList&, std::size_t)>& next_package,
    std::size_t package_count, std::string_view package_display_name,
    const std::vector<orchestrator::BridgePackageDependency>& dependencies, std::string_view token,
    const fs::path& artefact_store, const std::atomic<bool>& cancel, BridgeJobList& jobs) {
  // Comes before the first bridge command, so a failed identity costs no Editor run.
  auto identity = build_local_identities(services.identity_document, identity_source, identity_name);
  if (!identity) return Err(fail(kStagingFailed, identity.error().to_string()));
  BridgeRunner& runner = *services.bridge_runner;
  auto inspected =
      run_bridge_project_inspection(runner, staging_ref, std::string(id_base) + "-stage-inspect", jobs, &cancel);
  if (!inspected) return Err(std::move(inspected.error()));
  auto fingerprint = read_result_project_fingerprint(*inspected);
  if (!fingerprint) return Err(MaterialStepFailure::failed(std::string(kBridgeFailed)));

  std::vector<ExtractedFolder> left_in_staging;  // the staging project goes as a whole
  for (std::size_t i = 0; i < package_count; ++i) {
    if (is_cancelled(cancel)) return Err(MaterialStepFailure::cancelled());
    // Asked for only after the cancel check, and one package at a time; the index runs from 0 to
    // `package_count` - 1.
    const StagingPackage package = next_package(jobs, i);
    auto done = materialize_package(runner, staging_ref, package.file, package.sha256, package.command_id,
                                    *fingerprint, false, jobs, left_in_staging, cancel);
    if (!done) return Err(std::move(done.error()));
    auto next = read_result_project_fingerprint(done->result);
    if (!next) return Err(fail(kBridgeFailed, "stage materialize reported no project fingerprint"));
    *fingerprint = *next;
  }

  // Expects the fingerprint after the last import, or the inspection's own when there was no
  // package to import.
  BridgeCommand create = core_request(std::string(id_base) + "-stage-vpm", BridgeOperation::CreateLocalVpmPackage,
                                      staging_ref.project_id, false, *fingerprint);
  create.payload.package_id = identity->package_id;
  // An empty name stands for the identity's display name. The plan route passes none; the generate
  // route passes its caller's name.
  create.payload.package_display_name = std::string(package_display_name.empty() ? identity->display_name
                                                                                 : std::string(package_display_name));
  create.payload.package_version = std::string(kLocalVersion);
  create.payload.package_dependencies = dependencies;
  // Both routes pass the same id here that they gave to `make_staging_project`, so the command
  // carries the id its staging project was made with.
  create.payload.staging_token = std::string(token);
  auto created = run_material_bridge_step(runner, staging_ref, create, jobs, &cancel);
  if (!created) return Err(std::move(created.error()));

  auto artifact = pack_or_reuse_artifact(staging, identity->package_id, artefact_store);
  if (!artifact) return Err(fail(kStagingFailed, artifact.error().to_string()));
  return StagingBuild{std::move(*identity), std::move(*artifact)};
}

// Copies the template only when the caller asks for it and one is configured; otherwise a new
// project is created, with the default registry when no URL is set. The plan route asks for the
// template, the generate route does not.
Result<StagingProject, MaterialStepFailure> make_staging_project(const MaterialExecutorServices& services,
                                                                 bool use_template, std::string_view session_id) {
  auto staging = use_template && services.staging_template
                     ? copy_staging_project(*services.staging_template, services.staging_root, session_id, session_id)
                     : create_staging_project(services.staging_root, session_id, session_id,
                                              services.staging_registry_url.empty()
                                                  ? kDefaultVrchatRegistryUrl
                                                  : std::string_view(services.staging_registry_url));
  if (!staging) return Err(fail(kStagingFailed, staging.error().to_string()));
  return std::move(*staging);
}

}  // namespace detail_material_execution

// Builds a local VPM package from the plan's source and installs it into `target`. The target
// plays no part until the install preview; up to there the work touches the staging project, the
// artefact store and the backend's list of local packages. `evidence` is filled only after the
// install succeeded, while `expected_asset_paths` may already hold paths when a later step fails.
Result<void, MaterialStepFailure> execute_material_plan_through_staging(
    const MaterialExecutorServices& services, const MaterialExecutionRequest& request, const fs::path& source_path,
    const MaterialProjectRef& target, const fs::path& artefact_store, const std::atomic<bool>& cancel,
    BridgeJobList& jobs, orchestrator::LocalVpmEvidenceV01& evidence, std::vector<std::string>& expected_asset_paths) {
  using namespace detail_material_execution;
  const auto& plan = request.plan;
  auto staging = make_staging_project(services, true, request.correlation_id);
  if (!staging) return Err(std::move(staging.error()));  // released on every later end
  // An id of its own keeps commands for the staging project apart from those for the target.
  const MaterialProjectRef staging_ref{plan.project_id + "-staging", staging->folder()};
  std::vector<orchestrator::BridgePackageDependency> dependencies;
  for (const auto& d : plan.source.declared_dependencies) dependencies.push_back({d.package_id, d.version_range});
  auto next_package = [&](const BridgeJobList& so_far, std::size_t i) {
    const auto& package = plan.source.packages[i];
    // Numbered by the job count, which already includes the staging inspection: without
    // provisioning before it, plan `p` starts at p-stage-import-1, with provisioning at
    // p-stage-import-2.
    return StagingPackage{source_path / common::path_from_utf8(package.relative_path), package.sha256,
                          plan.plan_id + "-stage-import-" + std::to_string(so_far.size())};
  };
  auto built = build_in_staging(services, *staging, staging_ref, source_path, plan.source.display_name, plan.plan_id,
                                next_package, plan.source.packages.size(), {}, dependencies, request.correlation_id,
                                artefact_store, cancel, jobs);
  if (!built) return Err(std::move(built.error()));
  const LocalVpmArtifact& artifact = built->artifact;
  const std::string& package_id = built->identity.package_id;

  // Reads the packed copy in the store rather than the staging project, so the validation later
  // asks for what the installed package holds.
  auto listed = list_package_asset_paths(artifact.package_dir, std::nullopt, package_id, expected_asset_paths);
  if (!listed) return Err(fail(kStagingFailed, listed.error().to_string()));
  sort_unique(expected_asset_paths);
  if (is_cancelled(cancel)) return Err(MaterialStepFailure::cancelled());

  project_manager::PackagesBackend& backend = *services.package_backend;
  // The install request below names the package by id alone and carries no path, so the folder has
  // to be registered first. Backend errors here keep the backend's own code as the whole detail.
  if (auto registered = backend.register_local_package(artifact.package_dir); !registered) {
    return Err(MaterialStepFailure::failed(registered.error().code));
  }
  const auto project = project_manager::PackageProject::from_text(common::path_to_utf8_lossy(target.folder));
  const std::vector<project_manager::PackageRequestV1> packages{{package_id, std::nullopt}};
  auto preview = backend.preview_install(project, packages);
  if (!preview) return Err(MaterialStepFailure::failed(preview.error().code));
  // The last point at which a cancel stops the run before the target is installed into.
  if (is_cancelled(cancel)) return Err(MaterialStepFailure::cancelled());
  // The digest of the preview goes back with the request, which ties the install to the preview
  // just made.
  auto applied = backend.apply_install(project, packages, preview->digest);
  if (!applied) return Err(MaterialStepFailure::failed(applied.error().code));

  evidence.package_id = package_id;
  evidence.display_name = built->identity.display_name;
  evidence.version = std::string(kLocalVersion);
  evidence.manifest_sha256 = artifact.manifest_sha256;
  evidence.tree_sha256 = artifact.tree_sha256;
  evidence.archive_sha256 = artifact.archive_sha256;
  evidence.installed_version = std::string(kLocalVersion);
  return ok;
}

// Takes the staging route without a plan: it installs nothing, takes no snapshot and writes no
// record, and hands back the package id with the stored artefact. `source_key` takes the place of
// the source path when the identity is derived. A failure of any package ends the whole run.
Result<GeneratedVpm, MaterialStepFailure> generate_vpm_through_staging_project(
    const MaterialExecutorServices& services, const std::vector<GenerateVpmEntry>& entries,
    std::string_view display_name, const fs::path& source_key, const fs::path& artefact_store,
    std::string_view run_id, const std::atomic<bool>& cancel) {
  using namespace detail_material_execution;
  auto staging = make_staging_project(services, false, run_id);
  if (!staging) return Err(std::move(staging.error()));
  const MaterialProjectRef staging_ref{std::string(run_id) + "-staging", staging->folder()};
  BridgeJobList jobs;  // generate-VPM keeps no bridge evidence
  auto next_package = [&](const BridgeJobList&, std::size_t i) {
    // Numbered by index, not by job count: run `r` sends r-stage-import-0 first.
    return StagingPackage{entries[i].package_file, entries[i].expected_sha256,
                          std::string(run_id) + "-stage-import-" + std::to_string(i)};
  };
  auto built = build_in_staging(services, *staging, staging_ref, source_key, display_name, run_id, next_package,
                                entries.size(), display_name, {}, run_id, artefact_store, cancel, jobs);
  if (!built) return Err(std::move(built.error()));
  // The artefact's paths point into the store, so they stay valid when the staging project is
  // released at the end of this function.
  return GeneratedVpm{built->identity.package_id, std::move(built->artifact)};
}

// Inspects a project outside any plan, so the command id comes from the clock and a counter
// instead of a plan id. The jobs are dropped on return and no cancel flag is passed. A failed
// step's detail becomes the code of the returned error.
Result<std::string, orchestrator::AppErrorV1> read_project_fingerprint_via_bridge(
    const MaterialExecutorServices& services, const MaterialProjectRef& project, std::string_view correlation_id) {
  using namespace detail_material_execution;
  BridgeJobList jobs;
  auto error = [&](std::string code) {
    return orchestrator::new_app_error(std::move(code), orchestrator::ErrorCategory::ExternalFailure,
                                       "errors.material.executionFailed", std::string(correlation_id));
  };
  auto inspected = run_bridge_project_inspection(*services.bridge_runner, project,
                                                 "project-inspect-" + inspection_suffix(*services.clock), jobs);
  if (!inspected) return Err(error(std::move(inspected.error().detail)));
  auto fingerprint = read_result_project_fingerprint(*inspected);
  if (!fingerprint) return Err(error(std::string(kBridgeFailed)));
  return std::move(*fingerprint);
}

namespace detail_material_execution {

// Provisioning of a target that is not a Unity project yet.
Result<void, MaterialStepFailure> provision_project(const MaterialExecutorServices& services,
                                                    const MaterialExecutionRequest& request,
                                                    const MaterialProjectRef& project, const std::atomic<bool>& cancel,
                                                    std::string& current_fingerprint, BridgeJobList& jobs) {
  // Unity keeps this file in its projects, so finding it means there is nothing to create; the
  // step then ends without a bridge job.
  if (regular_file_exists(project.folder / "ProjectSettings" / "ProjectVersion.txt")) return ok;
  const fs::path folder = project.folder;
  // A bare relative name such as `Proj` has no parent path, and a root folder is its own parent;
  // neither leaves a folder to create the project in.
  if (!folder.has_parent_path() || folder.parent_path() == folder) {
    return Err(fail(kProvisionFailed, "target has no parent directory"));
  }
  const fs::path parent = folder.parent_path();
  std::error_code ec;
  // The backend takes parent and name apart, so the parent is made first. A parent that already
  // exists is no error.
  fs::create_directories(parent, ec);
  if (ec) return Err(fail(kProvisionFailed, project_manager::os_io_error(ec).to_string()));
  const std::string name = folder.has_filename() ? common::path_to_utf8_lossy(folder.filename()) : "KIV-Project";
  auto created = services.package_backend->create_project(common::path_to_utf8_lossy(parent), name, std::nullopt);
  if (!created) {
    std::string detail = created.error().code;
    // A reason given by the backend follows its code, so the full detail reads provisioning code,
    // backend code, reason, parted by colons.
    if (created.error().params) {
      auto it = created.error().params->find("reason");
      if (it != created.error().params->end()) detail += ": " + param_value_text(it->second);
    }
    return Err(fail(kProvisionFailed, detail));
  }
  if (is_cancelled(cancel)) return Err(MaterialStepFailure::cancelled());
  auto report = services.package_backend->verify_provisioned_project(folder);
  if (!report) return Err(fail(kProvisionFailed, report.error().code));
  // A created project still has to pass this check. Only the first problem is reported, its text
  // before the path.
  if (!report->problems.empty()) {
    const auto& [path, problem] = report->problems.front();
    return Err(fail(kProvisionFailed, problem + ": " + path));
  }
  // The plan was made before this project existed, so the imports need the fingerprint the Editor
  // reports now.
  auto inspected = run_bridge_project_inspection(*services.bridge_runner, project,
                                                 request.plan.plan_id + "-provision-inspect", jobs, &cancel);
  if (!inspected) return Err(std::move(inspected.error()));
  auto fingerprint = read_result_project_fingerprint(*inspected);
  if (!fingerprint) return Err(fail(kBridgeFailed, "provisioned project reported no fingerprint"));
  current_fingerprint = *fingerprint;
  return ok;
}

// The plan holds the fingerprint of the project's tree as it was planned,
// while the Editor compares its own (of the open scene) before it changes
// anything. So the tree must still hash as planned (else the project is
// stale, as the Editor would answer), and the first change expects the
// fingerprint the Editor reports now.
Result<void, MaterialStepFailure> take_editor_fingerprint_of_planned_project(
    BridgeRunner& runner, const MaterialExecutionRequest& request, const MaterialProjectRef& project,
    const std::atomic<bool>& cancel, std::string_view attempt_suffix, std::string& current_fingerprint,
    BridgeJobList& jobs) {
  // These must be the folders that the plan's fingerprint was taken over; with another set an
  // unchanged project would compare as changed.
  auto tree = project_manager::hash_project_tree_v1(project.folder, {"Assets", "Packages", "ProjectSettings"});
  if (!tree) return Err(fail(kBridgeFailed, tree.error().to_string()));
  if (tree->value_or(std::string()) != request.plan.project_fingerprint) {
    return Err(fail(kBridgeRejected, "the project changed since the plan was made"));
  }
  // Runs after the tree check, so a stale project costs no Editor run. It also adds the first job,
  // which is why the direct imports that follow are numbered from 1.
  auto inspected = run_bridge_project_inspection(
      runner, project, request.plan.plan_id + std::string(attempt_suffix) + "-inspect", jobs, &cancel);
  if (!inspected) return Err(std::move(inspected.error()));
  auto fingerprint = read_result_project_fingerprint(*inspected);
  if (!fingerprint) return Err(fail(kBridgeFailed, "project reported no fingerprint"));
  current_fingerprint = *fingerprint;
  return ok;
}

// A record stands for this plan's success only when plan hash, project, source fingerprint and
// risk fingerprint all match and the status is Succeeded. Failed and cancelled records never
// match, so the same plan can be run again under the next attempt.
bool replay_candidate(const orchestrator::BuildRecordV01& record, const MaterialExecutionRequest& request,
                      const MaterialProjectRef& project) {
  return record.plan_hash == request.plan.plan_hash && record.project_id == project.project_id &&
         record.source.source_fingerprint == request.plan.source.source_fingerprint &&
         record.source.risk_fingerprint == request.plan.source.risk_fingerprint &&
         record.status == orchestrator::BuildRecordStatus::Succeeded;
}

// The record an execution writes: its attempt and id, or an earlier
// attempt's record that already holds this plan's success.
struct RecordSlot {
  // Counts from 1; the first attempt adds no suffix to its ids.
  std::uint64_t attempt = 1;
  std::string record_id;
  // When true, `record_id` names a record that exists already, and the execution ends without
  // writing one.
  bool replayed = false;
};

// The record id: the first attempt whose record is missing. An unreadable
// record takes its id (it cannot be replaced), and so does an id whose
// recovery snapshot exists without a record (a run cut short after the
// snapshot: that snapshot is never restored by itself).
Result<RecordSlot, MaterialStepFailure> choose_record_slot(const MaterialExecutorServices& services,
                                                           const MaterialExecutionRequest& request,
                                                           const MaterialProjectRef& project) {
  RecordSlot slot;
  // The loop has no upper bound and ends at a free id, a matching success or a store error. For
  // plan `p` with a failed first record and nothing after it, material-p is passed over and
  // material-p-attempt2 is taken.
  for (;; ++slot.attempt) {
    slot.record_id =
        "material-" + request.plan.plan_id + (slot.attempt == 1 ? "" : "-attempt" + std::to_string(slot.attempt));
    auto record = orchestrator::read_build_record(services.records_folder, slot.record_id);
    if (record) {
      if (replay_candidate(*record, request, project)) {
        slot.replayed = true;
        return slot;
      }
      continue;
    }
    // The ids of later attempts differ only in their suffix, so trying on could go on forever; the
    // run stops here.
    if (record.error().kind == common::FsErrorKind::InvalidPath) return Err(fail(kRecordFailed, record.error().message));
    if (record.error().kind != common::FsErrorKind::NotFound) {
      // A record file that is there but unreadable takes its id. When the
      // store itself cannot be read, no id can be told free: stop before
      // anything changes (else every id would count as taken).
      if (path_exists_no_follow(services.records_folder / (slot.record_id + ".json"))) continue;
      return Err(fail(kRecordFailed, record.error().message));
    }
    // Windows reports a record under a store that is a file as not found
    // (the path is not found); such a store tells no id free either.
    if (auto store = common::file_info(services.records_folder);
        store && store->kind != common::FileKind::Directory) {
      return Err(fail(kRecordFailed, record.error().message));
    }
    // The name must stay the same as `snapshot_id` in `execute_material_plan`, or a run that was
    // cut short would go unnoticed.
    if (path_exists_no_follow(project.folder / ".kiv" / "snapshots" / (slot.record_id + "-recovery"))) continue;
    return slot;
  }
}

// What the changes to the project leave for the record.
struct ChangeEvidence {
  // What the next command that changes the project must expect; it starts as the planned
  // fingerprint and is replaced by what the Editor reports.
  std::string current_fingerprint;
  // Filled by the direct route alone; the staging route gets no fingerprint of the target back.
  std::optional<std::string> final_fingerprint;
  std::optional<orchestrator::LocalVpmEvidenceV01> local_vpm;
  std::optional<orchestrator::BuildValidationEvidenceV01> validation;
  // Its length goes into command ids, so during a run jobs are added and never removed.
  BridgeJobList jobs;
  std::vector<std::string> expected_asset_paths;
};

// Changes the project as the plan says (provisioning, then the local VPM
// package or the direct import) and validates its minimum structure, adding
// each step done to `outcome`.
Result<void, MaterialStepFailure> apply_material_changes(const MaterialExecutorServices& services,
                                                         const MaterialExecutionRequest& request,
                                                         const fs::path& source_path, const MaterialProjectRef& project,
                                                         const fs::path& artefact_store, const std::atomic<bool>& cancel,
                                                         const std::string& attempt_suffix, ChangeEvidence& evidence,
                                                         MaterialExecutionOutcome& outcome) {
  const auto& plan = request.plan;
  // Provisioning runs ahead of either route, wherever its step stands in the plan.
  const bool provision = std::any_of(plan.steps.begin(), plan.steps.end(), [](const auto& step) {
    return step.kind == MaterialIntakeStepKind::ProvisionProject;
  });
  if (provision) {
    // An error leaves the function at this line, so a step is listed as completed only after it
    // has succeeded.
    KIV_TRY_VOID(provision_project(services, request, project, cancel, evidence.current_fingerprint, evidence.jobs));
    outcome.completed_steps.push_back(MaterialIntakeStepKind::ProvisionProject);
  }
  if (plan.mode == orchestrator::MaterialEntryMode::LocalReusableVpm) {
    // Kept local until the whole route has succeeded, so a failed run records no half-filled
    // package evidence.
    orchestrator::LocalVpmEvidenceV01 vpm;
    KIV_TRY_VOID(execute_material_plan_through_staging(services, request, source_path, project, artefact_store, cancel,
                                                       evidence.jobs, vpm, evidence.expected_asset_paths));
    evidence.local_vpm = std::move(vpm);
    // One call covers these four steps, so they are listed together or not at all.
    for (auto step : {MaterialIntakeStepKind::ImportUnityPackages, MaterialIntakeStepKind::CreateLocalVpmPackage,
                      MaterialIntakeStepKind::PreviewVpmInstall, MaterialIntakeStepKind::ApplyVpmInstall}) {
      outcome.completed_steps.push_back(step);
    }
  } else {
    // A plan that provisions skips the tree check, since creating the project alters the very
    // folders it would hash.
    if (!provision) {
      KIV_TRY_VOID(take_editor_fingerprint_of_planned_project(*services.bridge_runner, request, project, cancel,
                                                              attempt_suffix, evidence.current_fingerprint,
                                                              evidence.jobs));
    }
    KIV_TRY_VOID(import_material_packages_directly(*services.bridge_runner, request, source_path, project, cancel,
                                                   attempt_suffix, evidence.current_fingerprint, evidence.jobs,
                                                   evidence.final_fingerprint, evidence.expected_asset_paths));
    outcome.completed_steps.push_back(MaterialIntakeStepKind::ImportUnityPackages);
  }
  // The packages are in the project by now; a cancel here still makes the caller roll them back.
  if (is_cancelled(cancel)) return Err(MaterialStepFailure::cancelled());
  auto validated = run_minimum_structure_validation(*services.bridge_runner, project, evidence.expected_asset_paths,
                                                    plan.plan_id + "-validate", evidence.jobs, &cancel);
  if (!validated) return Err(std::move(validated.error()));
  evidence.validation = std::move(*validated);
  outcome.completed_steps.push_back(MaterialIntakeStepKind::ValidateMinimumStructure);
  return ok;
}

// The build record of a finished execution.
orchestrator::BuildRecordV01 material_build_record(const MaterialExecutorServices& services,
                                                   const MaterialExecutionRequest& request,
                                                   const MaterialProjectRef& project, const RecordSlot& slot,
                                                   const std::string& started_at,
                                                   const MaterialExecutionOutcome& outcome,
                                                   const orchestrator::BuildSnapshotEvidenceV01& snapshot,
                                                   ChangeEvidence& evidence) {
  const auto& plan = request.plan;
  orchestrator::BuildRecordV01 record;
  record.schema_version = "0.1";
  record.record_id = slot.record_id;
  record.task_id = request.correlation_id;
  record.correlation_id = request.correlation_id;
  record.plan_id = plan.plan_id;
  // Plan hash, project id, source and status are what `replay_candidate` reads back on a later
  // run, so they must be stored as the request gave them.
  record.plan_hash = plan.plan_hash;
  record.mode = plan.mode;
  record.status = outcome.status == MaterialOutcomeStatus::Succeeded   ? orchestrator::BuildRecordStatus::Succeeded
                  : outcome.status == MaterialOutcomeStatus::Cancelled ? orchestrator::BuildRecordStatus::Cancelled
                                                                       : orchestrator::BuildRecordStatus::Failed;
  record.started_at = started_at;
  // Read here, so the time covers the changes and a rollback, but not the writing of the record
  // itself.
  record.completed_at = services.clock->format_now_rfc3339_millis();
  record.source = plan.source;
  record.risk_choice = request.risk_choice;
  record.project_id = project.project_id;
  // Optional: when no identity can be derived, the record is written without it.
  if (auto identity = material_project_identity(project.folder)) record.project_identity = std::move(*identity);
  record.initial_project_fingerprint = plan.project_fingerprint;
  if (plan.mode == orchestrator::MaterialEntryMode::DirectUnityPackage) {
    record.final_project_fingerprint = evidence.final_fingerprint;
  }
  record.unity_editor_version = services.unity_editor_version;
  record.snapshot = snapshot;
  // Empties the caller's list, which is why `evidence` is not const; the jobs must not be read
  // after this.
  record.bridge_jobs = std::move(evidence.jobs);
  record.local_vpm = evidence.local_vpm;
  record.validation = evidence.validation;
  // Gives `kiv.material.succeeded`, `kiv.material.cancelled` or `kiv.material.failed`; the reason
  // for a failure is in the outcome, not in this code.
  record.result_code = std::string("kiv.material.") + std::string(to_string(outcome.status));
  return record;
}

}  // namespace detail_material_execution

// The snapshot divides the run. Before it, any end leaves the project's content as it was, with
// neither rollback nor record. After it, success, failure and cancel all go on to write a record
// under the chosen id. Read `rollback` together with `status`: a failed or cancelled run with
// `Restored` has the project back from the snapshot.
MaterialExecutionOutcome execute_material_plan(const MaterialExecutorServices& services,
                                               const MaterialExecutionRequest& request, const fs::path& source_path,
                                               const MaterialProjectRef& project, const fs::path& artefact_store,
                                               const std::atomic<bool>& cancel) {
  using namespace detail_material_execution;
  const auto& plan = request.plan;
  MaterialExecutionOutcome outcome;
  outcome.plan_id = plan.plan_id;
  outcome.correlation_id = request.correlation_id;
  // For the ends before the first change only: it neither restores nor records anything.
  auto end_failed = [&](MaterialStepFailure failure) {
    outcome.status = failure.status;
    outcome.failure_detail = std::move(failure.detail);
    return outcome;
  };

  // Comes before the source check, so a plan that already succeeded is answered from its record
  // even if the source has changed or gone since.
  auto chosen = choose_record_slot(services, request, project);
  if (!chosen) return end_failed(std::move(chosen.error()));
  const RecordSlot slot = std::move(chosen).value();
  if (slot.replayed) {
    outcome.replayed = true;
    outcome.build_record_id = slot.record_id;
    return outcome;
  }

  // Commands and records mark an attempt differently: the second attempt of plan `p` sends
  // commands such as p-r2-inspect and writes material-p-attempt2.
  const std::string attempt_suffix = slot.attempt == 1 ? "" : "-r" + std::to_string(slot.attempt);
  const std::string snapshot_id = slot.record_id + "-recovery";
  const std::string started_at = services.clock->format_now_rfc3339_millis();

  if (is_cancelled(cancel)) return end_failed(MaterialStepFailure::cancelled());
  // Compares the source with what the plan recorded before the snapshot is taken.
  // `materialize_package` hashes each package again right before unpacking it, since a file can
  // still change in between.
  if (auto drift = check_material_source_drift(common::path_to_utf8_lossy(source_path), plan.source,
                                               request.correlation_id);
      !drift) {
    return end_failed(MaterialStepFailure::failed(drift.error().code));
  }
  outcome.completed_steps.push_back(MaterialIntakeStepKind::VerifySource);
  if (is_cancelled(cancel)) return end_failed(MaterialStepFailure::cancelled());

  const project_manager::ManagedProject managed{project.project_id, project.folder};
  // Has to stay after the checks that can refuse the run and before the first change, as it is
  // what the rollback goes back to. The risk choice decides which parts of the project it covers.
  auto snapshot = project_manager::create_project_snapshot(managed, snapshot_id,
                                                           material_recovery_snapshot_scopes(request.risk_choice));
  if (!snapshot) return end_failed(fail(kSnapshotFailed, snapshot.error().to_string()));
  outcome.completed_steps.push_back(MaterialIntakeStepKind::CreateSnapshot);

  ChangeEvidence evidence;
  evidence.current_fingerprint = plan.project_fingerprint;
  // Starts out with no restore attempted; `restore_succeeded` gets its value only in the branch
  // that tries one.
  orchestrator::BuildSnapshotEvidenceV01 snapshot_evidence{snapshot_id, true, false, std::nullopt};
  if (auto changed = apply_material_changes(services, request, source_path, project, artefact_store, cancel,
                                            attempt_suffix, evidence, outcome);
      !changed) {
    // Failures and cancels both end up here, even when the failing step had not changed anything
    // yet.
    snapshot_evidence.restore_attempted = true;
    if (auto restored = project_manager::restore_project_snapshot(managed, *snapshot); restored) {
      snapshot_evidence.restore_succeeded = true;
      outcome.rollback = MaterialRollback::Restored;
      // After a good restore the outcome keeps the status and detail of the step that failed, so a
      // cancel still ends as cancelled.
      outcome.status = changed.error().status;
      outcome.failure_detail = std::move(changed.error().detail);
    } else {
      snapshot_evidence.restore_succeeded = false;
      outcome.rollback = MaterialRollback::Failed;
      // A failed restore outweighs the first cause: even a cancel ends as Failed, and the detail
      // tells of the restore, since the project may be left half changed.
      outcome.status = MaterialOutcomeStatus::Failed;
      outcome.failure_detail = with_detail(kRollbackFailed, "restore failed: " + restored.error().to_string());
    }
  }

  // Built after the rollback, so that status, result code and snapshot evidence are final.
  const orchestrator::BuildRecordV01 record =
      material_build_record(services, request, project, slot, started_at, outcome, snapshot_evidence, evidence);
  // A record that cannot be written turns even a success into Failed and leaves `build_record_id`
  // unset. The project is not touched again at this point, and `rollback` keeps what was decided
  // above.
  if (auto written = orchestrator::write_build_record(services.records_folder, record); !written) {
    outcome.status = MaterialOutcomeStatus::Failed;
    outcome.failure_detail = with_detail(kRecordFailed, written.error().message);
    return outcome;
  }
  outcome.completed_steps.push_back(MaterialIntakeStepKind::WriteBuildRecord);
  outcome.build_record_id = slot.record_id;
  return outcome;
}

}  // namespace kiv::unity_bridge
