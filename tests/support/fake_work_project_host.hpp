// A scriptable work-project host for the tests of the production engine and
// its jobs. Every operation records its slot name, then answers the next
// result queued for it (a value or an error) or, with nothing queued, a
// plain default: an empty list, the verified editor of the path, an
// inspection of no prefabs with the current fingerprint. Unity operations
// first ask the step context whether the task must stop (answering its
// cancelled error) and, when `report_progress` is set, report one progress.
// Work projects are real folders: `make_project` writes a minimal Unity
// project, and the snapshot operations copy "Assets", "Packages" and
// "ProjectSettings" to and from ".kiv/snapshots/<id>". Safe to call from
// several threads.
#pragma once

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orchestrator/yox_production/work_project_host.hpp"

namespace kiv::test {

// Answers queued for one operation, oldest first.
template <class T>
class HostScript {
 public:
  // Results wait in the order they were pushed, and each one is handed out once: pushing A and
  // then B makes the first call answer A, the second B and the third the operation's default.
  void push(orchestrator::HostResult<T> result) { queue_.push_back(std::move(result)); }
  // Wraps the error in a failed result and puts it in the same queue as the values, so a test can
  // script a success followed by a failure, or the reverse, by the order of its pushes.
  void push_error(orchestrator::AppErrorV1 error) { queue_.push_back(::kiv::Err(std::move(error))); }
  bool empty() const { return queue_.empty(); }

  // The fallback is called only when the queue is empty, so its side effects (creating a project,
  // copying a snapshot back, counting up an id) do not happen for a scripted answer.
  template <class Fallback>
  orchestrator::HostResult<T> next(Fallback&& fallback) {
    if (queue_.empty()) return fallback();
    // The result is moved out before the pop, because pop_front destroys the front element.
    orchestrator::HostResult<T> result = std::move(queue_.front());
    queue_.pop_front();
    return result;
  }

 private:
  std::deque<orchestrator::HostResult<T>> queue_;
};

// Operations reach their answer by one of three ways: `answer` for plain ones, `unity` for those
// that take a step context and return an inspection, and a body of their own where a check or a
// folder change must come between recording the call and answering. One non-recursive mutex guards
// the scripts and the call list, so test callbacks are run with it released.
class FakeWorkProjectHost final : public orchestrator::WorkProjectHost {
 public:
  using Inspection = orchestrator::WorkProjectInspection;
  template <class T>
  using R = orchestrator::HostResult<T>;

  // --- scripts (fill before the code under test runs, or under `lock()`) ---
  HostScript<std::vector<orchestrator::ProductionSource>> local_inputs;
  HostScript<orchestrator::TextMap> supplied_materials;
  HostScript<std::vector<orchestrator::RecipeMaterialResolution>> planned_materials;
  // The queued value is itself optional: a result holding nullopt is a successful answer without a
  // value, which differs from a queued error.
  HostScript<std::optional<std::string>> product_availability;
  HostScript<std::map<std::string, std::vector<std::string>>> material_products;
  HostScript<std::vector<orchestrator::ProductionEditor>> editors;
  HostScript<orchestrator::ProductionEditor> verified_editor;
  // A queued success makes `prepare_work_project` report success without writing a project; the
  // test must then create any files it needs itself.
  HostScript<void> prepared;
  // Shared by `import_selected_materials` and `import_material_changes`: whichever is called first
  // takes the first answer.
  HostScript<std::vector<orchestrator::PreparedSource>> imported;
  HostScript<void> cleared;
  // Because the operations share this queue, answers must be pushed in the order the code under
  // test makes its calls. A call stopped by cancellation takes nothing, so its answer goes to the
  // next Unity operation.
  HostScript<Inspection> inspections;  // every Unity operation that answers an inspection
  HostScript<std::string> fingerprints;
  HostScript<std::string> fingerprints_v1;
  // A queued id replaces only the name: the project is still copied into a folder of that name. A
  // queued error ends the operation before a folder is made.
  HostScript<std::string> snapshots;  // ids of protect/snapshot; default "snap-<n>"
  // A queued result replaces the whole restore, so even a queued success leaves the project's
  // files as they were.
  HostScript<void> restores;
  HostScript<std::optional<std::string>> package_hashes;
  HostScript<json::Value> sdk_opens;
  HostScript<orchestrator::UploadOutcome> uploads;
  HostScript<orchestrator::LocalTestOutcome> local_tests;
  HostScript<orchestrator::EditorCloseResult> closes;

