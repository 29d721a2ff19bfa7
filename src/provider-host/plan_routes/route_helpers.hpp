// Small stateless helpers that several route families share: a content
// digest of a JSON value, lower-case hex, the orderings of the plan, record
// and inspection lists, ready-made store-failure errors, the member checks
// of the library imports and a test on stored progress events.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "provider-host/protocol/dispatch_outcome.hpp"

namespace kiv::zov_store {
struct ZovStoreError;
}

namespace kiv::provider_host {

// "sha256:" and the lower-case hex SHA-256 of the value's compact text.
std::string json_value_digest_text(const json::Value& value);

// Two lower-case hex digits per byte; empty for no bytes.
std::string format_lowercase_hex(std::span<const std::uint8_t> bytes);

// Whether a sorts before b: by the text member ("buildId", "planId")
// ascending, or newest "performedAt" first and then the larger
// "inspectionId"; a missing or non-text member counts as the empty text.
bool compare_documents_by_build_id(const json::Value& a, const json::Value& b);
bool compare_documents_by_plan_id(const json::Value& a, const json::Value& b);
bool compare_inspection_documents_newest_first(const json::Value& a, const json::Value& b);

// "kiv.warehouse.store_failed" with the store error's display text as "detail".
orchestrator::AppErrorV1 warehouse_store_failed_error(std::string_view correlation_id,
                                                      const zov_store::ZovStoreError& error);
// The "respond" outcome with the "kiv.recipe.store_failed" envelope.
DispatchOutcome recipe_store_failed_error_response(std::string_view request_id, std::string_view correlation_id);

// Whether a member of `params` is not "groups", "autoGenerate" or "schemaVersion".
bool params_have_key_outside_import_groups(const json::Value& params);
// Whether a member of `params` is not "autoGenerate", "schemaVersion" or `allowed`.
bool find_unexpected_params_key(const json::Value& params, std::string_view allowed);

// Whether the event is a progress event whose payload equals `value`.
bool event_payload_equals_value(const orchestrator::TaskEvent& event, const json::Value& value);

}  // namespace kiv::provider_host
