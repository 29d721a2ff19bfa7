/*
 * Implements the line engine's work-project operations on top of the shared production adapter.
 * Most methods translate their arguments and forward to a free function of this folder, while the
 * Unity work goes through run_work_command, which sends one bridge operation and turns its receipt
 * into an inspection. Several operations that read or change the project's files directly first
 * ask the lock probe whether an Editor holds the project. Both assembly methods first confirm that
 * the prepared packages still match their recorded digests. The host itself keeps no state besides
 * the adapter pointer.
 */
#include "provider-host/yox_production_adapter/production_work_project_host.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "orchestrator/editor_targets/editor_targets.hpp"
#include "orchestrator/time/time_ordered_uuid.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "project-manager/projects/managed_folders.hpp"
#include "project-manager/projects/snapshots.hpp"
#include "project-manager/projects/tree_fingerprint.hpp"
#include "provider-host/yox_production_adapter/editor_exchanges.hpp"
#include "provider-host/yox_production_adapter/editor_process.hpp"
#include "provider-host/yox_production_adapter/known_package_install.hpp"
#include "provider-host/yox_production_adapter/local_package_inputs.hpp"
#include "provider-host/yox_production_adapter/material_import.hpp"
#include "provider-host/yox_production_adapter/package_cache.hpp"
#include "provider-host/yox_production_adapter/recipe_material_supply.hpp"
#include "provider-host/yox_production_adapter/work_project_preparation.hpp"
#include "unity-bridge/material_exec/file_digest.hpp"

