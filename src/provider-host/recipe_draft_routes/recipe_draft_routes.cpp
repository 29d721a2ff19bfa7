/*
 * Answers the draft methods by looking the name up in one table, calling the row's handler and
 * wrapping its value or refusal code in a response envelope. Small adapter handlers pick from the
 * services what a method needs and pass it on to the acquisition code. Slow requests take the same
 * path on a worker with a single thread, which adds only a check of the library file in front. The
 * handlers dereference the draft store and the library unchecked, so they must be reached through
 * the family function, which tests both first.
 */
#include "provider-host/recipe_draft_routes/recipe_draft_routes.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "acquisition/recipe_draft/draft_materials.hpp"
#include "acquisition/recipe_draft/legacy_recipe_documents.hpp"
#include "acquisition/recipe_draft/library_maintenance.hpp"
#include "acquisition/recipe_draft/recipe_selection_drafts.hpp"
#include "provider-host/host/family_routes.hpp"
#include "provider-host/host/host_services.hpp"
#include "provider-host/params/request_fields.hpp"
#include "provider-host/plan_routes/plan_service.hpp"
#include "provider-host/protocol/envelopes.hpp"

namespace kiv::provider_host {

namespace detail_recipe_draft_routes {

// The code sets the category as well as the suffix: "unavailable" and "store_failed" have their
// own, and any other code counts as a validation failure. So "invalid_params" becomes
// "kiv.recipe_draft.invalid_params" with category "validation". A new code that is not the
// sender's mistake needs its own case here.
json::Value draft_error_response(std::string_view code, std::string_view request_id,
                                 std::string_view correlation_id) {
  const std::string_view category = code == "unavailable"    ? "unavailable"
                                    : code == "store_failed" ? "internal"
                                                             : "validation";
  return build_error_response_envelope(request_id, correlation_id, "kiv.recipe_draft." + std::string(code),
                                       "errors.recipe.draftFailed", category, {});
}


// The unnamed first argument is ignored. It is there so that this function and the busy one below
// have the form the worker settings take.
json::Value draft_worker_unavailable(std::string_view, std::string_view request_id, std::string_view correlation_id) {
  return draft_error_response("unavailable", request_id, correlation_id);
}

// Built apart from `draft_error_response`, which would give "busy" the "draftFailed" message key
// and the category "validation".
json::Value draft_worker_busy(std::string_view, std::string_view request_id, std::string_view correlation_id) {
  return build_busy_response_envelope(
      request_id, correlation_id, "kiv.recipe_draft.busy", "errors.recipe.draftBusy",
      {{"detail", std::string("The draft request queue is full. Retry after pending requests finish.")}});
}

}  // namespace detail_recipe_draft_routes

namespace detail_recipe_draft_routes {

using DraftAnswer = acquisition::recipe_draft::DraftResult<json::Value>;

// The request's params as the draft handlers read them (null when absent).
json::Value draft_params(const MethodCall& call) {
  // A payload that is not an object has no member to find, so it ends in null too; the handlers
  // must accept null params.
  const auto found = call.payload.find("params");
  return found == call.payload.end() ? json::Value() : *found;
}

// The store's own methods.
DraftAnswer draft_store_method(const RecipeDraftRouteServices& services, const MethodCall& call) {
  // Serves several table rows and also names the table lacks. The method name is passed along
  // because the called function has to tell them apart.
  return acquisition::recipe_draft::handle_recipe_draft_request(*services.acquisition.recipe_drafts, call.method,
                                                                draft_params(call));
}

// Takes the draft store, the library and the data root together, since the answer depends on both
// the drafts and the stored copies.
DraftAnswer selection_status(const RecipeDraftRouteServices& services, const MethodCall& call) {
  const AcquisitionService& acquisition = services.acquisition;
  return acquisition::library_maintenance::handle_recipe_draft_selection_status(
      draft_params(call), *acquisition.recipe_drafts, *acquisition.library, acquisition.data_root);
}

DraftAnswer materials_for_line(const RecipeDraftRouteServices& services, const MethodCall& call) {
  const AcquisitionService& acquisition = services.acquisition;
  return acquisition::draft_materials::handle_materials_for_line(draft_params(call), *acquisition.recipe_drafts,
                                                                 *acquisition.library, acquisition.data_root);
}

// The legacy documents live in the recipe document store's folder, which
// only the production-records service knows.
std::optional<std::filesystem::path> legacy_recipe_folder(const RecipeDraftRouteServices& services) {
  // The service, its plans and their recipe store may each be absent, so the chain is tested link
  // by link. None of these gaps stops the request here: the legacy handlers are passed an empty
  // folder and decide the answer themselves.
  const ProductionRecordsService* orchestration = services.orchestration;
  if (orchestration != nullptr && orchestration->plans && orchestration->plans->recipes) {
    return orchestration->plans->recipes->folder;
  }
  return std::nullopt;
}

// The folder is looked up anew for each call, and an empty one is still handed on.
DraftAnswer migrate_legacy(const RecipeDraftRouteServices& services, const MethodCall& call) {
  const AcquisitionService& acquisition = services.acquisition;
  return acquisition::draft_materials::handle_legacy_migration(draft_params(call), *acquisition.library,
                                                               acquisition.data_root, *acquisition.recipe_drafts,
                                                               legacy_recipe_folder(services));
}

DraftAnswer legacy_census(const RecipeDraftRouteServices& services, const MethodCall& call) {
  const AcquisitionService& acquisition = services.acquisition;
  return acquisition::draft_materials::handle_legacy_census(draft_params(call), *acquisition.library,
                                                            acquisition.data_root, *acquisition.recipe_drafts,
                                                            legacy_recipe_folder(services));
}

// Short names that keep a table row readable.
constexpr auto kDraftQuery = MethodKind::Query;
constexpr auto kDraftCommand = MethodKind::Command;
constexpr auto kDrafts = HostService::RecipeDrafts;
constexpr auto kLegacy = HostService::LegacyRecipeDocuments;

// The kind in a row is what the request's "kind" is checked against, so a method that writes must
// not be listed as a query. The two legacy rows name another host service because they also need
// the old documents. A slow method added here must be added to `is_recipe_draft_worker_frame` as
// well.
constexpr RecipeDraftMethodRow kRecipeDraftMethods[] = {
    {"recipeDraft.get", kDraftQuery, kDrafts, "recipeDraft.get", draft_store_method},
    {"recipeDraft.list", kDraftQuery, kDrafts, "recipeDraft.list", draft_store_method},
    {"recipeDraft.save", kDraftCommand, kDrafts, "recipeDraft.save", draft_store_method},
    {"recipeDraft.addSelection", kDraftCommand, kDrafts, "recipeDraft.addSelection", draft_store_method},
    {"recipeDraft.selectionStatus", kDraftQuery, kDrafts, "recipeDraft.selectionStatus", selection_status},
    {"recipeDraft.materialsForLine", kDraftQuery, kDrafts, "recipeDraft.materialsForLine", materials_for_line},
    {"recipeDraft.migrateLegacy", kDraftCommand, kLegacy, "recipeDraft.migrateLegacy", migrate_legacy},
    {"recipeDraft.legacyCensus", kDraftQuery, kLegacy, "recipeDraft.legacyCensus", legacy_census},
};

}  // namespace detail_recipe_draft_routes

// The span views an array with static storage, so it stays valid for the whole run and the caller
// owns nothing.
std::span<const RecipeDraftMethodRow> recipe_draft_method_table() {
  return detail_recipe_draft_routes::kRecipeDraftMethods;
}

// A name outside the table counts as a command. "recipeDraft.foo" sent as a query is therefore
// refused with "invalid_params", while sent as a command it reaches `draft_store_method`.
std::string_view recipe_draft_method_kind(std::string_view method) {
  const RecipeDraftMethodRow* row = find_method_row(recipe_draft_method_table(), method);
  // Any other name goes to the draft store, which refuses it.
  return row != nullptr && row->kind == MethodKind::Query ? "query" : "command";
}

json::Value handle_recipe_draft_family_request(const AcquisitionService* acquisition,
                                               const ProductionRecordsService* orchestration,
                                               std::string_view method, const json::Value& payload,
                                               std::string_view request_id, std::string_view correlation_id) {
  using namespace detail_recipe_draft_routes;
  // This test is what lets the handlers dereference the draft store and the library.
  // `orchestration` is left out of it because only the legacy methods use it, and they accept its
  // absence.
  if (acquisition == nullptr || !acquisition->recipe_drafts || !acquisition->library) {
    return draft_error_response("unavailable", request_id, correlation_id);
  }
  // Checked before any handler runs, so a request marked as a query cannot set off a command.
  if (!request_kind_is(payload, recipe_draft_method_kind(method))) {
    return draft_error_response("invalid_params", request_id, correlation_id);
  }
  const RecipeDraftMethodRow* row = find_method_row(recipe_draft_method_table(), method);
  // Holds a plain reference and a plain pointer, so it must not outlive this call.
  const RecipeDraftRouteServices services{*acquisition, orchestration};
  const MethodCall call = method_call(method, payload, request_id, correlation_id);
  DraftAnswer answer = row != nullptr ? row->handle(services, call) : draft_store_method(services, call);
  // The error is tested before the value is moved out. The correlation id goes into error
  // envelopes only; the success envelope is given just the request id.
  if (!answer) return draft_error_response(answer.error(), request_id, correlation_id);
  return build_ok_response_envelope(request_id, std::move(answer).value());
}

// The names are listed by hand and must match the table's spelling, or a slow request is not
// picked out for the worker.
bool is_recipe_draft_worker_frame(const InboundFrame& frame) {
  return is_request_of(frame, {"recipeDraft.materialsForLine", "recipeDraft.legacyCensus", "recipeDraft.migrateLegacy",
                               "recipeDraft.selectionStatus"});
}

std::unique_ptr<RequestWorkers> spawn_recipe_draft_workers(std::shared_ptr<const AcquisitionService> acquisition,
                                                           std::shared_ptr<const ProductionRecordsService> orchestration) {
  namespace d = detail_recipe_draft_routes;
  RequestWorkerSettings settings;
  // One thread is what keeps the answers in arrival order; with more, a later request could
  // overtake an earlier one.
  settings.workers = 1;
  // The queue has as many slots as there may be outstanding requests, so the count limit governs
  // and not the queue's size. The byte limit is 67,108,864, which is 65,536 frames of 1,024 bytes:
  // with larger frames on average, the byte limit is met first.
  settings.queue_slots = kDraftWorkerOutstandingLimit;
  settings.outstanding_limit = kDraftWorkerOutstandingLimit;
  settings.outstanding_bytes_limit = kDraftWorkerFrameBytesLimit;
  // The closure runs after this function has returned, so it owns a share of both services and
  // keeps them alive for the worker's use.
  settings.answer = [acquisition = std::move(acquisition),
                     orchestration = std::move(orchestration)](const json::Value& payload) {
    // The closure is handed only the payload, so both ids are read from it again.
    const std::string request_id = request_text_member_or_invalid(payload, "requestId");
    const std::string correlation_id = request_text_member_or_invalid(payload, "correlationId");
    // These requests pass the frame loop by the dispatcher, so they meet the
    // check of the library file here, when they are run.
    if (acquisition && acquisition->library) {
      // A refusal ends the request before a handler touches the library. With no services or no
      // library this check is skipped, and the family function below answers "unavailable".
      if (auto refused = replaced_library_refusal(*acquisition->library, MethodFamily::RecipeDraft, request_id,
                                                  correlation_id)) {
        return std::move(*refused);
      }
    }
    return handle_recipe_draft_family_request(acquisition.get(), orchestration.get(),
                                              request_text_member_or_invalid(payload, "method"), payload,
                                              request_id, correlation_id);
  };
  settings.unavailable = d::draft_worker_unavailable;
  settings.busy = d::draft_worker_busy;
  return spawn_request_workers(std::move(settings));
}

}  // namespace kiv::provider_host
