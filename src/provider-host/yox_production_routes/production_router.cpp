#include "provider-host/yox_production_routes/production_router.hpp"

#include <algorithm>
#include <utility>

#include "orchestrator/yox_production/production_error.hpp"
#include "provider-host/params/request_fields.hpp"
#include "provider-host/params/versioned_params.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/yox_production_routes/fit_routes.hpp"
#include "provider-host/yox_production_routes/line_routes.hpp"
#include "provider-host/yox_production_routes/recipe_routes.hpp"
#include "provider-host/yox_production_routes/review_routes.hpp"
#include "provider-host/yox_production_routes/route_params.hpp"
#include "provider-host/yox_production_routes/unity_work_routes.hpp"

namespace kiv::provider_host {

namespace detail_production_router {

using orchestrator::AppErrorV1;
using orchestrator::new_yox_production_error;
constexpr auto Q = ProductionMethodKind::Query;
constexpr auto C = ProductionMethodKind::Command;
constexpr auto Now = ProductionCarriedOut::AtOnce;
constexpr auto Lane = ProductionCarriedOut::Lane;
constexpr auto Read = ProductionCarriedOut::ReadWorker;

// The arms of the methods whose routes are built so far; the other rows
// receive theirs as their routes are built.
const ProductionMethodRow kMethods[] = {
    {"get", Q, "schemaVersion runId", "", Now, yox_production_get_arm},
    {"list", Q, "schemaVersion", "", Read, yox_production_list_arm},
    {"open", C, "schemaVersion runId", "", Lane, yox_production_unity_work_arm},
    {"plan", Q, "schemaVersion runId selection", "", Now, yox_production_plan_arm},
    {"sdkFix", C, "schemaVersion runId fixes", "", Lane, yox_production_unity_work_arm},
    {"delete", C, "schemaVersion runId", "", Lane, yox_production_unity_work_arm},
    {"saveFit", C, "schemaVersion runId sourceId name changesDigest", "", Now, yox_production_save_fit_arm},
    {"prepare", C, "schemaVersion sources editorPath", "", Lane, yox_production_prepare_arm},
    {"listFits", Q, "schemaVersion", "", Now, yox_production_list_fits_arm},
    {"assemble", C, "schemaVersion runId planDigest selection", "recipeDifferencesConfirmed", Lane, yox_production_unity_work_arm},
    {"rollback", C, "schemaVersion runId planDigest", "target", Lane, yox_production_unity_work_arm},
    {"renameFit", C, "schemaVersion fitId name", "", Now, yox_production_rename_fit_arm},
    {"deleteFit", C, "schemaVersion fitId", "", Now, yox_production_delete_fit_arm},
    {"getRecipe", Q, "schemaVersion recipeId", "", Now, yox_production_get_recipe_arm},
    {"reinspect", C, "schemaVersion runId", "", Lane, yox_production_unity_work_arm},
    {"saveRecipe", C, "schemaVersion runId title", "", Now, yox_production_save_recipe_arm},
    {"listRecipes", Q, "schemaVersion", "", Now, yox_production_list_recipes_arm},
    {"closeEditor", C, "schemaVersion runId confirmed", "", Lane, yox_production_unity_work_arm},
    {"setCapacity", C, "schemaVersion capacity", "", Now, yox_production_set_capacity_arm},
    {"recipeImage", Q, "schemaVersion recipeId", "", Now, yox_production_recipe_image_arm},
    {"applyRecipe", C, "schemaVersion runId recipeId planDigest choice",
     "avatarGlobalObjectId materialChoices recipeDifferencesConfirmed", Lane, yox_production_unity_work_arm},
    {"removeOutfit", C, "schemaVersion runId sourceId planDigest confirmed", "", Lane, yox_production_unity_work_arm},
    {"importRecipe", C, "schemaVersion text", "", Now, yox_production_import_recipe_arm},
    {"exportRecipe", C, "schemaVersion recipeId planDigest sources", "", Now, yox_production_export_recipe_arm},
    {"renameRecipe", C, "schemaVersion recipeId expectedRevision title", "", Now, yox_production_rename_recipe_arm},
    {"deleteRecipe", C, "schemaVersion recipeId expectedRevision", "", Now, yox_production_delete_recipe_arm},
    {"previewImage", Q, "schemaVersion runId path", "", Now, yox_production_preview_image_arm},
    {"rollbackPlan", Q, "schemaVersion runId", "", Now, yox_production_rollback_plan_arm},
    {"planLighting", Q, "schemaVersion runId", "", Now, yox_production_plan_lighting_arm},
    {"revisionPlan", Q, "schemaVersion runId revisionId", "", Now, yox_production_revision_plan_arm},
    {"setOptimizer", C, "schemaVersion runId enabled", "", Lane, yox_production_unity_work_arm},
    {"prepareRecipe", C, "schemaVersion recipeId editorPath", "materialChoices", Lane, yox_production_prepare_recipe_arm},
    {"applyLighting", C, "schemaVersion runId planDigest materials", "", Lane, yox_production_unity_work_arm},
    {"changeSources", C, "schemaVersion runId sources", "", Lane, yox_production_unity_work_arm},
    {"recipeSharePlan", Q, "schemaVersion recipeId", "", Now, yox_production_recipe_share_plan_arm},
    {"recipeApplyPlan", Q, "schemaVersion runId recipeId", "avatarGlobalObjectId materialChoices", Now,
     yox_production_recipe_apply_plan_arm},
    {"restoreRevision", C, "schemaVersion runId revisionId planDigest", "", Lane, yox_production_unity_work_arm},
    {"faceTrackingPlan", Q, "schemaVersion runId menuId", "", Now, yox_production_face_tracking_plan_arm},
    {"planOutfitRemoval", Q, "schemaVersion runId sourceId", "", Now, yox_production_plan_outfit_removal_arm},
    {"faceTrackingPatch", C, "schemaVersion runId menuId planDigest confirmTrustedCode", "", Lane, yox_production_unity_work_arm},
    {"planTextureMemory", Q, "schemaVersion runId platform targetRank", "", Now, yox_production_plan_texture_memory_arm},
    {"previewRecipeShare", Q, "schemaVersion text", "", Now, yox_production_preview_recipe_share_arm},
    {"recipeMaterialPlan", Q, "schemaVersion recipeId", "materialChoices", Read, yox_production_recipe_material_plan_arm},
    {"applyTextureMemory", C, "schemaVersion runId platform targetRank planDigest textures", "", Lane, yox_production_unity_work_arm},
};

// The methods whose "planDigest" must be a reviewed plan digest.
constexpr std::string_view kPlanDigestMethods[] = {"assemble",        "rollback",          "applyRecipe",
                                                   "removeOutfit",    "applyLighting",     "restoreRevision",
                                                   "faceTrackingPatch", "applyTextureMemory"};

AppErrorV1 params_invalid(std::string detail) { return new_yox_production_error("params_invalid", std::move(detail)); }

bool is_listed(std::span<const std::string_view> names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

const json::Value* member(const json::Value& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool is_lower_hex_digest(std::string_view text) {
  return text.size() == 64 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Step 5: every key allowed, every required key present, schemaVersion "0.1".
bool keys_and_version_pass(const ProductionMethodRow& row, const json::Value& params) {
  if (!has_only_allowed_keys(params, row.required, row.optional)) return false;
  std::string_view required = row.required;
  while (!required.empty()) {
    const auto space = required.find(' ');
    if (!params.contains(std::string(required.substr(0, space)))) return false;
    if (space == std::string_view::npos) break;
    required.remove_prefix(space + 1);
  }
  return has_schema_version(params, "0.1");
}

// Step 6: "materialChoices" as an ordered map of texts.
Result<std::map<std::string, std::string>, AppErrorV1> read_material_choices(const json::Value& params) {
  std::map<std::string, std::string> choices;
  const json::Value* value = member(params, "materialChoices");
  if (value == nullptr) return choices;
  if (!value->is_object()) return Err(params_invalid("Material choices map material IDs to source IDs."));
  for (const auto& [key, text] : value->items()) {
    if (!text.is_string()) return Err(params_invalid("Material choices map material IDs to source IDs."));
    choices[key] = text.get<std::string>();
  }
  if (choices.size() > 64 || value->size() > 64 || !are_valid_material_choices(choices)) {
    return Err(params_invalid("Invalid Recipe material choices."));
  }
  return choices;
}

ProductionRouteOutcome arm_missing() {
  auto error = orchestrator::new_app_error("kiv.yox_production.unavailable", orchestrator::ErrorCategory::Unavailable,
                                           "errors.yoxProduction.unavailable",
                                           std::string(orchestrator::kYoxProductionCorrelationId));
  error.recoverable = true;
  return Err(std::move(error));
}

ProductionRouteOutcome run_common_checks(const YoxProductionRoutes& routes, std::string_view method,
                                         const json::Value& payload) {
  // 2. The method kind: names outside the table count as commands.
  const ProductionMethodRow* row = find_production_method(method);
  const bool query = row != nullptr && row->kind == ProductionMethodKind::Query;
  if (!request_kind_is(payload, query ? "query" : "command")) {
    return Err(params_invalid("Production method kind does not match its operation."));
  }
  // 3. The params object.
  const json::Value* params = member(payload, "params");
  if (params == nullptr || !params->is_object()) return Err(params_invalid("Missing params."));
  // 4. The method itself.
  if (row == nullptr) return Err(new_yox_production_error("method_invalid", "Unknown production method."));
  // 5. Keys and version.
  if (!keys_and_version_pass(*row, *params)) {
    return Err(params_invalid("Unknown keys or unsupported production version."));
  }
  ProductionArmInput input{routes, method, payload, *params, {}, false, std::nullopt, std::nullopt, std::nullopt};
  // 6. Material choices.
  KIV_TRY(input.material_choices, read_material_choices(*params));
  // 7. Difference confirmation.
  if (const json::Value* confirmed = member(*params, "recipeDifferencesConfirmed")) {
    if (!(confirmed->is_boolean() && confirmed->get<bool>())) {
      return Err(params_invalid("Confirm the reviewed Recipe differences explicitly."));
    }
    input.recipe_differences_confirmed = true;
  }
  // 8. Close confirmation.
  if (row->name == "closeEditor") {
    const json::Value* confirmed = member(*params, "confirmed");
    if (confirmed == nullptr || !confirmed->is_boolean() || !confirmed->get<bool>()) {
      return Err(new_yox_production_error("confirmation_required",
                                          "Confirm saving the open scenes and assets and closing Unity."));
    }
  }
  // 9. Avatar identity.
  if (params->contains("avatarGlobalObjectId")) {
    KIV_TRY(std::string id, read_required_text_param(*params, "avatarGlobalObjectId"));
    if (id.size() > 256 || id.find('\0') != std::string::npos) {
      return Err(params_invalid("Invalid Avatar identity."));
    }
    input.avatar_global_object_id = std::move(id);
  }
  // 10. Version record identity.
  if (row->name == "revisionPlan" || row->name == "restoreRevision") {
    KIV_TRY(std::string id, read_required_text_param(*params, "revisionId"));
    if (id.size() > 128 || !has_only_identifier_chars(id)) {
      return Err(params_invalid("Invalid version record identity."));
    }
    input.revision_id = std::move(id);
  }
  // 11. Reviewed plan digest.
  if (is_listed(kPlanDigestMethods, row->name)) {
    KIV_TRY(std::string digest, read_required_text_param(*params, "planDigest"));
    if (!is_lower_hex_digest(digest)) return Err(params_invalid("A reviewed plan digest is required."));
    input.plan_digest = std::move(digest);
  }
  // 12. The arm.
  if (row->arm == nullptr) return arm_missing();
  return row->arm(input);
}

json::Value unavailable_envelope(std::string_view request_id, std::string_view correlation_id) {
  return build_error_response_envelope(request_id, correlation_id, "kiv.yox_production.unavailable",
                                       "errors.yoxProduction.unavailable", "unavailable", {});
}

}  // namespace detail_production_router

std::span<const ProductionMethodRow> production_method_table() { return detail_production_router::kMethods; }

const ProductionMethodRow* find_production_method(std::string_view method) {
  if (!method.starts_with(kYoxProductionPrefix)) return nullptr;
  const std::string_view name = method.substr(kYoxProductionPrefix.size());
  for (const ProductionMethodRow& row : detail_production_router::kMethods) {
    if (row.name.size() == name.size() && row.name == name) return &row;
  }
  return nullptr;
}

ProductionRouteOutcome route_yox_production_method(const YoxProductionRoutes& routes, std::string_view method,
                                                   const json::Value& payload) {
  for (const SiblingProductionRoute& sibling : routes.siblings) {
    if (auto taken = sibling(routes, method, payload)) return std::move(*taken);
  }
  return detail_production_router::run_common_checks(routes, method, payload);
}

json::Value dispatch_yox_production_request(const std::shared_ptr<const YoxProductionRoutes>& routes,
                                            std::string_view method, const json::Value& payload,
                                            std::string_view request_id, std::string_view correlation_id) {
  if (!routes || !routes->service) return detail_production_router::unavailable_envelope(request_id, correlation_id);
  // The call keeps its own counted reference for as long as it runs.
  const std::shared_ptr<const YoxProductionRoutes> held = routes;
  auto outcome = route_yox_production_method(*held, method, payload);
  if (!outcome) return build_error_response_envelope(request_id, correlation_id, outcome.error());
  return build_ok_response_envelope(request_id, std::move(outcome).value());
}

}  // namespace kiv::provider_host