  // --- plain settings ---
  std::string default_fingerprint = "kiv-project-tree-v2:fake";
  // Matched as exact strings against the root the caller passes, without path normalisation:
  // holding "/work/a" does not hold "/work/a/".
  std::set<std::string> held_projects;  // roots a running Editor holds
  bool report_progress = false;
  // The upload and local-test exchanges hand each of these reports to the
  // caller's callback (outside the fake's lock), then run
  // `during_sdk_exchange` (for example to cancel the task), then answer.
  std::vector<orchestrator::SdkTaskProgress> sdk_progress;
  std::function<void()> during_sdk_exchange;
  // Stays empty until the first upload exchange, and later holds the input of the latest one, even
  // when that exchange was scripted to fail.
  std::optional<orchestrator::UploadInput> last_upload_input;
  std::optional<std::string> last_test_id;
  // The garment fits the last assembly was asked to apply.
  std::vector<orchestrator::GarmentFitRequest> last_garment_fits;
  // Called by every Unity operation after its cancellation check, with the
  // operation's slot name (outside the fake's lock): a cancellation requested
  // here comes "just after the run returned".
  std::function<void(const std::string&)> during_unity;

  // Hands out the mutex itself. Release it before calling `calls()` or an operation from the same
  // thread, since both lock it again and std::mutex is not recursive.
  std::mutex& lock() { return mutex_; }
  // Returns a copy taken under the lock, so a test can go through it while other threads are still
  // adding calls.
  std::vector<std::string> calls() {
    std::lock_guard guard(mutex_);
    return calls_;
  }

  // A minimal Unity project at `root`.
  static void make_project(const std::filesystem::path& root) {
    std::filesystem::create_directories(root / "Assets");
    std::filesystem::create_directories(root / "Packages");
    std::filesystem::create_directories(root / "ProjectSettings");
    // The same version is reported by the default verified editor and the default inspection, so
    // an unscripted run sees one consistent Unity version.
    write_file(root / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    write_file(root / "Packages" / "manifest.json", "{\"dependencies\":{}}");
  }
  // Creates missing parent folders and replaces an existing file. Binary mode keeps "\n" as a
  // single byte on Windows too.
  static void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // A failed open or write also shows here, as the stream then stays in a failed state. Aborting
    // stops the test binary at the broken fixture instead of letting a later assertion fail for an
    // unclear reason.
    if (!file.flush()) std::abort();
  }

