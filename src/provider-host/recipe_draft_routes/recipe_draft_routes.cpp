#include "provider-host/recipe_draft_routes/recipe_draft_routes.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "acquisition/draft_materials.hpp"
#include "acquisition/legacy_recipe_documents.hpp"
#include "acquisition/library_maintenance.hpp"
#include "acquisition/recipe_selection_drafts.hpp"
#include "provider-host/host/host_services.hpp"
#include "provider-host/plan_routes/plan_service.hpp"
#include "provider-host/protocol/envelopes.hpp"

namespace kiv::provider_host {

namespace detail_recipe_draft_routes {

struct KindRow {
  std::string_view method;
  std::string_view kind;
};

constexpr KindRow kKindRows[] = {
    {"recipeDraft.get", "query"},
    {"recipeDraft.list", "query"},
    {"recipeDraft.save", "command"},
    {"recipeDraft.addSelection", "command"},
    {"recipeDraft.selectionStatus", "query"},
    {"recipeDraft.materialsForLine", "query"},
    {"recipeDraft.migrateLegacy", "command"},
    {"recipeDraft.legacyCensus", "query"},
};

json::Value draft_error_response(std::string_view code, std::string_view request_id,
                                 std::string_view correlation_id) {
  const std::string_view category = code == "unavailable"    ? "unavailable"
                                    : code == "store_failed" ? "internal"
                                                             : "validation";
  return build_error_response_envelope(request_id, correlation_id, "kiv.recipe_draft." + std::string(code),
                                       "errors.recipe.draftFailed", category, {});
}

constexpr std::size_t kDraftWorkerQueueSlots = 16;

json::Value draft_worker_unavailable(std::string_view request_id, std::string_view correlation_id) {
  return draft_error_response("unavailable", request_id, correlation_id);
}

json::Value draft_worker_busy(std::string_view request_id, std::string_view correlation_id) {
  return build_error_response_envelope(request_id, correlation_id, "kiv.recipe_draft.busy",
                                       "errors.recipe.draftFailed", "conflict", {});
}

}  // namespace detail_recipe_draft_routes

std::string_view recipe_draft_method_kind(std::string_view method) {
  for (const auto& row : detail_recipe_draft_routes::kKindRows) {
    if (row.method.size() == method.size() && row.method == method) return row.kind;
  }
  // Any other name goes to the draft store, which refuses it.
  return "command";
}

json::Value handle_recipe_draft_family_request(const AcquisitionService* acquisition,
                                               const ProductionRecordsService* orchestration,
                                               std::string_view method, const json::Value& payload,
                                               std::string_view request_id, std::string_view correlation_id) {
  using detail_recipe_draft_routes::draft_error_response;
  if (acquisition == nullptr || !acquisition->recipe_drafts || !acquisition->library) {
    return draft_error_response("unavailable", request_id, correlation_id);
  }
  const auto kind = payload.is_object() ? payload.find("kind") : payload.end();
  if (!payload.is_object() || kind == payload.end() || !kind->is_string() ||
      kind->get_ref<const std::string&>() != recipe_draft_method_kind(method)) {
    return draft_error_response("invalid_params", request_id, correlation_id);
  }
  const auto found = payload.find("params");
  const json::Value params = found == payload.end() ? json::Value() : *found;

  auto& drafts = *acquisition->recipe_drafts;
  auto& library = *acquisition->library;
  const auto& managed_root = acquisition->data_root;
  acquisition::recipe_draft::DraftResult<json::Value> answer = Err(std::string("unavailable"));
  if (method == "recipeDraft.selectionStatus") {
    answer = acquisition::library_maintenance::handle_recipe_draft_selection_status(params, drafts, library,
                                                                                   managed_root);
  } else if (method == "recipeDraft.materialsForLine") {
    answer = acquisition::draft_materials::handle_materials_for_line(params, drafts, library, managed_root);
  } else if (method == "recipeDraft.migrateLegacy" || method == "recipeDraft.legacyCensus") {
    // The legacy documents live in the recipe document store's folder, which
    // only the production-records service knows.
    std::optional<std::filesystem::path> recipe_folder;
    if (orchestration != nullptr && orchestration->plans && orchestration->plans->recipes) {
      recipe_folder = orchestration->plans->recipes->folder;
    }
    auto handler = method == "recipeDraft.migrateLegacy" ? acquisition::draft_materials::handle_legacy_migration
                                                         : acquisition::draft_materials::handle_legacy_census;
    answer = handler(params, library, managed_root, drafts, recipe_folder);
  } else {
    answer = acquisition::recipe_draft::handle_recipe_draft_request(drafts, method, params);
  }
  if (!answer) return draft_error_response(answer.error(), request_id, correlation_id);
  return build_ok_response_envelope(request_id, std::move(answer).value());
}

bool is_recipe_draft_worker_frame(const InboundFrame& frame) {
  return is_request_of(frame, {"recipeDraft.materialsForLine", "recipeDraft.legacyCensus", "recipeDraft.migrateLegacy"});
}

std::unique_ptr<RequestWorkers> spawn_recipe_draft_workers(std::shared_ptr<const AcquisitionService> acquisition,
                                                           std::shared_ptr<const ProductionRecordsService> orchestration) {
  namespace d = detail_recipe_draft_routes;
  RequestWorkerSettings settings;
  settings.workers = 1;
  settings.queue_slots = d::kDraftWorkerQueueSlots;
  settings.outstanding_limit = d::kDraftWorkerQueueSlots + 1;
  settings.answer = [acquisition = std::move(acquisition),
                     orchestration = std::move(orchestration)](const json::Value& payload) {
    return handle_recipe_draft_family_request(acquisition.get(), orchestration.get(),
                                              request_text_member_or_invalid(payload, "method"), payload,
                                              request_text_member_or_invalid(payload, "requestId"),
                                              request_text_member_or_invalid(payload, "correlationId"));
  };
  settings.unavailable = d::draft_worker_unavailable;
  settings.busy = d::draft_worker_busy;
  return spawn_request_workers(std::move(settings));
}

}  // namespace kiv::provider_host
