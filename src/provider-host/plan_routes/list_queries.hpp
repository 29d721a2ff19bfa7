// The three read-only list queries over the evidence stores: "record.list"
// (build records), "plan.list" (approved plans) and "inspection.list"
// (inspection evidence). Each reads every stored document of its kind, sorts
// the whole list stably, keeps the documents that pass the given filters,
// cuts one page and answers one four-key summary per document of the page
// with the number of documents that passed. Nothing is cached or changed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "orchestrator/plan_stores/record_stores.hpp"
#include "provider-host/protocol/list_filters.hpp"

namespace kiv::provider_host {

// The paging and filters of one list request.
struct ReadListParams {
  std::size_t limit = 50;
  std::size_t offset = 0;
  PlanListFilter filter;               // record.list, plan.list (text fully lower-cased)
  InspectionListFilter inspection;     // inspection.list
};

enum class ListQueryKind { Records, Plans, Inspections };

// The parameters of a request's "params" (a missing or non-object value
// reads as no parameters); none when a key outside the query's keys is
// present, or (inspection.list) "overallStatus" is a text other than
// "pass", "warn" and "fail", or "avatarRef" is present and not a text.
std::optional<ReadListParams> read_list_params(ListQueryKind kind, const json::Value& request);

// The response envelopes of the three queries.
json::Value list_build_summaries(const orchestrator::PlanBuildRecordStore& store, const json::Value& request,
                                 std::string_view request_id, std::string_view correlation_id);
json::Value list_plan_summaries(const orchestrator::ApprovedPlanStore& store, const json::Value& request,
                                std::string_view request_id, std::string_view correlation_id);
json::Value list_inspection_summaries(const orchestrator::InspectionEvidenceStore& store,
                                      const json::Value& request, std::string_view request_id,
                                      std::string_view correlation_id);

}  // namespace kiv::provider_host