  // --- the 32 operations ---
  R<std::vector<orchestrator::ProductionSource>> list_local_package_inputs() override {
    return answer("list_local_package_inputs", local_inputs, [] { return empty<orchestrator::ProductionSource>(); });
  }
  R<orchestrator::TextMap> supply_recipe_materials(const std::vector<orchestrator::RecipeMaterial>&) override {
    return answer("supply_recipe_materials", supplied_materials,
                  [] { return R<orchestrator::TextMap>(orchestrator::TextMap{}); });
  }
  R<std::vector<orchestrator::RecipeMaterialResolution>> plan_recipe_materials(const orchestrator::ProductionRecipe&,
                                                                               const orchestrator::TextMap&) override {
    return answer("plan_recipe_materials", planned_materials,
                  [] { return empty<orchestrator::RecipeMaterialResolution>(); });
  }
  R<std::optional<std::string>> read_catalog_product_availability(const std::string&) override {
    return answer("read_catalog_product_availability", product_availability,
                  [] { return R<std::optional<std::string>>(std::optional<std::string>()); });
  }
  R<std::map<std::string, std::vector<std::string>>> find_recipe_material_products(
      const std::vector<orchestrator::RecipeMaterial>&, const std::map<std::string, std::vector<std::string>>&) override {
    using Map = std::map<std::string, std::vector<std::string>>;
    return answer("find_recipe_material_products", material_products, [] { return R<Map>(Map{}); });
  }
  R<std::vector<orchestrator::ProductionEditor>> list_production_editors() override {
    return answer("list_production_editors", editors, [] { return empty<orchestrator::ProductionEditor>(); });
  }
  R<orchestrator::ProductionEditor> require_verified_production_editor(const std::string& editor_path) override {
    // Unscripted, any path is accepted and returned unchanged, whereas `list_production_editors`
    // lists none by default: a test that needs the two to agree must queue the list.
    return answer("require_verified_production_editor", verified_editor, [&] {
      return R<orchestrator::ProductionEditor>(orchestrator::ProductionEditor{editor_path, "2022.3.22f1"});
    });
  }
  R<void> prepare_work_project(const orchestrator::ProductionRun& line, orchestrator::TaskContext&) override {
    return answer("prepare_work_project", prepared, [&] {
      // Runs while `answer` holds the mutex, which works because `make_project` is static and
      // takes no lock.
      make_project(line.project_root);
      return R<void>(::kiv::ok);
    });
  }
  R<std::vector<orchestrator::PreparedSource>> import_selected_materials(const orchestrator::ProductionRun&,
                                                                         orchestrator::TaskContext&) override {
    return answer("import_selected_materials", imported, [] { return empty<orchestrator::PreparedSource>(); });
  }
  R<std::vector<orchestrator::PreparedSource>> import_material_changes(const orchestrator::ProductionRun&,
                                                                       const std::vector<orchestrator::SourceChoice>&,
                                                                       orchestrator::TaskContext&) override {
    return answer("import_material_changes", imported, [] { return empty<orchestrator::PreparedSource>(); });
  }
  R<void> clear_reserved_asset_folder(const orchestrator::ProductionRun&) override {
    return answer("clear_reserved_asset_folder", cleared, [] { return R<void>(::kiv::ok); });
  }
  R<Inspection> inspect_work_project(const orchestrator::ProductionRun&,
                                     orchestrator::ProductionStepContext& step) override {
    return unity("inspect_work_project", step);
  }
  R<Inspection> assemble_avatar(const orchestrator::ProductionRun&, const orchestrator::AssemblySelection&,
                                const std::vector<orchestrator::GarmentFitRequest>& fits,
                                orchestrator::ProductionStepContext& step) override {
    {
      // The inner block releases the mutex before `unity` locks it again. The fits are stored
      // before the cancellation check, so they are recorded even for a call that answers
      // cancelled.
      std::lock_guard guard(mutex_);
      last_garment_fits = fits;
    }
    return unity("assemble_avatar", step);
  }
  R<Inspection> assemble_avatar_onto_base(const orchestrator::ProductionRun&, const orchestrator::AssemblySelection&,
                                          const orchestrator::RecipeApplyTarget&,
                                          const std::vector<orchestrator::GarmentFitRequest>& fits,
                                          orchestrator::ProductionStepContext& step) override {
    {
      std::lock_guard guard(mutex_);
      last_garment_fits = fits;
    }
    return unity("assemble_avatar_onto_base", step);
  }
  R<std::string> fingerprint_work_project(const std::string& project_root,
                                          orchestrator::FingerprintOptions options) override {
    // Written out instead of using `answer`, because the open-project check must come between
    // recording the call and taking a scripted fingerprint. A refused call is still listed but
    // leaves the queue untouched for the retry.
    std::lock_guard guard(mutex_);
    calls_.emplace_back("fingerprint_work_project");
    // With the root in `held_projects`, a plain call answers the project_open error, while a call
    // with `skip_project_open_guard` set goes on to the fingerprint.
    if (!options.skip_project_open_guard && held_projects.count(project_root) != 0) {
      return ::kiv::Err(project_open_error());
    }
    // The default is the value that unscripted inspections carry too, so both agree until a test
    // queues something else in one of them.
    return fingerprints.next([&] { return R<std::string>(default_fingerprint); });
  }
  R<std::string> fingerprint_work_project_v1(const std::string&) override {
    // A fixed value of its own that does not follow `default_fingerprint`, so changing that
    // setting leaves this answer as it is.
    return answer("fingerprint_work_project_v1", fingerprints_v1,
                  [] { return R<std::string>("sha256:" + std::string(64, '0')); });
  }
  R<Inspection> apply_sdk_fixes(const orchestrator::ProductionRun&, const std::vector<std::string>&,
                                orchestrator::ProductionStepContext& step) override {
    return unity("apply_sdk_fixes", step);
  }
  R<Inspection> remove_outfit(const orchestrator::ProductionRun&, const orchestrator::OutfitRemoval&,
                              orchestrator::ProductionStepContext& step) override {
    return unity("remove_outfit", step);
  }
  R<std::string> protect_work_project(const orchestrator::ProductionRun& line) override {
    return take_snapshot("protect_work_project", line);
  }
  R<Inspection> apply_texture_import_settings(const orchestrator::ProductionRun&,
                                              const std::vector<orchestrator::TextureImportChange>&,
                                              orchestrator::ProductionStepContext& step) override {
    return unity("apply_texture_import_settings", step);
  }
  R<Inspection> apply_face_tracking_patch(const orchestrator::ProductionRun&, const orchestrator::FaceTrackingPatch&,
                                          orchestrator::ProductionStepContext& step) override {
    return unity("apply_face_tracking_patch", step);
  }
  R<Inspection> apply_avatar_optimizer_setting(const orchestrator::ProductionRun&, bool,
                                               orchestrator::ProductionStepContext& step) override {
    return unity("apply_avatar_optimizer_setting", step);
  }
  R<void> restore_work_project_snapshot(const orchestrator::ProductionRun& line,
                                        const std::string& snapshot_id) override {
    return answer("restore_work_project_snapshot", restores, [&]() -> R<void> {
      const std::filesystem::path root(line.project_root);
      const std::filesystem::path snapshot = root / ".kiv" / "snapshots" / snapshot_id;
      // Checked before anything is deleted, so an unknown id leaves the project intact.
      if (!std::filesystem::is_directory(snapshot)) {
        return ::kiv::Err(error("snapshot_missing", "This project has no retained restore point."));
      }
      for (const char* scope : kScopes) {
        // The live folder goes first, for two reasons: files added since the snapshot must
        // disappear, and `copy_tree` does not overwrite existing files. A scope that the snapshot
        // lacks ends up absent from the project as well.
        std::filesystem::remove_all(root / scope);
        copy_tree(snapshot / scope, root / scope);
      }
      return ::kiv::ok;
    });
  }
  R<std::optional<std::string>> hash_local_input_package(const std::string&) override {
    return answer("hash_local_input_package", package_hashes,
                  [] { return R<std::optional<std::string>>(std::optional<std::string>()); });
  }
  std::vector<std::string> prune_work_project_snapshots_except(const orchestrator::ProductionRun& line,
                                                               const std::vector<std::string>& keep) override {
    std::lock_guard guard(mutex_);
    calls_.emplace_back("prune_work_project_snapshots_except");
    std::vector<std::string> removed;
    const std::filesystem::path folder = std::filesystem::path(line.project_root) / ".kiv" / "snapshots";
    // With an error code the iterator does not throw when the snapshots folder does not exist: the
    // loop has no entries and the result is an empty list.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      // Names are compared whole. With "snap-1" and "snap-2" on disk and keep = {"snap-2"}, the
      // answer is {"removed snap-1"}.
      if (std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
      std::filesystem::remove_all(entry.path(), ec);
      removed.push_back("removed " + name);
    }
    return removed;
  }
  R<json::Value> open_work_project_for_sdk(const orchestrator::ProductionRun&, orchestrator::TaskContext&) override {
    return answer("open_work_project_for_sdk", sdk_opens, [] { return R<json::Value>(json::Value::object()); });
  }
  R<Inspection> bake_turntable(const orchestrator::ProductionRun&, orchestrator::ProductionStepContext& step) override {
    return unity("bake_turntable", step);
  }
  R<orchestrator::UploadOutcome> run_upload_exchange(const orchestrator::ProductionRun&,
                                                     const orchestrator::UploadInput& input, orchestrator::TaskContext&,
                                                     const orchestrator::SdkTaskProgressCallback& progress) override {
    {
      // Stored in a scope of its own, because `run_sdk_exchange` takes the mutex next. The
      // progress callback and the hook run after this, so the input is already in place for them.
      std::lock_guard guard(mutex_);
      last_upload_input = input;
    }
    // Runs before `answer` records the slot, so `calls()` does not yet show this exchange while
    // the callbacks run, and operations started from them are listed ahead of it.
    run_sdk_exchange(progress);
    return answer("run_upload_exchange", uploads, [] {
      orchestrator::UploadOutcome outcome;
      outcome.outcome = "succeeded";
      return R<orchestrator::UploadOutcome>(outcome);
    });
  }
  R<orchestrator::LocalTestOutcome> run_local_test_exchange(const orchestrator::ProductionRun&,
                                                            const std::string& test_id, orchestrator::TaskContext&,
                                                            const orchestrator::SdkTaskProgressCallback& progress) override {
    {
      std::lock_guard guard(mutex_);
      last_test_id = test_id;
    }
    // Same order as the upload: reports, then the hook, then the recorded call and its answer. A
    // scripted error therefore still comes after the progress reports.
    run_sdk_exchange(progress);
    return answer("run_local_test_exchange", local_tests, [] {
      orchestrator::LocalTestOutcome outcome;
      outcome.outcome = "succeeded";
      return R<orchestrator::LocalTestOutcome>(outcome);
    });
  }
  R<std::string> snapshot_work_project(const orchestrator::ProductionRun& line) override {
    return take_snapshot("snapshot_work_project", line);
  }
  R<orchestrator::EditorCloseResult> run_editor_close_exchange(const orchestrator::ProductionRun& line,
                                                               orchestrator::TaskContext&) override {
    // The default describes a complete, saved close and carries the caller's own run id, so it
    // matches the run it was asked for. It does not take the root out of `held_projects`; a test
    // that needs the project released must erase it there.
    return answer("run_editor_close_exchange", closes, [&] {
      orchestrator::EditorCloseResult result;
      result.schema_version = "0.1";
      result.run_id = line.run_id;
      result.close_id = "close-1";
      result.outcome = "saved";
      result.scenes_saved = true;
      result.assets_saved = true;
      result.editor_closed = true;
      return R<orchestrator::EditorCloseResult>(result);
    });
  }
  // Reads the same set as the guard in `fingerprint_work_project`, so the two agree about an open
  // project.
  bool is_project_held_by_unity(const std::string& project_root) override {
    std::lock_guard guard(mutex_);
    calls_.emplace_back("is_project_held_by_unity");
    return held_projects.count(project_root) != 0;
  }

