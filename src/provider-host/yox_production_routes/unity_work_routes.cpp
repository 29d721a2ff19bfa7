/*
 * Turns a request for Unity work on a line into one filled `UnityWorkCommand` and queues it as a
 * task on the Unity work lane. The arm for existing lines goes through fixed phases: parameters
 * that need no line, the run id, the project gates, the remaining parameters, then submission. The
 * first failure ends the request, so a refused one leaves nothing on the lane. One command value
 * passes by reference through the readers, each filling the fields its method uses, and is finally
 * moved into the task body. No state is kept here: lane, service and operations come in through
 * `input.routes`.
 */
#include "provider-host/yox_production_routes/unity_work_routes.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "common/unicode.hpp"
#include "orchestrator/runtime/task_lane.hpp"
#include "orchestrator/yox_production/analyses/analysis_paths.hpp"
#include "orchestrator/yox_production/jobs/material_change.hpp"
#include "orchestrator/yox_production/lines/selection_records.hpp"
#include "orchestrator/yox_production/lines/selection_rules.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/revisions/restore_job.hpp"
#include "orchestrator/yox_production/steps/project_drift_gate.hpp"
#include "orchestrator/yox_recipe/recipe_validation.hpp"
#include "provider-host/yox_production_routes/route_params.hpp"
#include "provider-host/yox_production_routes/unity_work_lane.hpp"

