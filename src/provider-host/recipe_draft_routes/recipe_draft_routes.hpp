// The "recipeDraft." methods: checks that the request's "kind" is the
// method's ("query" or "command"), hands the params (null when the payload
// has none) to the method's handler with the services it needs, and wraps
// the answer. A handler's short failure code E is answered as
// "kiv.recipe_draft.<E>" with the one message key "errors.recipe.draftFailed".
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "provider-host/host/method_table.hpp"
#include "provider-host/host/request_workers.hpp"

namespace kiv::provider_host {

struct AcquisitionService;
struct ProductionRecordsService;

// What the family's handlers are given: the acquisition services with their
// draft store and library, and the production-records service whose recipe
// document store holds the legacy documents (may be null).
struct RecipeDraftRouteServices {
  const AcquisitionService& acquisition;
  const ProductionRecordsService* orchestration;
};
// A handler answers its value or the code suffix of its refusal.
using RecipeDraftMethodRow = MethodRow<const RecipeDraftRouteServices, Result<json::Value, std::string>>;
std::span<const RecipeDraftMethodRow> recipe_draft_method_table();

// "query" or "command": the kind a "recipeDraft." method must be sent with.
std::string_view recipe_draft_method_kind(std::string_view method);

// Without the acquisition services every method answers
// "kiv.recipe_draft.unavailable", whatever its kind.
json::Value handle_recipe_draft_family_request(const AcquisitionService* acquisition,
                                               const ProductionRecordsService* orchestration,
                                               std::string_view method, const json::Value& payload,
                                               std::string_view request_id, std::string_view correlation_id);

// Whether the frame is a request of one of the draft methods that check
// stored copies by their digests ("recipeDraft.materialsForLine",
// "recipeDraft.legacyCensus", "recipeDraft.migrateLegacy") or read every
// stored copy ("recipeDraft.selectionStatus"): a large library takes them
// seconds, so the frame loop hands them to the draft worker.
bool is_recipe_draft_worker_frame(const InboundFrame& frame);

// The draft worker: one thread (the requests it takes are answered in
// arrival order) that answers them through
// `handle_recipe_draft_family_request` over the two services. A front end's
// requests are queued, not refused: only a runaway sender, beyond 65,536
// outstanding requests or 64 MiB of their frames, is answered
// "kiv.recipe_draft.busy" (message key "errors.recipe.draftBusy", category
// "conflict", "retryable": true). A request that breaks down, and every one
// still pending at the closing, is answered "kiv.recipe_draft.unavailable".
inline constexpr std::size_t kDraftWorkerOutstandingLimit = 65536;
inline constexpr std::size_t kDraftWorkerFrameBytesLimit = std::size_t{64} << 20;
std::unique_ptr<RequestWorkers> spawn_recipe_draft_workers(std::shared_ptr<const AcquisitionService> acquisition,
                                                           std::shared_ptr<const ProductionRecordsService> orchestration);

}  // namespace kiv::provider_host