  // Public so that tests can build errors for `push_error`. The code gets the production prefix:
  // "snapshot_missing" becomes "kiv.yox_production.snapshot_missing".
  static orchestrator::AppErrorV1 error(const std::string& code, const std::string& detail) {
    orchestrator::AppErrorV1 e = orchestrator::new_app_error("kiv.yox_production." + code,
                                                             orchestrator::ErrorCategory::Validation,
                                                             "errors.yoxProduction.failed", "yox-production");
    e.recoverable = true;
    // The parameters must exist before entries can be added through `->`; `project_open_error`
    // relies on this to add its second one.
    e.params.emplace();
    e.params->emplace("detail", orchestrator::ParamValue(detail));
    return e;
  }

 private:
  // The folders that a snapshot saves and a restore replaces. ".kiv" must stay out of this list: a
  // snapshot would otherwise copy the snapshots folder into itself, and a restore would delete the
  // restore points.
  static constexpr const char* kScopes[] = {"Assets", "Packages", "ProjectSettings"};

  template <class T>
  static R<std::vector<T>> empty() {
    return R<std::vector<T>>(std::vector<T>{});
  }

  static orchestrator::AppErrorV1 project_open_error() {
    orchestrator::AppErrorV1 e = error("project_open",
                                       "Close this project's Unity Editor, then reinspect before production. You can "
                                       "save and close Unity first.");
    // Added to the detail that `error` has already set, so the caller gets both the explanation
    // and the action to offer.
    e.params->emplace("suggestedAction", orchestrator::ParamValue(std::string("yox.production.closeEditor")));
    return e;
  }

