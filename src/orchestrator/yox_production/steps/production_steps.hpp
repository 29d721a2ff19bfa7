// The production steps the line engine calls through `ProductionStepRunners`:
// revision capture, the drift comparison, the fingerprint progress stage and
// the stage bodies of the SDK fix and save-and-close jobs. Each stage body
// follows the same frame: recorded steps, a protecting snapshot and revision
// where the job changes the project, the Unity run with its context, and the
// final phase; the job driver restores, closes the task and saves.
#pragma once

#include <functional>
#include <memory>

#include "orchestrator/time/clock.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"

namespace kiv::orchestrator {

// The Unity recheck of a line inside the current recorded step: inspects
// the work project, records the fresh facts, fingerprint and revision.
using LineRecheck =
    std::function<Result<void, AppErrorV1>(const ProductionService&, ProductionRun&, TaskContext&)>;

struct ProductionStepsParts {
  std::shared_ptr<const Clock> clock;  // required
  // Absent: the jobs that recheck the line answer "unavailable".
  LineRecheck recheck;
  // Absent: a revision records no lighting / no creator patch.
  std::shared_ptr<const ProductionAnalyses> analyses;
  std::shared_ptr<const RecipeServices> recipes;
};

class ProductionSteps final : public ProductionStepRunners {
 public:
  explicit ProductionSteps(ProductionStepsParts parts);

  CapturedRevision record_line_revision(ProductionRun& line, ProductionStepKind before,
                                        bool edited_in_unity) const override;
  Result<FingerprintComparison, AppErrorV1> compare_work_project_fingerprint(
      const ProductionService& service, const ProductionRun& line) const override;
  ProductionProgressTable::Release publish_unity_progress(const ProductionService& service,
                                                          const ProductionRun& line,
                                                          TaskContext& task) const override;
  void store_line_stills(const ProductionService& service, const ProductionRun& line) const override;

  Result<void, AppErrorV1> run_material_change_steps(const ProductionService& service, ProductionRun& line,
                                                     TaskContext& task, const std::vector<SourceChoice>& new_choices,
                                                     const MaterialChangeBaseline& previous,
                                                     ProtectedStepIds& ids) const override;
  Result<void, AppErrorV1> run_sdk_fix_steps(const ProductionService& service, ProductionRun& line,
                                             TaskContext& task, const std::vector<std::string>& items,
                                             const std::string& kept_phase, ProtectedStepIds& ids) const override;
  Result<void, AppErrorV1> run_sdk_fix_step(const ProductionService& service, ProductionRun& line,
                                            const std::vector<std::string>& fixes, TaskContext& task) const override;
  Result<void, AppErrorV1> apply_recorded_lighting_limits(const ProductionService& service, ProductionRun& line,
                                                          const std::vector<MaterialLighting>& entries,
                                                          TaskContext& task) const override;
  Result<void, AppErrorV1> run_save_and_close_step(const std::string& kept_phase, const ProductionService& service,
                                                   ProductionRun& line, TaskContext& task) const override;
  Result<void, AppErrorV1> run_texture_import_step(const ProductionService& service, ProductionRun& line,
                                                   TaskContext& task, ProtectedStepIds& ids,
                                                   const std::vector<TexturePlanEntry>& selected,
                                                   TexturePlatform platform,
                                                   const std::vector<TexturePlanEntry>& plan_entries,
                                                   bool reaches_target, TextureRank target) const override;
  Result<void, AppErrorV1> check_sdk_handoff_ready(const ProductionService& service,
                                                   std::string_view run_id) const override;
  Result<json::Value, AppErrorV1> build_restore_review(const ProductionService& service,
                                                       std::string_view run_id) const override;

 private:
  // `protect_line_work_project` with this object's revisions.
  Result<void, AppErrorV1> protect_work_project(const ProductionService& service, ProductionRun& line,
                                                TaskContext& task, ProtectedStepIds& ids, ProductionStepKind kind,
                                                const std::function<void(ProductionRun&)>& keep_baseline) const;
  // The recheck step: recorded step "inspect" with `title`, the recheck,
  // then the cancellation check.
  Result<void, AppErrorV1> recheck_in_unity(const ProductionService& service, ProductionRun& line,
                                            TaskContext& task, std::string_view title) const;

  ProductionStepsParts parts_;
};

// The protecting step every changing job opens: recorded step "snapshot",
// the snapshot (its id in the slot and the line), the snapshot's selection,
// `keep_baseline` for the job's own snapshot fields, the revision recorded
// by `steps` (in the slot) and a save.
Result<void, AppErrorV1> protect_line_work_project(const ProductionService& service,
                                                   const ProductionStepRunners& steps, ProductionRun& line,
                                                   TaskContext& task, ProtectedStepIds& ids, ProductionStepKind kind,
                                                   const std::function<void(ProductionRun&)>& keep_baseline);

// The selection still valid after a material change: the outfits whose
// source is still prepared, and the avatar prefab only while some avatar
// candidate still has its path (else the empty text).
AssemblySelection revalidate_line_selection(const std::vector<PreparedSource>& sources,
                                            const std::vector<PrefabCandidate>& prefabs,
                                            AssemblySelection previous);

// The SDK fixes a Unity result reports applied: "facts"."sdkFixesApplied"
// as a list of texts; empty when missing or not such a list.
std::vector<std::string> read_applied_sdk_fixes(const json::Value& result);

// Appends each fix not already listed (order kept, no duplicates).
void append_new_sdk_fixes(std::vector<std::string>& applied, const std::vector<std::string>& fixes);

}  // namespace kiv::orchestrator
