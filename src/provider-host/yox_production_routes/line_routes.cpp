#include "provider-host/yox_production_routes/line_routes.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "common/codec_io.hpp"
#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "orchestrator/yox_production/fits/fits.hpp"
#include "orchestrator/yox_production/fits/saved_fits.hpp"
#include "orchestrator/yox_production/lines/line_progress.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/recipes/recipe_store.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"
#include "provider-host/yox_production_routes/line_view.hpp"
#include "provider-host/yox_production_routes/route_params.hpp"
#include "provider-host/yox_production_routes/unity_work_lane.hpp"

namespace kiv::provider_host {

namespace detail_line_routes {

json::Value lane_entries_value(const std::vector<orchestrator::LaneEntry>& entries) {
  json::Value out = json::Value::array();
  for (const auto& entry : entries) out.push_back(json::to_value(entry));
  return out;
}

// Whether the folder can be opened for listing (a missing folder, a file
// or a folder without read permission cannot).
bool folder_readable(const std::string& path) {
  return common::list_directory(common::path_from_utf8(path)).has_value();
}

template <class T>
json::Value values_of(const std::vector<T>& records) {
  json::Value out = json::Value::array();
  for (const auto& record : records) out.push_back(json::to_value(record));
  return out;
}

json::Value usual_durations_value(const orchestrator::UsualStepDurations& durations) {
  json::Value out = json::Value::object();
  for (const auto& [key, seconds] : durations) out[key] = seconds;
  return out;
}

// A JSON number written as a non-negative integer (no sign, fraction or
// exponent) with the value 1, 2 or 3.
std::optional<unsigned> read_capacity(const json::Value& params) {
  const auto it = params.find("capacity");
  if (it == params.end()) return std::nullopt;
  std::uint64_t value = 0;
  if (it->is_number_unsigned()) {
    value = it->get<std::uint64_t>();
  } else if (it->is_number_integer()) {
    const auto signed_value = it->get<std::int64_t>();
    if (signed_value < 0) return std::nullopt;
    value = static_cast<std::uint64_t>(signed_value);
  } else {
    return std::nullopt;
  }
  if (value < 1 || value > 3) return std::nullopt;
  return static_cast<unsigned>(value);
}

}  // namespace detail_line_routes

json::Value summarize_line_for_list(const orchestrator::ProductionRun& line,
                                    const orchestrator::ProductionService& service) {
  json::Value entry = json::Value::object();
  entry["runId"] = line.run_id;
  entry["phase"] = line.phase;
  json::Value names = json::Value::array();
  for (std::size_t i = 0; i < line.sources.size() && i < 3; ++i) names.push_back(line.sources[i].item_name);
  entry["sourceNames"] = std::move(names);
  if (!detail_line_routes::folder_readable(line.project_root)) entry["projectGone"] = true;
  if (line.recipe_id && orchestrator::load_saved_recipe(service.data_folder(), *line.recipe_id)) {
    entry["recipeId"] = *line.recipe_id;
  }
  return entry;
}

json::Value present_fit_changes(std::string_view run_id, const std::vector<orchestrator::GarmentFitChanges>& changes) {
  json::Value out = json::Value::array();
  for (const auto& garment : changes) {
    json::Value entry = json::Value::object();
    entry["sourceId"] = garment.source_id;
    entry["moved"] = detail_line_routes::values_of(garment.moved);
    json::Value missing = json::Value::array();
    for (const auto& path : garment.missing) missing.push_back(path);
    entry["missing"] = std::move(missing);
    entry["changesDigest"] = orchestrator::fit_changes_digest(run_id, garment.source_id, garment);
    out.push_back(std::move(entry));
  }
  return out;
}

ProductionRouteOutcome yox_production_list_arm(const ProductionArmInput& input) {
  UnityWorkLaneState& lanes = *input.routes.lanes;
  const orchestrator::ProductionService& service = *input.routes.service;
  const UnityLaneStatus status = lanes.unity_lane_status();
  KIV_TRY(std::vector<orchestrator::ProductionRun> lines, orchestrator::list_recent_production_runs(service));
  json::Value runs = json::Value::array();
  for (auto& line : lines) {
    runs.push_back(summarize_line_for_list(annotate_line_with_live_state(std::move(line), lanes), service));
  }
  KIV_TRY(std::vector<orchestrator::ProductionSource> sources, service.adapter().list_local_package_inputs());
  KIV_TRY(std::vector<orchestrator::ProductionEditor> editors, orchestrator::service_list_production_editors(service));

  json::Value answer = json::Value::object();
  answer["schemaVersion"] = "0.1";
  answer["sources"] = detail_line_routes::values_of(sources);
  answer["editors"] = detail_line_routes::values_of(editors);
  answer["runs"] = std::move(runs);
  answer["busy"] = !status.running.empty();
  answer["capacity"] = status.capacity;
  answer["running"] = detail_line_routes::lane_entries_value(status.running);
  answer["queued"] = detail_line_routes::lane_entries_value(status.queued);
  return answer;
}

ProductionRouteOutcome yox_production_get_arm(const ProductionArmInput& input) {
  const orchestrator::ProductionService& service = *input.routes.service;
  KIV_TRY(std::string run_id, read_required_text_param(input.params, "runId"));
  KIV_TRY(orchestrator::ProductionRun stored, orchestrator::read_production_run(service, run_id));
  const orchestrator::ProductionRun line = annotate_line_with_live_state(std::move(stored), *input.routes.lanes);
  std::optional<json::Value> progress;
  if (is_unity_work_phase(line.phase)) progress = orchestrator::read_production_progress(service, line);
  const orchestrator::LineFitView fits = orchestrator::read_bridge_fit_changes(service.data_folder(), line);

  json::Value view = production_line_view(line);
  json::swap_remove(view, "fitChanges");
  if (!fits.fit_changes.empty()) view["fitChanges"] = present_fit_changes(line.run_id, fits.fit_changes);
  if (!fits.available_fits.empty()) view["availableFits"] = detail_line_routes::values_of(fits.available_fits);
  view["usualDurations"] = detail_line_routes::usual_durations_value(orchestrator::compute_usual_step_durations(service));
  view["progress"] = progress ? std::move(*progress) : json::Value();
  return view;
}

ProductionRouteOutcome yox_production_set_capacity_arm(const ProductionArmInput& input) {
  const std::optional<unsigned> capacity = detail_line_routes::read_capacity(input.params);
  if (!capacity) return Err(orchestrator::new_yox_production_error("params_invalid", "Capacity must be 1, 2 or 3."));
  KIV_TRY_VOID(input.routes.lanes->set_unity_work_capacity(*capacity));
  json::Value answer = json::Value::object();
  answer["schemaVersion"] = "0.1";
  answer["capacity"] = *capacity;
  return answer;
}

}  // namespace kiv::provider_host