  static void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    // A missing source is not an error: a project without "Packages" gives a snapshot without it.
    if (!std::filesystem::exists(from, ec)) return;
    std::filesystem::create_directories(to.parent_path(), ec);
    // No overwrite option is given, so a file already present at the target is an error and ends
    // the process below. The target must be new or cleared first.
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive, ec);
    if (ec) std::abort();
  }

  // Copies the reports and the hook under the lock and then runs them without it, so they may call
  // the host again, and changing `sdk_progress` from a callback does not disturb the loop.
  void run_sdk_exchange(const orchestrator::SdkTaskProgressCallback& progress) {
    std::vector<orchestrator::SdkTaskProgress> reports;
    std::function<void()> during;
    {
      std::lock_guard guard(mutex_);
      reports = sdk_progress;
      during = during_sdk_exchange;
    }
    for (const auto& report : reports) {
      // An empty callback is allowed; the reports are then dropped.
      if (progress) progress(report);
    }
    if (during) during();
  }

  // Recording the call and taking its answer happen under one lock, so with several threads the
  // order in `calls()` is also the order in which answers were taken. The fallback runs with the
  // lock held and must not call an operation, `calls()` or `lock()`.
  template <class T, class Fallback>
  R<T> answer(const char* slot, HostScript<T>& script, Fallback&& fallback) {
    std::lock_guard guard(mutex_);
    calls_.emplace_back(slot);
    return script.next(std::forward<Fallback>(fallback));
  }

  R<Inspection> unity(const char* slot, orchestrator::ProductionStepContext& step) {
    {
      std::lock_guard guard(mutex_);
      // Recorded before the cancellation check, so a cancelled operation still appears in
      // `calls()`.
      calls_.emplace_back(slot);
    }
    if (step.is_work_project_task_cancelled()) return ::kiv::Err(step.task_cancelled_error());
    // Comes after the check, so a cancellation made in this hook does not stop the current
    // operation: it still answers its inspection, and the next Unity operation on that task is the
    // one to answer cancelled.
    if (during_unity) during_unity(slot);
    if (report_progress) {
      orchestrator::UnityProgress progress;
      progress.stage = orchestrator::UnityStage::Bridge;
      progress.last_activity_at = "2026-03-01T10:00:00.000Z";
      // Reported with the mutex released, so whatever receives the progress may use the host.
      step.report_unity_progress(progress);
    }
    // Locked a second time only for the queue. Between the two locks other threads may record
    // calls or take inspections, so parallel Unity operations can receive answers in another order
    // than `calls()` shows.
    std::lock_guard guard(mutex_);
    return inspections.next([&] {
      Inspection inspection;
      inspection.project_fingerprint = default_fingerprint;
      inspection.editor_version = "2022.3.22f1";
      inspection.result = json::Value::object();
      return R<Inspection>(std::move(inspection));
    });
  }

  // Holds the mutex during the whole copy, so other operations that need it wait until the
  // snapshot is complete.
  R<std::string> take_snapshot(const char* slot, const orchestrator::ProductionRun& line) {
    std::lock_guard guard(mutex_);
    calls_.emplace_back(slot);
    // The counter moves only for unscripted ids: a default, a queued "x" and another default give
    // "snap-1", "x" and "snap-2".
    R<std::string> id = snapshots.next([&] { return R<std::string>("snap-" + std::to_string(++snapshot_count_)); });
    if (!id) return id;
    const std::filesystem::path root(line.project_root);
    // The id must be new to this project, since `copy_tree` aborts on files that an earlier
    // snapshot left in the same folder.
    const std::filesystem::path folder = root / ".kiv" / "snapshots" / *id;
    std::filesystem::create_directories(folder);
    for (const char* scope : kScopes) copy_tree(root / scope, folder / scope);
    return id;
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
  // Shared by `protect_work_project` and `snapshot_work_project` and counted per host, not per
  // project, so their default ids do not repeat within one fake.
  int snapshot_count_ = 0;
};

}  // namespace kiv::test
