/*
 * Answers the three list requests with one shared routine, list_summaries, steered by a constant
 * rule row per query and by the store's own list function. Control runs from the public wrapper
 * through read_list_params, the store read, the sort and the filter to one response envelope. Bad
 * parameters end the request before the store is read, and a failed read ends it before anything
 * is sorted. No state outlives a call, so two pages of one listing can come from different store
 * contents.
 */
#include "provider-host/plan_routes/list_queries.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/unicode.hpp"
#include "provider-host/plan_routes/route_helpers.hpp"
#include "provider-host/protocol/envelopes.hpp"

namespace kiv::provider_host {

namespace detail_list_queries {

constexpr std::size_t kMaxPageSize = 200;

// What tells the three queries apart.
struct ListQueryRules {
  std::array<std::string_view, 5> keys;  // the allowed params keys (empty slots unused)
  // The document members copied into each summary; one the document lacks appears there as null.
  std::array<const char*, 4> entry_keys;
  std::string_view invalid_code;
  std::string_view invalid_key;
  std::string_view store_failed_code;
  std::string_view store_failed_key;
  // Used as the order of std::stable_sort, so it must be a strict weak ordering that is false for
  // equal documents.
  bool (*before)(const json::Value&, const json::Value&);
  // True for inspections only, whose response value carries a schemaVersion beside total and
  // entries.
  bool with_schema_version;
};

constexpr ListQueryRules kRecordRules{{"limit", "offset", "text", "recipeId", "status"},
                                      {"buildId", "planId", "status", "finishedAt"},
                                      "kiv.record.invalid_params",
                                      "errors.record.invalidParams",
                                      "kiv.record.store_failed",
                                      "errors.record.storeFailed",
                                      compare_documents_by_build_id,
                                      false};
constexpr ListQueryRules kPlanRules{{"limit", "offset", "text", "recipeId", "status"},
                                    {"planId", "recipeId", "status", "approvedAt"},
                                    "kiv.plan.invalid_params",
                                    "errors.plan.invalidParams",
                                    "kiv.plan.store_failed",
                                    "errors.plan.storeFailed",
                                    compare_documents_by_plan_id,
                                    false};
constexpr ListQueryRules kInspectionRules{{"limit", "offset", "avatarRef", "overallStatus", ""},
                                          {"inspectionId", "avatarRef", "overallStatus", "performedAt"},
                                          "kiv.inspection.invalid_params",
                                          "errors.inspection.invalidParams",
                                          "kiv.inspection.store_failed",
                                          "errors.inspection.storeFailed",
                                          compare_inspection_documents_newest_first,
                                          true};

const ListQueryRules& rules_of(ListQueryKind kind) {
  switch (kind) {
    case ListQueryKind::Records:
      return kRecordRules;
    case ListQueryKind::Plans:
      return kPlanRules;
    case ListQueryKind::Inspections:
      return kInspectionRules;
  }
  // Reached only by a value outside the three enumerators; the switch has no default, so compilers
  // can warn when a new kind lacks a case.
  return kRecordRules;
}

// A JSON integer that is not negative.
std::optional<std::uint64_t> non_negative_integer(const json::Value& params, const char* key) {
  // A missing key, a fraction, a negative number and a text all read as no value, so the caller
  // keeps its default instead of refusing the request.
  const auto it = params.find(key);
  if (it == params.end()) return std::nullopt;
  // The unsigned form is read first because values above the signed 64-bit maximum would not
  // survive the signed read below.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::string> text_member(const json::Value& params, const char* key) {
  const auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

json::Value summary_entry(const json::Value& document, const std::array<const char*, 4>& keys) {
  json::Value entry = json::Value::object();
  for (const char* key : keys) {
    // A document that is not an object still yields an entry, with four nulls.
    const auto it = document.is_object() ? document.find(key) : document.end();
    entry[key] = document.is_object() && it != document.end() ? *it : json::Value(nullptr);
  }
  return entry;
}

// Store is deduced from both the store and the list function, so a wrapper that pairs a store with
// another store's function does not compile.
template <class Store>
json::Value list_summaries(ListQueryKind kind, const Store& store, const json::Value& request,
                           std::string_view request_id, std::string_view correlation_id,
                           Result<std::vector<json::Value>, orchestrator::RecordStoreError> (*list)(const Store&)) {
  const ListQueryRules& rules = rules_of(kind);
  const auto query = read_list_params(kind, request);
  if (!query) {
    return build_error_response_envelope(request_id, correlation_id, rules.invalid_code, rules.invalid_key,
                                         "validation", {});
  }
  auto documents = list(store);
  if (!documents) {
    return build_error_response_envelope(request_id, correlation_id, rules.store_failed_code,
                                         rules.store_failed_key, "internal", {});
  }
  std::vector<json::Value>& all = *documents;
  // Sorting comes before filtering and cutting, so positions mean the same for any offset;
  // documents that compare equal stay in the order the store gave.
  std::stable_sort(all.begin(), all.end(), rules.before);
  std::size_t total = 0;
  json::Value entries = json::Value::array();
  for (const json::Value& document : all) {
    const bool passes = kind == ListQueryKind::Inspections
                            ? matches_inspection_list_filter(query->inspection, document)
                        : kind == ListQueryKind::Plans ? matches_plan_list_filter(query->filter, document)
                                                       : matches_record_list_filter(query->filter, document);
    if (!passes) continue;
    // Here total is the position among the passing documents. With offset 2, limit 2 and five
    // passing, positions 2 and 3 are copied, and total still ends at 5 because counting goes on
    // after the page is full.
    if (total >= query->offset && entries.size() < query->limit) {
      entries.push_back(summary_entry(document, rules.entry_keys));
    }
    ++total;
  }
  json::Value value = json::Value::object();
  value["total"] = total;
  value["entries"] = std::move(entries);
  if (rules.with_schema_version) value["schemaVersion"] = "0.1";
  return build_ok_response_envelope(request_id, std::move(value));
}

}  // namespace detail_list_queries

std::optional<ReadListParams> read_list_params(ListQueryKind kind, const json::Value& request) {
  using namespace detail_list_queries;
  const ListQueryRules& rules = rules_of(kind);
  ReadListParams out;
  const auto found = request.is_object() ? request.find("params") : request.end();
  // Without a params object the defaults stand: 50 entries from offset 0 and no filters.
  if (!request.is_object() || found == request.end() || !found->is_object()) return out;
  const json::Value& params = *found;
  for (auto it = params.begin(); it != params.end(); ++it) {
    const std::string& key = it.key();
    // One unknown key refuses the whole request. Unused slots are skipped, so they admit no key.
    const bool allowed = std::any_of(rules.keys.begin(), rules.keys.end(),
                                     [&](std::string_view name) { return !name.empty() && name == key; });
    if (!allowed) return std::nullopt;
  }
  if (kind == ListQueryKind::Inspections) {
    // A status that is not a text is passed over and leaves the filter unset, whereas an avatarRef
    // of another type refuses the request.
    if (const auto status = params.find("overallStatus"); status != params.end() && status->is_string()) {
      const std::string& text = status->get_ref<const std::string&>();
      if (text != "pass" && text != "warn" && text != "fail") return std::nullopt;
      out.inspection.overall_status = text;
    }
    if (const auto avatar = params.find("avatarRef"); avatar != params.end()) {
      if (!avatar->is_string()) return std::nullopt;
      out.inspection.avatar_ref = avatar->get<std::string>();
    }
  } else {
    // Only the search text is lower-cased; recipeId and status are kept as sent.
    if (auto text = text_member(params, "text")) out.filter.text = common::to_lower_full(*text);
    out.filter.recipe_id = text_member(params, "recipeId");
    out.filter.status = text_member(params, "status");
  }
  if (auto limit = non_negative_integer(params, "limit")) {
    // A limit of 0 becomes 1 and 500 becomes 200.
    out.limit = static_cast<std::size_t>(std::clamp<std::uint64_t>(*limit, 1, kMaxPageSize));
  }
  if (auto offset = non_negative_integer(params, "offset")) {
    // The bound matters where size_t is narrower than 64 bits: a huge offset then stays huge
    // instead of wrapping to a small one. An offset past the last match gives an empty page with
    // the full total.
    out.offset = static_cast<std::size_t>(std::min<std::uint64_t>(*offset, SIZE_MAX));
  }
  return out;
}

json::Value list_build_summaries(const orchestrator::PlanBuildRecordStore& store, const json::Value& request,
                                 std::string_view request_id, std::string_view correlation_id) {
  return detail_list_queries::list_summaries(ListQueryKind::Records, store, request, request_id, correlation_id,
                                             orchestrator::list_plan_build_records);
}

json::Value list_plan_summaries(const orchestrator::ApprovedPlanStore& store, const json::Value& request,
                                std::string_view request_id, std::string_view correlation_id) {
  return detail_list_queries::list_summaries(ListQueryKind::Plans, store, request, request_id, correlation_id,
                                             orchestrator::list_approved_plans);
}

json::Value list_inspection_summaries(const orchestrator::InspectionEvidenceStore& store,
                                      const json::Value& request, std::string_view request_id,
                                      std::string_view correlation_id) {
  return detail_list_queries::list_summaries(ListQueryKind::Inspections, store, request, request_id,
                                             correlation_id, orchestrator::list_inspection_evidence);
}

}  // namespace kiv::provider_host
