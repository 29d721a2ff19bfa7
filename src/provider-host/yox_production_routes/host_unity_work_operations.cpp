#include "provider-host/yox_production_routes/host_unity_work_operations.hpp"

#include <utility>

#include "orchestrator/yox_production/face_tracking/creator_patch.hpp"
#include "orchestrator/yox_production/jobs/assembly_job.hpp"
#include "orchestrator/yox_production/jobs/material_change.hpp"
#include "orchestrator/yox_production/jobs/optimizer_job.hpp"
#include "orchestrator/yox_production/jobs/prepare_jobs.hpp"
#include "orchestrator/yox_production/jobs/save_and_close_job.hpp"
#include "orchestrator/yox_production/jobs/sdk_fix_job.hpp"
#include "orchestrator/yox_production/lighting/lighting_job.hpp"
#include "orchestrator/yox_production/lines/line_deletion.hpp"
#include "orchestrator/yox_production/outfit_removal/outfit_removal.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/release/sdk_handoff_opening.hpp"
#include "orchestrator/yox_production/revisions/restore_apply.hpp"
#include "orchestrator/yox_production/revisions/restore_job.hpp"
#include "orchestrator/yox_production/revisions/restore_replay.hpp"
#include "orchestrator/yox_production/texture_memory/texture_apply.hpp"
#include "orchestrator/yox_recipe_apply/recipe_apply.hpp"

namespace kiv::provider_host {

namespace detail_host_unity_work_operations {

namespace ko = orchestrator;

class HostUnityWorkOperations final : public UnityWorkOperations {
 public:
  UnityWorkResult check_run_sdk_handoff_ready(const Service& service, std::string_view run_id,
                                              Task& task) const override {
    return ko::open_line_for_sdk_handoff(service, run_id, task);
  }
  UnityWorkResult save_and_close_unity_with_restore_point(const Service& service, std::string_view run_id,
                                                          bool confirmed, Task& task) const override {
    return ko::save_and_close_unity_with_restore_point(service, run_id, confirmed, task);
  }
  UnityWorkDone delete_production_line(const Service& service, std::string_view run_id) const override {
    return ko::delete_production_line(service, run_id);
  }
  UnityWorkDone review_sdk_fix(const Service& service, std::string_view run_id, const std::vector<std::string>& fixes,
                               Task& task) const override {
    return ko::run_sdk_fix_job(service, run_id, fixes, task);
  }
  UnityWorkDone plan_line_preparation_steps(const Service& service, std::string_view run_id,
                                            Task& task) const override {
    return ko::run_prepare_job(service, run_id, task);
  }
  UnityWorkDone resume_line_preparation(const Service& service, std::string_view run_id, Task& task) const override {
    return ko::run_reinspect_job(service, run_id, task);
  }
  UnityWorkDone apply_line_restore_point(const Service& service, std::string_view run_id,
                                         std::string_view plan_digest, ko::RestoreTarget target,
                                         Task& task) const override {
    return ko::apply_line_restore_point(service, run_id, plan_digest, target, task);
  }
  UnityWorkDone confirm_assembly_plan(const Service& service, std::string_view run_id,
                                      const ko::AssemblySelection& selection, std::string_view plan_digest,
                                      bool differences_confirmed, Task& task) const override {
    return ko::confirm_assembly_plan(service, run_id, selection, plan_digest, differences_confirmed, task);
  }
  UnityWorkDone apply_recipe_to_line(const Service& service, std::string_view run_id,
                                     const RecipeApplicationFields& recipe, std::string_view plan_digest,
                                     const std::map<std::string, std::string>& choices, bool differences_confirmed,
                                     Task& task) const override {
    ko::RecipeApplyRequest request;
    request.review.run_id = std::string(run_id);
    request.review.recipe_id = recipe.recipe_id;
    request.review.avatar_global_object_id = recipe.avatar_global_object_id;
    for (const auto& [material, source] : choices) request.review.material_choices[material] = source;
    request.choice = recipe.choice;
    request.plan_digest = std::string(plan_digest);
    request.recipe_differences_confirmed = differences_confirmed;
    const ko::ProductionAssemblyJob job;
    KIV_TRY_VOID(ko::apply_recipe_to_line(service, job, request, task));
    return ok;
  }
  UnityWorkDone configure_avatar_optimizer(const Service& service, std::string_view run_id, bool enabled,
                                           Task& task) const override {
    return ko::configure_avatar_optimizer(service, run_id, enabled, task);
  }
  UnityWorkDone apply_outfit_removal(const Service& service, std::string_view run_id, std::string_view outfit,
                                     std::string_view plan_digest, bool confirmed, Task& task) const override {
    return ko::apply_outfit_removal(service, run_id, outfit, plan_digest, confirmed, task);
  }
  UnityWorkDone apply_reviewed_lighting_plan(const Service& service, std::string_view run_id,
                                             std::string_view plan_digest, const std::vector<std::string>& materials,
                                             Task& task) const override {
    return ko::apply_reviewed_lighting_plan(service, run_id, plan_digest, materials, task);
  }
  UnityWorkDone review_material_change(const Service& service, std::string_view run_id,
                                       const std::vector<ko::SourceChoice>& sources, Task& task) const override {
    return ko::run_material_change_job(service, run_id, sources, task);
  }
  UnityWorkDone apply_line_restore(const Service& service, std::string_view run_id, std::string_view revision_id,
                                   std::string_view plan_digest, Task& task) const override {
    const ko::ProductionRestoreReplay replay;
    return ko::apply_line_restore(service, replay, run_id, revision_id, plan_digest, task);
  }
  UnityWorkDone apply_face_tracking_patch(const Service& service, std::string_view run_id, std::string_view menu_id,
                                          std::string_view plan_digest, bool confirmed, Task& task) const override {
    return ko::apply_face_tracking_patch(service, run_id, menu_id, plan_digest, confirmed, task);
  }
  UnityWorkDone apply_reviewed_texture_plan(const Service& service, std::string_view run_id,
                                            const TextureOptions& options, std::string_view plan_digest,
                                            const std::vector<std::string>& textures, Task& task) const override {
    return ko::apply_reviewed_texture_plan(service, run_id, options.platform, options.target_rank, plan_digest,
                                           textures, task);
  }
};

}  // namespace detail_host_unity_work_operations

std::shared_ptr<const UnityWorkOperations> make_host_unity_work_operations() {
  return std::make_shared<const detail_host_unity_work_operations::HostUnityWorkOperations>();
}

}  // namespace kiv::provider_host
