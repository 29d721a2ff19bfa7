/*
 * Runs one Unity-work command by finding its method in a table and turning the operation's return
 * value into a task outcome. Each row picks the command fields its operation takes, insists on the
 * optional ones it needs and passes the result to one of two finishers. A missing service, missing
 * operations or an empty needed field ends the process, while an unknown method is an ordinary
 * error. The task body wraps the same path and owns the command until it runs.
 */
#include "provider-host/yox_production_routes/unity_work_command.hpp"

#include <array>
#include <utility>

#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/yox_production/production_error.hpp"

namespace kiv::provider_host {

namespace detail_unity_work_command {

using Outcome = orchestrator::TaskBodyOutcome;
using Ops = UnityWorkOperations;
using Command = UnityWorkCommand;
using Task = orchestrator::TaskContext;

// Returns a reference into the command, not a copy, so it is valid only while the command lives.
// The test asks whether a value is present, not what it is: an optional bool holding false passes.
template <class T>
const T& required(const std::optional<T>& field, const char* text) {
  if (!field) fatal(text);
  return *field;
}

// A finished operation without a result object of its own: the common
// result, or no result when cancellation was asked while it ran.
Outcome finish_plain(UnityWorkDone done, const Command& command, Task& task) {
  // The error is looked at before cancellation, so an operation that fails after a cancel request
  // still reports its error; only a success is turned into the empty result.
  if (!done) return Err(std::move(done).error());
  if (orchestrator::is_task_cancellation_requested(task)) return std::optional<json::Value>();
  json::Value result = json::Value::object();
  result["schemaVersion"] = "0.1";
  result["operation"] = "yox.production";
  result["runId"] = command.run_id;
  return std::optional<json::Value>(std::move(result));
}

// Unlike finish_plain, this does not ask about cancellation: a result object that the operation
// returned is answered even if a cancel request came in meanwhile.
Outcome finish_with_result(UnityWorkResult done) {
  if (!done) return Err(std::move(done).error());
  return std::optional<json::Value>(std::move(done).value());
}

using Runner = Outcome (*)(const Ops&, const Command&, Task&);

// `run` is a plain function pointer, so the lambdas in the table cannot capture; all they use must
// come through the three arguments.
struct Row {
  std::string_view method;
  Runner run;
};

// Searched from the top, and the first equal name wins. The rows dereference c.service without a
// test and rely on run_unity_work_command having made it.
const Row kRows[] = {
    {"yox.production.open",
     [](const Ops& ops, const Command& c, Task& t) {
       return finish_with_result(ops.check_run_sdk_handoff_ready(*c.service, c.run_id, t));
     }},
    {"yox.production.closeEditor",
     [](const Ops& ops, const Command& c, Task& t) {
       // The literal true is the operation's `confirmed` argument; no field of the command is
       // consulted for it.
       return finish_with_result(ops.save_and_close_unity_with_restore_point(*c.service, c.run_id, true, t));
     }},
    {"yox.production.delete",
     [](const Ops& ops, const Command& c, Task& t) {
       // This operation is not handed the task, so the row first looks at cancellation in
       // finish_plain, once the deletion has returned.
       return finish_plain(ops.delete_production_line(*c.service, c.run_id), c, t);
     }},
    {"yox.production.sdkFix",
     [](const Ops& ops, const Command& c, Task& t) {
       // Lists are passed on as they are, empty or not; only optional fields go through required.
       return finish_plain(ops.review_sdk_fix(*c.service, c.run_id, c.sdk_fixes, t), c, t);
     }},
    {"yox.production.prepare",
     [](const Ops& ops, const Command& c, Task& t) {
       return finish_plain(ops.plan_line_preparation_steps(*c.service, c.run_id, t), c, t);
     }},
    {"yox.production.prepareRecipe",
     [](const Ops& ops, const Command& c, Task& t) {
       // Same call as for "prepare": the operation is not told which of the two methods was used.
       return finish_plain(ops.plan_line_preparation_steps(*c.service, c.run_id, t), c, t);
     }},
    {"yox.production.reinspect",
     [](const Ops& ops, const Command& c, Task& t) {
       return finish_plain(ops.resume_line_preparation(*c.service, c.run_id, t), c, t);
     }},
    {"yox.production.rollback",
     [](const Ops& ops, const Command& c, Task& t) {
       // If the arm set no target, this passes the field's default, RestorePoint.
       return finish_plain(ops.apply_line_restore_point(*c.service, c.run_id, c.plan_digest, c.rollback_target, t),
                           c, t);
     }},
    {"yox.production.assemble",
     [](const Ops& ops, const Command& c, Task& t) {
       const auto& selection = required(c.selection, "assemble selection validated");
       return finish_plain(ops.confirm_assembly_plan(*c.service, c.run_id, selection, c.plan_digest,
                                                     c.recipe_differences_confirmed, t),
                           c, t);
     }},
    {"yox.production.applyRecipe",
     [](const Ops& ops, const Command& c, Task& t) {
       const auto& recipe = required(c.recipe_application, "Recipe application validated");
       return finish_plain(ops.apply_recipe_to_line(*c.service, c.run_id, recipe, c.plan_digest, c.recipe_choices,
                                                    c.recipe_differences_confirmed, t),
                           c, t);
     }},
    {"yox.production.setOptimizer",
     [](const Ops& ops, const Command& c, Task& t) {
       // A stored false is a valid setting and reaches the operation; only an empty optional is
       // fatal.
       const bool enabled = required(c.optimizer_enabled, "validated optimizer setting");
       return finish_plain(ops.configure_avatar_optimizer(*c.service, c.run_id, enabled, t), c, t);
     }},
    {"yox.production.removeOutfit",
     [](const Ops& ops, const Command& c, Task& t) {
       const auto& outfit = required(c.confirmed_outfit, "confirmed outfit");
       // Here too the confirmation is a fixed true, and what the command must supply is the outfit
       // itself. The face tracking row does the same with its menu.
       return finish_plain(ops.apply_outfit_removal(*c.service, c.run_id, outfit, c.plan_digest, true, t), c, t);
     }},
    {"yox.production.applyLighting",
     [](const Ops& ops, const Command& c, Task& t) {
       return finish_plain(
           ops.apply_reviewed_lighting_plan(*c.service, c.run_id, c.plan_digest, c.lighting_materials, t), c, t);
     }},
    {"yox.production.changeSources",
     [](const Ops& ops, const Command& c, Task& t) {
       return finish_plain(ops.review_material_change(*c.service, c.run_id, c.sources, t), c, t);
     }},
    {"yox.production.restoreRevision",
     [](const Ops& ops, const Command& c, Task& t) {
       const auto& revision = required(c.revision_id, "version record identity validated");
       return finish_plain(ops.apply_line_restore(*c.service, c.run_id, revision, c.plan_digest, t), c, t);
     }},
    {"yox.production.faceTrackingPatch",
     [](const Ops& ops, const Command& c, Task& t) {
       const auto& menu = required(c.confirmed_menu, "confirmed menu");
       return finish_plain(ops.apply_face_tracking_patch(*c.service, c.run_id, menu, c.plan_digest, true, t), c,
                           t);
     }},
    {"yox.production.applyTextureMemory",
     [](const Ops& ops, const Command& c, Task& t) {
       const auto& options = required(c.texture_options, "validated texture options");
       return finish_plain(
           ops.apply_reviewed_texture_plan(*c.service, c.run_id, options, c.plan_digest, c.texture_entries, t), c,
           t);
     }},
};

}  // namespace detail_unity_work_command

orchestrator::TaskBodyOutcome run_unity_work_command(UnityWorkCommand command,
                                                     const UnityWorkOperations& operations,
                                                     orchestrator::TaskContext& task) {
  namespace d = detail_unity_work_command;
  for (const d::Row& row : d::kRows) {
    // The match is exact on the full name: "open" without its "yox.production." prefix falls
    // through to method_invalid.
    if (row.method.size() != command.method.size() || row.method != command.method) continue;
    // Tested only after a match, so an unknown method gets its error even when the service is
    // missing.
    if (!command.service) fatal("Unity work command without its production service");
    // The rows hold references into `command`, which is this function's own copy and lives until
    // the operation has returned.
    return row.run(operations, command, task);
  }
  return Err(orchestrator::new_yox_production_error("method_invalid", "Unknown production action."));
}

orchestrator::TaskBody make_unity_work_task_body(UnityWorkCommand command,
                                                 std::shared_ptr<const UnityWorkOperations> operations) {
  // Checked when the body is built, so the fault shows at the submission and not later on the
  // worker thread.
  if (!operations) fatal("Unity work command without its operations");
  // The lambda is mutable because running it moves the command out of the closure; a body
  // therefore has its command for one run only.
  return [command = std::move(command), operations = std::move(operations)](
             orchestrator::TaskContext& task) mutable -> orchestrator::TaskBodyOutcome {
    return run_unity_work_command(std::move(command), *operations, task);
  };
}

}  // namespace kiv::provider_host
