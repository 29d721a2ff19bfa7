// The task body of a production Unity-work command: the router's arm fills
// a `UnityWorkCommand` from the request, the lane submission hands it to the
// task runtime, and on the task's worker thread `run_unity_work_command`
// calls the production operation of its method and turns the outcome into
// the task's result, error or cancellation.
//
// The operations themselves belong to the production jobs; the body reaches
// them through `UnityWorkOperations`, which the production set-up supplies
// and tests script.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/enumerations.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"
#include "orchestrator/yox_production/lines/selection_records.hpp"
#include "orchestrator/yox_production/plan_review/plan_digests.hpp"

namespace kiv::orchestrator {
class ProductionService;
}

namespace kiv::provider_host {

using UnityWorkResult = Result<json::Value, orchestrator::AppErrorV1>;
using UnityWorkDone = Result<void, orchestrator::AppErrorV1>;

// The Recipe a line applies: its id, how differences are settled and the
// avatar it is applied to, when one was named.
struct RecipeApplicationFields {
  std::string recipe_id;
  orchestrator::RecipeApplyChoice choice = orchestrator::RecipeApplyChoice::RecipeWins;
  std::optional<std::string> avatar_global_object_id;
};

struct TextureOptions {
  orchestrator::TexturePlatform platform = orchestrator::TexturePlatform::Pc;
  orchestrator::TextureRank target_rank = orchestrator::TextureRank::Unknown;
};

// What one Unity-work command carries; which fields a method fills is its
// arm's business.
struct UnityWorkCommand {
  std::string method;  // the full method name
  std::string run_id;
  std::string plan_digest;
  std::vector<std::string> sdk_fixes;
  std::vector<std::string> texture_entries;
  std::vector<std::string> lighting_materials;
  std::vector<orchestrator::SourceChoice> sources;
  std::optional<orchestrator::AssemblySelection> selection;
  std::optional<std::string> confirmed_menu;
  std::optional<std::string> confirmed_outfit;
  std::optional<RecipeApplicationFields> recipe_application;
  std::optional<std::string> revision_id;
  std::shared_ptr<const orchestrator::ProductionService> service;
  std::map<std::string, std::string> recipe_choices;  // material id -> source id
  std::optional<TextureOptions> texture_options;
  bool recipe_differences_confirmed = false;
  std::optional<bool> optimizer_enabled;
  orchestrator::RestoreTarget rollback_target = orchestrator::RestoreTarget::RestorePoint;
};

// The production operations a Unity-work task runs, one per command kind.
// Each runs on the task's worker thread and takes its own locks.
class UnityWorkOperations {
 public:
  using Service = orchestrator::ProductionService;
  using Task = orchestrator::TaskContext;
  virtual ~UnityWorkOperations() = default;

  virtual UnityWorkResult check_run_sdk_handoff_ready(const Service& service, std::string_view run_id,
                                                      Task& task) const = 0;
  virtual UnityWorkResult save_and_close_unity_with_restore_point(const Service& service, std::string_view run_id,
                                                                  bool confirmed, Task& task) const = 0;
  virtual UnityWorkDone delete_production_line(const Service& service, std::string_view run_id) const = 0;
  virtual UnityWorkDone review_sdk_fix(const Service& service, std::string_view run_id,
                                       const std::vector<std::string>& fixes, Task& task) const = 0;
  virtual UnityWorkDone plan_line_preparation_steps(const Service& service, std::string_view run_id,
                                                    Task& task) const = 0;
  virtual UnityWorkDone resume_line_preparation(const Service& service, std::string_view run_id,
                                                Task& task) const = 0;
  virtual UnityWorkDone apply_line_restore_point(const Service& service, std::string_view run_id,
                                                 std::string_view plan_digest, orchestrator::RestoreTarget target,
                                                 Task& task) const = 0;
  virtual UnityWorkDone confirm_assembly_plan(const Service& service, std::string_view run_id,
                                              const orchestrator::AssemblySelection& selection,
                                              std::string_view plan_digest, bool differences_confirmed,
                                              Task& task) const = 0;
  virtual UnityWorkDone apply_recipe_to_line(const Service& service, std::string_view run_id,
                                             const RecipeApplicationFields& recipe, std::string_view plan_digest,
                                             const std::map<std::string, std::string>& choices,
                                             bool differences_confirmed, Task& task) const = 0;
  virtual UnityWorkDone configure_avatar_optimizer(const Service& service, std::string_view run_id, bool enabled,
                                                   Task& task) const = 0;
  virtual UnityWorkDone apply_outfit_removal(const Service& service, std::string_view run_id,
                                             std::string_view outfit, std::string_view plan_digest, bool confirmed,
                                             Task& task) const = 0;
  virtual UnityWorkDone apply_reviewed_lighting_plan(const Service& service, std::string_view run_id,
                                                     std::string_view plan_digest,
                                                     const std::vector<std::string>& materials,
                                                     Task& task) const = 0;
  virtual UnityWorkDone review_material_change(const Service& service, std::string_view run_id,
                                               const std::vector<orchestrator::SourceChoice>& sources,
                                               Task& task) const = 0;
  virtual UnityWorkDone apply_line_restore(const Service& service, std::string_view run_id,
                                           std::string_view revision_id, std::string_view plan_digest,
                                           Task& task) const = 0;
  virtual UnityWorkDone apply_face_tracking_patch(const Service& service, std::string_view run_id,
                                                  std::string_view menu_id, std::string_view plan_digest,
                                                  bool confirmed, Task& task) const = 0;
  virtual UnityWorkDone apply_reviewed_texture_plan(const Service& service, std::string_view run_id,
                                                    const TextureOptions& options, std::string_view plan_digest,
                                                    const std::vector<std::string>& textures, Task& task) const = 0;
};

// The task body: runs the operation of `command.method` with the command's
// fields. An unknown method fails with method_invalid "Unknown production
// action."; an operation's error is the task's error unchanged; "open" and
// "closeEditor" answer the operation's result object; every other method
// answers {"schemaVersion":"0.1","operation":"yox.production","runId"}, or
// no result (the task ends cancelled) when cancellation was requested
// while it ran. A field the method needs and the arm left empty is a
// programming error and ends the process.
orchestrator::TaskBodyOutcome run_unity_work_command(UnityWorkCommand command,
                                                     const UnityWorkOperations& operations,
                                                     orchestrator::TaskContext& task);

// `run_unity_work_command` as a task body that owns the command and shares
// the operations.
orchestrator::TaskBody make_unity_work_task_body(UnityWorkCommand command,
                                                 std::shared_ptr<const UnityWorkOperations> operations);

}  // namespace kiv::provider_host