namespace kiv::provider_host {

namespace detail_unity_work_routes {

namespace ko = orchestrator;
using ko::AppErrorV1;
using ko::new_yox_production_error;

AppErrorV1 invalid(std::string detail) { return new_yox_production_error("params_invalid", std::move(detail)); }

// Returns null for a missing member, while a member that is present with a JSON null gives a
// non-null pointer, so callers still test the type. The pointer refers into `object` and is valid
// only as long as that lives unchanged.
const json::Value* find_member(const json::Value& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// `name` is given without the common prefix. The prefix is only counted here, not compared, so the
// caller must pass a method that carries it.
bool is_method(const ProductionArmInput& input, std::string_view name) {
  // The length test comes first: it rejects a longer name such as "openX" for "open", and it
  // guarantees that `substr` starts inside the text, since an offset past the end would throw.
  return input.method.size() == kYoxProductionPrefix.size() + name.size() &&
         input.method.substr(kYoxProductionPrefix.size()) == name;
}

// The methods whose line must not be open in Unity.
constexpr std::string_view kProjectOpenGated[] = {
    "delete",       "reinspect",     "sdkFix",        "setOptimizer",    "changeSources",
    "rollback",     "assemble",      "applyRecipe",   "removeOutfit",    "applyLighting",
    "restoreRevision", "faceTrackingPatch", "applyTextureMemory"};

// A method missing from the list passes ungated, as open and closeEditor do, so a new command that
// must not meet an open project has to be added there.
bool is_project_open_gated(const ProductionArmInput& input) {
  return std::ranges::any_of(kProjectOpenGated, [&](std::string_view name) { return is_method(input, name); });
}

// A JSON array of JSON texts, or none.
std::optional<std::vector<std::string>> read_text_list(const json::Value* value) {
  // Accepting null lets callers pass the result of `find_member` directly. An empty array is still
  // a list, so callers that need entries test for that themselves.
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  texts.reserve(value->size());
  for (const json::Value& item : *value) {
    // One item of another type refuses the whole list; skipping it would run the work on fewer
    // items than were requested.
    if (!item.is_string()) return std::nullopt;
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

// 1 to `most` asset paths, each passing `valid` (tested in request order
// before any repeat), none twice.
bool are_distinct_paths(const std::vector<std::string>& paths, std::size_t most, bool (*valid)(std::string_view)) {
  // The count is tested first, so an oversized request is refused before any path is examined or
  // copied into the set.
  if (paths.empty() || paths.size() > most) return false;
  if (!std::ranges::all_of(paths, [&](const std::string& path) { return valid(path); })) return false;
  // The set drops repeats, so a smaller set reveals one: three paths with one given twice leave
  // two entries, and 2 is not 3.
  const std::set<std::string, std::less<>> distinct(paths.begin(), paths.end());
  return distinct.size() == paths.size();
}

// The method's own form checks that need no line (after the router's
// common ones): rollback's target, removeOutfit's source and confirmation,
// applyTextureMemory's platform and rank.
Result<void, AppErrorV1> check_line_free_params(const ProductionArmInput& input, UnityWorkCommand& command) {
  const json::Value& params = input.params;
  if (is_method(input, "rollback")) {
    const json::Value* target = find_member(params, "target");
    std::optional<std::string_view> text;
    // A missing or non-text target leaves `text` empty, and `parse_restore_target` decides what
    // that means. The view points into `params`, so nothing is copied.
    if (target != nullptr && target->is_string()) text = target->get_ref<const std::string&>();
    KIV_TRY(command.rollback_target, ko::parse_restore_target(text));
  }
  if (is_method(input, "removeOutfit")) {
    const json::Value* source = find_member(params, "sourceId");
    // The order of the tests matters: `get_ref` throws on a value of another type, so it may run
    // only after `is_string`.
    if (source == nullptr || !source->is_string() || !is_outfit_source_id(source->get_ref<const std::string&>())) {
      return Err(invalid("Invalid outfit source identity."));
    }
    const auto& id = source->get_ref<const std::string&>();
    const json::Value* confirmed = find_member(params, "confirmed");
    // Only a JSON true confirms; the text "true" or the number 1 is refused. The id was checked
    // before, so a request with both faults is told about the id.
    if (confirmed == nullptr || !confirmed->is_boolean() || !confirmed->get<bool>()) {
      return Err(new_yox_production_error("confirmation_required", "Confirm the reviewed outfit removal."));
    }
    command.confirmed_outfit = id;
  }
  if (is_method(input, "applyTextureMemory")) {
    KIV_TRY(command.texture_options, read_texture_options_param(params));
  }
  return ok;
}

// The gates that protect the line's project: the SDK-handoff gate of open
// on an idle lane, the project-open gate, the busy test of delete.
Result<void, AppErrorV1> check_line_gates(const ProductionArmInput& input, bool lane_was_idle,
                                          const std::string& run_id) {
  const ko::ProductionService& service = *input.routes.service;
  if (is_method(input, "open") && lane_was_idle) {
    KIV_TRY(const ko::ProductionStepRunners* steps, ko::require_production_steps(service));
    KIV_TRY_VOID(steps->check_sdk_handoff_ready(service, run_id));
  }
  if (is_project_open_gated(input)) KIV_TRY_VOID(ko::ensure_run_project_not_open(service, run_id));
  // Only delete is refused for work already admitted, queued or running on its line; the other
  // methods go on to the lane.
  if (is_method(input, "delete") && input.routes.lanes->is_run_in_admission_set(run_id)) {
    return Err(new_yox_production_error("busy", "This line has work running or waiting."));
  }
  return ok;
}

// The parameters read once the line passed its gates, in their order.
Result<void, AppErrorV1> read_line_params(const ProductionArmInput& input, UnityWorkCommand& command) {
  const json::Value& params = input.params;
  if (is_method(input, "changeSources")) {
    KIV_TRY(command.sources, ko::read_source_choices_param(params["sources"]));
    KIV_TRY_VOID(ko::validate_production_source_choices(command.sources));
  }
  // Read for every method of this arm. An absent selection keeps the command's default, while a
  // JSON null counts as present and goes to the reader.
  if (const json::Value* selection = find_member(params, "selection")) {
    KIV_TRY(command.selection, ko::read_selection_param(*selection));
  }
  if (input.plan_digest) command.plan_digest = *input.plan_digest;
  if (is_method(input, "applyRecipe")) {
    auto choice = read_recipe_apply_choice(params["choice"]);
    if (!choice) return Err(invalid("Choose how to apply the reviewed Recipe."));
    KIV_TRY(std::string recipe_id, read_required_text_param(params, "recipeId"));
    command.recipe_application = RecipeApplicationFields{std::move(recipe_id), *choice, input.avatar_global_object_id};
    command.recipe_choices = input.material_choices;
    command.recipe_differences_confirmed = input.recipe_differences_confirmed;
  }
  // Assembling takes over just this confirmation; the recipe fields stay at their defaults.
  if (is_method(input, "assemble")) command.recipe_differences_confirmed = input.recipe_differences_confirmed;
  if (is_method(input, "sdkFix")) {
    auto fixes = read_text_list(find_member(params, "fixes"));
    if (!fixes) return Err(invalid("Name the SDK items to fix."));
    // Sixteen items pass and seventeen are refused. A missing or malformed list was already
    // answered with the other message.
    if (fixes->empty() || fixes->size() > 16 || any_text_empty_or_unbounded(*fixes)) {
      return Err(invalid("Name between one and sixteen SDK items to fix."));
    }
    command.sdk_fixes = std::move(*fixes);
  }
  if (is_method(input, "setOptimizer")) {
    const json::Value* enabled = find_member(params, "enabled");
    // The choice must be explicit: false is a valid value, so a missing member is refused instead
    // of being read as false.
    if (enabled == nullptr || !enabled->is_boolean()) {
      return Err(invalid("Choose whether Avatar Optimizer is enabled."));
    }
    command.optimizer_enabled = enabled->get<bool>();
  }
  if (is_method(input, "faceTrackingPatch")) {
    constexpr const char* kConfirm = "Confirm the reviewed imported menu and its code/replay limits.";
    KIV_TRY(std::string menu, read_required_text_param(params, "menuId"));
    // A menu id of the wrong form gets the same confirmation error as a missing confirmation, not
    // a parameter error.
    if (!ko::is_lower_hex_of(menu, 64)) return Err(new_yox_production_error("confirmation_required", kConfirm));
    const json::Value* trusted = find_member(params, "confirmTrustedCode");
    if (trusted == nullptr || !trusted->is_boolean() || !trusted->get<bool>()) {
      return Err(new_yox_production_error("confirmation_required", kConfirm));
    }
    command.confirmed_menu = std::move(menu);
  }
  if (is_method(input, "applyLighting")) {
    auto materials = read_text_list(find_member(params, "materials"));
    if (!materials) return Err(invalid("Name the reviewed materials to change."));
    // Up to 512 materials; the texture list below uses the same test with its own limit of 2048.
    if (!are_distinct_paths(*materials, 512, ko::is_valid_material_asset_path)) {
      return Err(invalid("Name distinct reviewed materials to change."));
    }
    command.lighting_materials = std::move(*materials);
  }
  if (is_method(input, "applyTextureMemory")) {
    auto textures = read_text_list(find_member(params, "textures"));
    if (!textures) return Err(invalid("Name reviewed textures."));
    if (!are_distinct_paths(*textures, 2048, ko::is_valid_texture_asset_path)) {
      return Err(invalid("Choose distinct reviewed texture paths."));
    }
    command.texture_entries = std::move(*textures);
  }
  if (is_method(input, "restoreRevision")) command.revision_id = input.revision_id;
  return ok;
}

AppErrorV1 operations_unavailable() {
  // Answered when the routes carry no operations to run the work with; it is marked recoverable.
  auto error = ko::new_app_error("kiv.yox_production.unavailable", ko::ErrorCategory::Unavailable,
                                 "errors.yoxProduction.unavailable", std::string(ko::kYoxProductionCorrelationId));
  error.recoverable = true;
  return error;
}

}  // namespace detail_unity_work_routes

bool is_outfit_source_id(std::string_view id) {
  // The limit counts code points, not bytes: 256 characters of three bytes each make 768 bytes and
  // still pass.
  return !id.empty() && id.find('\0') == std::string_view::npos && common::code_point_count(id) <= 256;
}

Result<TextureOptions, orchestrator::AppErrorV1> read_texture_options_param(const json::Value& params) {
  namespace d = detail_unity_work_routes;
  // Stands in for a missing member, so that a missing and a null value take the same path through
  // the readers and get the same message.
  const json::Value null_value;
  const json::Value* platform_value = d::find_member(params, "platform");
  auto platform = read_texture_platform(platform_value ? *platform_value : null_value);
  if (!platform) return Err(d::invalid("Choose PC or Android."));
  const json::Value* rank_value = d::find_member(params, "targetRank");
  auto rank = read_texture_rank(rank_value ? *rank_value : null_value);
  if (!rank) return Err(d::invalid("Choose a target texture rank."));
  // Both are ranks the reader can return, so they have to be refused after parsing.
  if (*rank == orchestrator::TextureRank::VeryPoor || *rank == orchestrator::TextureRank::Unknown) {
    return Err(d::invalid("Choose Excellent, Good, Medium or Poor."));
  }
  return TextureOptions{*platform, *rank};
}

ProductionRouteOutcome submit_unity_work(const ProductionArmInput& input, UnityWorkCommand command) {
  namespace d = detail_unity_work_routes;
  // Tested before the command is moved, so no task is built without operations.
  if (!input.routes.operations) return Err(d::operations_unavailable());
  command.method = std::string(input.method);
  command.service = input.routes.service;
  orchestrator::TaskCommand task;
  // Read from the payload itself, not from its parameters. A value of another type is ignored and
  // does not fail the request.
  if (const json::Value* correlation = d::find_member(input.payload, "correlationId");
      correlation != nullptr && correlation->is_string()) {
    task.correlation_id = correlation->get<std::string>();
  }
  // Copied before the next statement moves the command away; the lane entry and the answer both
  // still need it.
  std::string run_id = command.run_id;
  task.body = make_unity_work_task_body(std::move(command), input.routes.operations);
  KIV_TRY(orchestrator::CommandAcceptedV1 accepted,
          input.routes.lanes->submit_unity_lane_command(std::move(task), run_id, std::string(input.method)));
  json::Value answer = json::Value::object();
  answer["schemaVersion"] = "0.1";
  answer["operation"] = std::string(input.method);
  answer["runId"] = std::move(run_id);
  answer["taskId"] = accepted.task_id;
  return answer;
}

ProductionRouteOutcome yox_production_unity_work_arm(const ProductionArmInput& input) {
  namespace d = detail_unity_work_routes;
  UnityWorkCommand command;
  KIV_TRY_VOID(d::check_line_free_params(input, command));
  // Sampled once, before the gates run, so work arriving on the lane meanwhile does not change
  // whether open gets its handoff check.
  const bool lane_was_idle = orchestrator::is_lane_idle(*input.routes.lanes->lane());
  KIV_TRY(command.run_id, read_required_text_param(input.params, "runId"));
  KIV_TRY_VOID(d::check_line_gates(input, lane_was_idle, command.run_id));
  // Runs after the gates, so a request with a bad list for a line whose project is open is told
  // about the project first.
  KIV_TRY_VOID(d::read_line_params(input, command));
  return submit_unity_work(input, std::move(command));
}

}  // namespace kiv::provider_host