namespace kiv::provider_host {

namespace fs = std::filesystem;
using orchestrator::AppErrorV1;
using orchestrator::BridgeOperation;
using orchestrator::new_yox_production_error;
using orchestrator::WorkProjectInspection;

namespace detail_production_work_project_host {

// Snapshots and both fingerprints use this one list, so they cover the same folders. Changing it
// changes what a snapshot contains and what a fingerprint is computed over, which affects values
// stored earlier.
const std::vector<std::string>& project_scopes() {
  static const std::vector<std::string> scopes{"Assets", "Packages", "ProjectSettings"};
  return scopes;
}

AppErrorV1 project_open_error() {
  return new_yox_production_error("project_open",
                                  "Close this project's Unity Editor, then reinspect before production.");
}

// Makes no check for an open Editor; a caller that needs one must do it first, as
// protect_work_project does.
Result<std::string, AppErrorV1> take_snapshot(const orchestrator::ProductionRun& line) {
  // The prefix marks the snapshot as one of production's, and the time-ordered part gives each
  // snapshot its own id.
  std::string id = std::string(kSnapshotIdPrefix) + orchestrator::make_time_ordered_uuid_text();
  const project_manager::ManagedProject project{line.run_id, common::path_from_utf8(line.project_root)};
  auto created = project_manager::create_project_snapshot(project, id, project_scopes());
  if (!created) return Err(new_yox_production_error("snapshot_failed", created.error().to_string()));
  return id;
}

// Lists the inputs anew on every call, so a lookup by source id reflects what the adapter reports
// now rather than at preparation.
Result<std::map<std::string, orchestrator::ProductionSource>, AppErrorV1> index_inputs(
    YoxProductionAdapter& adapter) {
  auto inputs = adapter.list_local_package_inputs();
  if (!inputs) return Err(std::move(inputs.error()));
  return index_sources_by_id(std::move(*inputs));
}

// For example, "2022.3.22f1c1" answers true and "2022.3.22f1" false. The editor listing uses this
// to put such versions last.
bool ends_with_c1(std::string_view version) { return version.ends_with("c1"); }

}  // namespace detail_production_work_project_host

// Takes the receipt by value and moves its parts out, so callers hand over a receipt they no
// longer need. The receipt's evidence becomes the inspection's result.
WorkProjectInspection inspection_of_receipt(ProductionBridgeReceipt receipt) {
  WorkProjectInspection inspection;
  inspection.prefabs = std::move(receipt.prefabs);
  inspection.project_fingerprint = std::move(receipt.project_fingerprint);
  inspection.editor_version = std::move(receipt.editor_version);
  inspection.result = std::move(receipt.evidence);
  return inspection;
}

// Compares each prepared source with the package that its input yields now and stops at the first
// difference. The cost grows with package size, since every package is read in full and embedded
// ones are extracted again.
Result<void, AppErrorV1> check_prepared_sources_unchanged(YoxProductionAdapter& adapter,
                                                         const std::vector<orchestrator::PreparedSource>& sources) {
  // A line without sources succeeds here without listing the inputs, so a missing library does not
  // fail it.
  if (sources.empty()) return {};
  auto inputs = detail_production_work_project_host::index_inputs(adapter);
  if (!inputs) return Err(std::move(inputs.error()));
  for (const orchestrator::PreparedSource& source : sources) {
    auto found = inputs->find(source.source_id);
    if (found == inputs->end()) {
      return Err(new_yox_production_error("source_missing", "Selected local input is no longer present."));
    }
    // For a ZIP input the digest must be that of the package inside, not of the archive, so the
    // member is extracted before hashing. Repacking the archive around an identical package
    // therefore does not count as drift.
    auto package = cache_embedded_unity_package(adapter.data_folder(), found->second);
    if (!package) return Err(std::move(package.error()));
    auto digest = unity_bridge::sha256_file_hex(package->path);
    if (!digest) return Err(new_yox_production_error("source_unreadable", digest.error().to_string()));
    // Prepared sources record bare hex, while this digest may carry the "sha256:" prefix. Dropping
    // its 7 characters turns "sha256:ab12" into "ab12"; without that, every prefixed digest would
    // be reported as drift. The view points into the digest above, which outlives the comparison.
    std::string_view bare = *digest;
    if (bare.starts_with("sha256:")) bare.remove_prefix(7);
    if (bare != source.sha256) {
      return Err(new_yox_production_error(
          "source_drift", fmt::format("{} changed after preparation. Prepare the inputs again.", source.item_name)));
    }
  }
  return {};
}

ProductionWorkProjectHost::ProductionWorkProjectHost(std::shared_ptr<YoxProductionAdapter> adapter)
    : adapter_(std::move(adapter)) {
  // The methods dereference the adapter without testing it, so a null pointer has to be stopped
  // here.
  if (!adapter_) fatal("work-project host created without its adapter");
}

template <class T>
using HostR = orchestrator::HostResult<T>;

// Answers for the moment of the call only and holds no lock on the project, so callers check right
// before they touch the files.
HostR<void> ProductionWorkProjectHost::refuse_while_held(const std::string& project_root) {
  if (is_project_held_by_unity(project_root)) return Err(detail_production_work_project_host::project_open_error());
  return {};
}

// The common path of the bridge operations: the options carry the operation's own arguments, and
// the step is handed through to the command. Callers set only the option fields that belong to
// their operation and leave the rest at their defaults.
HostR<WorkProjectInspection> ProductionWorkProjectHost::run_work_command(
    const Run& line, BridgeOperation operation, const std::optional<orchestrator::AssemblySelection>& selection,
    const ProductionBridgeOptions& options, Step& step) {
  auto receipt = run_production_bridge_command(*adapter_, line, operation, selection, options, step);
  if (!receipt) return Err(std::move(receipt.error()));
  return inspection_of_receipt(std::move(*receipt));
}

HostR<std::map<std::string, orchestrator::ProductionSource>> ProductionWorkProjectHost::inputs_by_source_id() {
  return detail_production_work_project_host::index_inputs(*adapter_);
}

// 0
HostR<std::vector<orchestrator::ProductionSource>> ProductionWorkProjectHost::list_local_package_inputs() {
  return adapter_->list_local_package_inputs();
}

// 1
HostR<orchestrator::TextMap> ProductionWorkProjectHost::supply_recipe_materials(
    const std::vector<orchestrator::RecipeMaterial>& materials) {
  return provider_host::supply_recipe_materials(*adapter_, materials);
}

// 2
HostR<std::vector<orchestrator::RecipeMaterialResolution>> ProductionWorkProjectHost::plan_recipe_materials(
    const orchestrator::ProductionRecipe& recipe, const orchestrator::TextMap& choices) {
  return provider_host::plan_recipe_materials(*adapter_, recipe, choices);
}

// 3
HostR<std::optional<std::string>> ProductionWorkProjectHost::read_catalog_product_availability(
    const std::string& product_number) {
  return provider_host::read_catalog_product_availability(*adapter_, product_number);
}

// 4
HostR<std::map<std::string, std::vector<std::string>>> ProductionWorkProjectHost::find_recipe_material_products(
    const std::vector<orchestrator::RecipeMaterial>& materials,
    const std::map<std::string, std::vector<std::string>>& source_ids) {
  return provider_host::find_recipe_material_products(*adapter_, materials, source_ids);
}

// 5
HostR<std::vector<orchestrator::ProductionEditor>> ProductionWorkProjectHost::list_production_editors() {
  const ProductionAdapterServices& services = adapter_->services();
  std::vector<fs::path> candidates;
  // The Editor named at start-up goes first, so when the same installation is also found under a
  // root, the entry from this candidate is the one kept.
  if (services.editor_override) candidates.push_back(*services.editor_override);
  std::vector<fs::path> roots = services.editors_roots;
  // The default root is used only when no roots are configured; it is not added to a configured
  // list.
  if (roots.empty()) roots.emplace_back(kDefaultUnityEditorsRoot);
  for (const fs::path& root : roots) {
    auto installs = orchestrator::list_unity_editors(root);
    if (!installs) continue;  // a root that cannot be listed adds nothing
    for (const auto& install : *installs) candidates.push_back(install.path / "Editor" / "Unity.exe");
  }
  std::vector<orchestrator::ProductionEditor> editors;
  for (const fs::path& candidate : candidates) {
    auto editor = resolve_cached_production_editor(adapter_->editors(), candidate, *services.editor_verifier);
    // A candidate that does not resolve to a verified Editor is left out without an error, so one
    // broken installation does not hide the others. The result can be an empty list.
    if (!editor) continue;
    // Duplicates are recognised by the path of the resolved Editor, not of the candidate, so two
    // candidates that resolve to the same path give one entry.
    const bool seen = std::any_of(editors.begin(), editors.end(),
                                  [&](const orchestrator::ProductionEditor& e) { return e.path == editor->path; });
    if (!seen) editors.push_back(std::move(*editor));
  }
  // Versions ending in "c1" go after all others, and paths decide within each group. An Editor at
  // "A" with version "2022.3.22f1c1" thus follows one at "B" with "2022.3.22f1", although "A"
  // sorts first. Consumers that take the first entry depend on this order.
  std::stable_sort(editors.begin(), editors.end(),
                   [](const orchestrator::ProductionEditor& a, const orchestrator::ProductionEditor& b) {
                     const bool a_c1 = detail_production_work_project_host::ends_with_c1(a.version);
                     const bool b_c1 = detail_production_work_project_host::ends_with_c1(b.version);
                     if (a_c1 != b_c1) return !a_c1;
                     return a.path < b.path;
                   });
  return editors;
}

// 6
HostR<orchestrator::ProductionEditor> ProductionWorkProjectHost::require_verified_production_editor(
    const std::string& editor_path) {
  return provider_host::require_verified_production_editor(*adapter_->services().editor_verifier, editor_path);
}

// 7
HostR<void> ProductionWorkProjectHost::prepare_work_project(const Run& line, orchestrator::TaskContext& task) {
  return provider_host::prepare_work_project(*adapter_, line, task);
}

// 8
HostR<std::vector<orchestrator::PreparedSource>> ProductionWorkProjectHost::import_selected_materials(
    const Run& line, orchestrator::TaskContext& task) {
  // The inputs are indexed before the import starts, so a failed listing leaves the work project
  // untouched.
  auto inputs = inputs_by_source_id();
  if (!inputs) return Err(std::move(inputs.error()));
  // Uses the choices recorded in the line and passes no previous sources, which marks this as the
  // first import: there are no earlier materials to remove.
  return import_materials_into_work_project(*adapter_, line, line.choices, *inputs, std::nullopt,
                                            material_import_task_of(task));
}

// 9
HostR<std::vector<orchestrator::PreparedSource>> ProductionWorkProjectHost::import_material_changes(
    const Run& line, const std::vector<orchestrator::SourceChoice>& choices, orchestrator::TaskContext& task) {
  auto inputs = inputs_by_source_id();
  if (!inputs) return Err(std::move(inputs.error()));
  // The new choices come from the argument, while the line still holds the old sources; those tell
  // the import which files to remove. The line must therefore not be updated with the new sources
  // before this call.
  return import_materials_into_work_project(*adapter_, line, choices, *inputs, line.sources,
                                            material_import_task_of(task));
}

// 10
HostR<void> ProductionWorkProjectHost::clear_reserved_asset_folder(const Run& line) {
  // The check comes before the deletion, because removing assets under a running Editor would
  // change files it has open.
  if (auto refused = refuse_while_held(line.project_root); !refused) return refused;
  auto cleared = provider_host::clear_reserved_asset_folder(common::path_from_utf8(line.project_root));
  if (!cleared) return Err(orchestrator::yox_production_error_from_io_error("rebuild_failed", cleared.error()));
  return {};
}

// 11
HostR<WorkProjectInspection> ProductionWorkProjectHost::inspect_work_project(const Run& line, Step& step) {
  const fs::path scene = common::path_from_utf8(line.project_root) / kWorkSceneAsset;
  // The scene's presence selects the operation: an existing work scene is inspected, otherwise the
  // project is prepared first. An entry whose information cannot be read counts as absent and also
  // leads to preparation.
  const bool scene_exists = static_cast<bool>(common::link_info(scene));
  return run_work_command(line, scene_exists ? BridgeOperation::YoxInspect : BridgeOperation::YoxPrepare,
                          std::nullopt, {}, step);
}

// 12
HostR<WorkProjectInspection> ProductionWorkProjectHost::assemble_avatar(const Run& line,
                                                                        const orchestrator::AssemblySelection& selection,
                                                                        const Fits& fits, Step& step) {
  // The check runs before the bridge command, so changed or missing inputs stop the assembly
  // before Unity is asked to do anything.
  if (auto unchanged = check_prepared_sources_unchanged(*adapter_, line.sources); !unchanged) {
    return Err(std::move(unchanged.error()));
  }
  ProductionBridgeOptions options;
  options.fits = fits;
  return run_work_command(line, BridgeOperation::YoxAssemble, selection, options, step);
}

// 13
HostR<WorkProjectInspection> ProductionWorkProjectHost::assemble_avatar_onto_base(
    const Run& line, const orchestrator::AssemblySelection& selection, const orchestrator::RecipeApplyTarget& base,
    const Fits& fits, Step& step) {
  // The same drift check as for a plain assembly; starting from a base does not exempt the line's
  // own sources from it.
  if (auto unchanged = check_prepared_sources_unchanged(*adapter_, line.sources); !unchanged) {
    return Err(std::move(unchanged.error()));
  }
  ProductionBridgeOptions options;
  options.fits = fits;
  // The apply target is the only difference from assemble_avatar: the bridge operation is the
  // same, and this option tells it to work onto the given base.
  options.apply_target = base;
  return run_work_command(line, BridgeOperation::YoxAssemble, selection, options, step);
}

// 14
HostR<std::string> ProductionWorkProjectHost::fingerprint_work_project(const std::string& project_root,
                                                                       orchestrator::FingerprintOptions options) {
  // Skipping the guard drops only the open-Editor check. A caller that does so accepts that the
  // Editor may change files while they are being read.
  if (!options.skip_project_open_guard) {
    if (auto refused = refuse_while_held(project_root); !refused) return Err(std::move(refused.error()));
  }
  auto fingerprint = project_manager::compute_project_tree_fingerprint_cached(
      common::path_from_utf8(project_root), detail_production_work_project_host::project_scopes());
  if (!fingerprint) return Err(new_yox_production_error("project_unreadable", fingerprint.error().to_string()));
  // The result has two layers: an error means the tree could not be read, and an empty value means
  // there is no project. They get different codes so that a caller can tell a missing project from
  // an unreadable one.
  if (!*fingerprint) return Err(new_yox_production_error("project_missing", "Work project is missing."));
  return std::move(**fingerprint);
}

// 15
HostR<std::string> ProductionWorkProjectHost::fingerprint_work_project_v1(const std::string& project_root) {
  // There is no option to skip the guard here, unlike in fingerprint_work_project. The value also
  // comes from a different hash function, so compare it only with values made by this method.
  if (auto refused = refuse_while_held(project_root); !refused) return Err(std::move(refused.error()));
  auto fingerprint =
      project_manager::hash_project_tree_v1(common::path_from_utf8(project_root), detail_production_work_project_host::project_scopes());
  if (!fingerprint) return Err(new_yox_production_error("project_unreadable", fingerprint.error().to_string()));
  if (!*fingerprint) return Err(new_yox_production_error("project_missing", "Work project is missing."));
  return std::move(**fingerprint);
}

// 16
HostR<WorkProjectInspection> ProductionWorkProjectHost::apply_sdk_fixes(const Run& line,
                                                                        const std::vector<std::string>& fixes,
                                                                        Step& step) {
  // The fixes travel in the options and no assembly selection is passed, as this operation works
  // on the project as it already stands.
  ProductionBridgeOptions options;
  options.sdk_fixes = fixes;
  return run_work_command(line, BridgeOperation::YoxSdkFix, std::nullopt, options, step);
}

// 17
HostR<WorkProjectInspection> ProductionWorkProjectHost::remove_outfit(const Run& line,
                                                                      const orchestrator::OutfitRemoval& removal,
                                                                      Step& step) {
  ProductionBridgeOptions options;
  // Only the removal is set; the receipt that comes back is checked and converted on the same path
  // as that of an assembly.
  options.outfit_removal = removal;
  return run_work_command(line, BridgeOperation::YoxOutfitRemove, std::nullopt, options, step);
}

// 18
HostR<std::string> ProductionWorkProjectHost::protect_work_project(const Run& line) {
  // An open Editor could write files while the copy is being made and leave a snapshot that mixes
  // two states, so the project must be closed first.
  if (auto refused = refuse_while_held(line.project_root); !refused) return Err(std::move(refused.error()));
  return detail_production_work_project_host::take_snapshot(line);
}

// 19
HostR<WorkProjectInspection> ProductionWorkProjectHost::apply_texture_import_settings(
    const Run& line, const std::vector<orchestrator::TextureImportChange>& changes, Step& step) {
  ProductionBridgeOptions options;
  // The whole list goes out in one command, so the changes share one receipt and one inspection.
  options.texture_changes = changes;
  return run_work_command(line, BridgeOperation::YoxTextureImport, std::nullopt, options, step);
}

// 20
HostR<WorkProjectInspection> ProductionWorkProjectHost::apply_face_tracking_patch(
    const Run& line, const orchestrator::FaceTrackingPatch& patch, Step& step) {
  ProductionBridgeOptions options;
  options.face_tracking_patch = patch;
  return run_work_command(line, BridgeOperation::YoxFtPatch, std::nullopt, options, step);
}

// 21
HostR<WorkProjectInspection> ProductionWorkProjectHost::apply_avatar_optimizer_setting(const Run& line, bool enabled,
                                                                                       Step& step) {
  // Does not use run_work_command, because the setting has its own function that produces the
  // receipt; only the conversion into an inspection is shared.
  auto receipt = set_avatar_optimizer(*adapter_, line, enabled, step);
  if (!receipt) return Err(std::move(receipt.error()));
  return inspection_of_receipt(std::move(*receipt));
}

// 22
HostR<void> ProductionWorkProjectHost::restore_work_project_snapshot(const Run& line, const std::string& snapshot_id) {
  // Restoring replaces project files, so the open-Editor check has to come before anything else.
  if (auto refused = refuse_while_held(line.project_root); !refused) return refused;
  // The id becomes a folder name below, so it is validated before the path is built; text that is
  // not a plain identifier ends here with restore_failed.
  if (!project_manager::validate_identifier_text(snapshot_id)) {
    return Err(new_yox_production_error("restore_failed", "invalid identifier"));
  }
  const fs::path root = common::path_from_utf8(line.project_root);
  // The project is named by the line's run id, as when the snapshot was taken, so both sides
  // describe the same managed project.
  const project_manager::ManagedProject project{line.run_id, root};
  // A snapshot with id "abc" is looked up at ".kiv/snapshots/abc" under the work project's own
  // root, so it is found only while that folder is kept.
  auto restored =
      project_manager::restore_project_snapshot(project, snapshot_id, root / ".kiv" / "snapshots" / snapshot_id);
  if (!restored) return Err(new_yox_production_error("restore_failed", restored.error().to_string()));
  return {};
}

// 23
HostR<std::optional<std::string>> ProductionWorkProjectHost::hash_local_input_package(const std::string& source_id) {
  return provider_host::hash_local_input_package(*adapter_, source_id);
}

// 24
std::vector<std::string> ProductionWorkProjectHost::prune_work_project_snapshots_except(
    const Run& line, const std::vector<std::string>& keep) {
  // Everything the line still needs must be in the keep list, since a pruned snapshot can no
  // longer be restored. No error is returned, only the function's list of texts.
  return project_manager::prune_work_project_snapshots(common::path_from_utf8(line.project_root), keep);
}

// 25
HostR<json::Value> ProductionWorkProjectHost::open_work_project_for_sdk(const Run& line,
                                                                       orchestrator::TaskContext& task) {
  // The Editor exchanges take the task's hooks through exchange_task_of rather than a bridge step,
  // which is why this method and the other exchanges receive the task itself.
  return provider_host::open_work_project_for_sdk(*adapter_, line, exchange_task_of(task));
}

// 26
HostR<WorkProjectInspection> ProductionWorkProjectHost::bake_turntable(const Run& line, Step& step) {
  return run_work_command(line, BridgeOperation::YoxTurntable, std::nullopt, {}, step);
}

// 27
HostR<orchestrator::UploadOutcome> ProductionWorkProjectHost::run_upload_exchange(
    const Run& line, const orchestrator::UploadInput& input, orchestrator::TaskContext& task,
    const orchestrator::SdkTaskProgressCallback& progress) {
  return provider_host::run_upload_exchange(*adapter_, line, input, exchange_task_of(task), progress);
}

// 28
HostR<orchestrator::LocalTestOutcome> ProductionWorkProjectHost::run_local_test_exchange(
    const Run& line, const std::string& test_id, orchestrator::TaskContext& task,
    const orchestrator::SdkTaskProgressCallback& progress) {
  return provider_host::run_local_test_exchange(*adapter_, line, test_id, exchange_task_of(task), progress);
}

// 29
HostR<std::string> ProductionWorkProjectHost::snapshot_work_project(const Run& line) {
  // Takes the same snapshot as protect_work_project but without asking the lock probe, so an open
  // Editor does not refuse it. Use protect_work_project where the project has to be closed.
  return detail_production_work_project_host::take_snapshot(line);
}

// 30
HostR<orchestrator::EditorCloseResult> ProductionWorkProjectHost::run_editor_close_exchange(
    const Run& line, orchestrator::TaskContext& task) {
  return provider_host::run_editor_close_exchange(*adapter_, line, exchange_task_of(task));
}

// 31
bool ProductionWorkProjectHost::is_project_held_by_unity(const std::string& project_root) {
  // The single place where this host asks the lock probe; refuse_while_held builds on it, so both
  // give the same answer for a project.
  return is_work_project_open_in_editor(*adapter_->services().lock_probe, common::path_from_utf8(project_root));
}

KnownEditorsSource production_editors_source(std::shared_ptr<orchestrator::WorkProjectHost> host) {
  // The returned function owns a share of the host and keeps it alive for as long as the function
  // exists. The Editors are listed again on each call, so a later call can see installations added
  // in between.
  return [host = std::move(host)]() -> Result<std::vector<KnownEditor>, std::string> {
    auto editors = host->list_production_editors();
    // The consumer's error type is plain text, so only the message key of the production error is
    // passed on; its code and parameters are dropped.
    if (!editors) return Err(editors.error().message_key);
    std::vector<KnownEditor> known;
    for (auto& editor : *editors) known.push_back({std::move(editor.path), std::move(editor.version)});
    return known;
  };
}

}  // namespace kiv::provider_host
