#include "provider-host/plan_routes/route_helpers.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/hash.hpp"
#include "orchestrator/plan_stores/record_stores.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::provider_host {

namespace detail_route_helpers {

const std::string& text_key(const json::Value& document, const char* key) {
  static const std::string kEmpty;
  if (!document.is_object()) return kEmpty;
  auto it = document.find(key);
  return it != document.end() && it->is_string() ? it->get_ref<const std::string&>() : kEmpty;
}

bool only_members(const json::Value& params, std::initializer_list<std::string_view> allowed) {
  if (!params.is_object()) return true;
  for (auto it = params.begin(); it != params.end(); ++it) {
    if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end()) return false;
  }
  return true;
}

}  // namespace detail_route_helpers

std::string json_value_digest_text(const json::Value& value) {
  return orchestrator::digest_json_value_sha256(value);
}

std::string format_lowercase_hex(std::span<const std::uint8_t> bytes) { return common::to_hex_lower(bytes); }

bool compare_documents_by_build_id(const json::Value& a, const json::Value& b) {
  return detail_route_helpers::text_key(a, "buildId") < detail_route_helpers::text_key(b, "buildId");
}

bool compare_documents_by_plan_id(const json::Value& a, const json::Value& b) {
  return detail_route_helpers::text_key(a, "planId") < detail_route_helpers::text_key(b, "planId");
}

bool compare_inspection_documents_newest_first(const json::Value& a, const json::Value& b) {
  using detail_route_helpers::text_key;
  const std::string& at_a = text_key(a, "performedAt");
  const std::string& at_b = text_key(b, "performedAt");
  if (at_a != at_b) return at_a > at_b;
  return text_key(a, "inspectionId") > text_key(b, "inspectionId");
}

orchestrator::AppErrorV1 warehouse_store_failed_error(std::string_view correlation_id,
                                                      const zov_store::ZovStoreError& error) {
  return orchestrator::app_error_with_param(
      orchestrator::new_app_error("kiv.warehouse.store_failed", orchestrator::ErrorCategory::Internal,
                                  "errors.warehouse.storeFailed", std::string(correlation_id)),
      "detail", orchestrator::ParamValue(error.to_string()));
}

DispatchOutcome recipe_store_failed_error_response(std::string_view request_id, std::string_view correlation_id) {
  return DispatchOutcome::response(build_error_response_envelope(
      request_id, correlation_id, "kiv.recipe.store_failed", "errors.recipe.storeFailed", "internal", {}));
}

bool params_have_key_outside_import_groups(const json::Value& params) {
  return !detail_route_helpers::only_members(params, {"groups", "autoGenerate", "schemaVersion"});
}

bool find_unexpected_params_key(const json::Value& params, std::string_view allowed) {
  return !detail_route_helpers::only_members(params, {"autoGenerate", "schemaVersion", allowed});
}

bool event_payload_equals_value(const orchestrator::TaskEvent& event, const json::Value& value) {
  return event.kind == orchestrator::TaskEventKind::Progress && event.payload == value;
}

}  // namespace kiv::provider_host
