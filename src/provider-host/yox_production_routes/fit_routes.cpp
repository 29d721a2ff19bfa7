/*
 * Answers the four requests on saved garment fits: list, save, rename and delete. Each arm checks
 * its parameters first and returns the first failure, so the store is reached only with values of
 * the right form. The store functions do the work on the service's data folder, and the arm turns
 * what they return into a JSON answer with a common head. Saving also depends on the work lanes,
 * because a line with work running or waiting is refused.
 */
#include "provider-host/yox_production_routes/fit_routes.hpp"

#include <utility>

#include "common/codec_io.hpp"
#include "common/unicode.hpp"
#include "orchestrator/yox_production/fits/saved_fits.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_recipe/recipe_validation.hpp"
#include "provider-host/yox_production_routes/route_params.hpp"
#include "provider-host/yox_production_routes/unity_work_lane.hpp"

namespace kiv::provider_host {

namespace detail_fit_routes {

namespace ko = orchestrator;
using ko::AppErrorV1;

AppErrorV1 invalid(std::string detail) { return ko::new_yox_production_error("params_invalid", std::move(detail)); }

// 1 to 80 characters, not white space only (the store's own rule is
// stricter and is applied by the store).
Result<std::string, AppErrorV1> read_fit_name(const json::Value& params) {
  KIV_TRY(std::string name, read_required_text_param(params, "name"));
  // The limit counts code points, not bytes: 80 characters of three bytes each, 240 bytes in all,
  // still pass.
  if (common::code_point_count(name) > 80 || is_blank_text(name)) {
    return Err(invalid("A fit name is a single line of 1-80 characters."));
  }
  return name;
}

// 5 to 76 bytes beginning "fit-", only ASCII letters, digits, '_' and '-'.
Result<std::string, AppErrorV1> read_fit_id(const json::Value& params) {
  KIV_TRY(std::string id, read_required_text_param(params, "fitId"));
  // The prefix alone is 4 bytes, so the lower bound asks for at least one character after it:
  // "fit-" is refused and "fit-a" passes. The character rule keeps dots and path separators out of
  // an id that goes to the store together with the data folder.
  if (id.size() < 5 || id.size() > 76 || !id.starts_with("fit-") || !has_only_identifier_chars(id)) {
    return Err(invalid("Invalid fit identity."));
  }
  return id;
}

json::Value answer_head() {
  json::Value answer = json::Value::object();
  answer["schemaVersion"] = "0.1";
  return answer;
}

}  // namespace detail_fit_routes

// Keeps the order of the input and gives an empty array for no fits. The objects of a fit are
// reduced to their count.
json::Value summarize_saved_fits(const std::vector<orchestrator::StoredFit>& fits) {
  json::Value items = json::Value::array();
  for (const orchestrator::StoredFit& fit : fits) {
    json::Value item = json::Value::object();
    item["fitId"] = fit.fit_id;
    item["name"] = fit.name;
    item["createdAt"] = fit.created_at;
    item["updatedAt"] = fit.updated_at;
    item["garment"] = json::to_value(fit.garment);
    item["avatar"] = json::to_value(fit.avatar);
    item["objectCount"] = fit.objects.size();
    items.push_back(std::move(item));
  }
  return items;
}

ProductionRouteOutcome yox_production_list_fits_arm(const ProductionArmInput& input) {
  json::Value answer = detail_fit_routes::answer_head();
  answer["fits"] = summarize_saved_fits(orchestrator::list_saved_fits(input.routes.service->data_folder()));
  return answer;
}

ProductionRouteOutcome yox_production_save_fit_arm(const ProductionArmInput& input) {
  namespace d = detail_fit_routes;
  KIV_TRY(std::string digest, read_required_text_param(input.params, "changesDigest"));
  // Exactly 64 lower-case hex digits; the same digest in upper case is refused.
  if (!orchestrator::is_lower_hex_of(digest, 64)) return Err(d::invalid("A reviewed fit changes digest is required."));
  KIV_TRY(std::string name, d::read_fit_name(input.params));
  KIV_TRY(std::string run_id, read_required_text_param(input.params, "runId"));
  // Checked before the source id is read, so a busy line answers "busy" even if that parameter is
  // missing.
  if (input.routes.lanes->is_run_in_admission_set(run_id)) {
    return Err(orchestrator::new_yox_production_error("busy", "This line has work running or waiting."));
  }
  KIV_TRY(std::string source_id, read_required_text_param(input.params, "sourceId"));
  // The digest goes along with the save, so the store knows which reviewed changes the caller
  // means.
  KIV_TRY(orchestrator::StoredFit fit,
          orchestrator::save_garment_fit(*input.routes.service, run_id, source_id, name, digest));
  json::Value answer = d::answer_head();
  answer["fitId"] = fit.fit_id;
  answer["name"] = fit.name;
  answer["createdAt"] = fit.created_at;
  answer["updatedAt"] = fit.updated_at;
  return answer;
}

ProductionRouteOutcome yox_production_rename_fit_arm(const ProductionArmInput& input) {
  namespace d = detail_fit_routes;
  // Both parameters are read before the store is called, so a bad name changes nothing.
  KIV_TRY(std::string fit_id, d::read_fit_id(input.params));
  KIV_TRY(std::string name, d::read_fit_name(input.params));
  const orchestrator::ProductionService& service = *input.routes.service;
  KIV_TRY(orchestrator::StoredFit fit, orchestrator::rename_saved_fit(service.data_folder(), fit_id, name,
                                                                      service.clock()));
  // The answer is built from the fit the store returned, not from the request.
  json::Value answer = d::answer_head();
  answer["fitId"] = fit.fit_id;
  answer["name"] = fit.name;
  return answer;
}

ProductionRouteOutcome yox_production_delete_fit_arm(const ProductionArmInput& input) {
  namespace d = detail_fit_routes;
  KIV_TRY(std::string fit_id, d::read_fit_id(input.params));
  KIV_TRY_VOID(orchestrator::delete_saved_fit(input.routes.service->data_folder(), fit_id));
  json::Value answer = d::answer_head();
  // The id is moved only here, after the deletion has used it.
  answer["fitId"] = std::move(fit_id);
  return answer;
}

}  // namespace kiv::provider_host
