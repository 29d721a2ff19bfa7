/*
 * Builds ready-made answers for several route families on top of the general envelope builders.
 * Successes pass through wrapped_operation and differ in schema version and operation name, while
 * each plain failure fixes its own code, message key and category. Only the answer to a refused
 * import makes a choice, based on the refusal it is given. No state is kept, so the functions can
 * be called in any order.
 */
#include "provider-host/catalog_routes/operation_results.hpp"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "provider-host/protocol/envelopes.hpp"

namespace kiv::provider_host {

namespace detail_operation_results {

// The result is taken by value and moved into the envelope, which spares a copy of a large list
// when the caller moves it in.
json::Value wrapped_operation(std::string_view request_id, std::string_view schema, std::string_view operation,
                              json::Value result) {
  json::Value value = json::Value::object();
  value["schemaVersion"] = std::string(schema);
  value["operation"] = std::string(operation);
  value["result"] = std::move(result);
  return build_ok_response_envelope(request_id, std::move(value));
}

}  // namespace detail_operation_results

json::Value build_operation_result_response(std::string_view request_id, std::string_view operation,
                                            json::Value result) {
  return detail_operation_results::wrapped_operation(request_id, "0.6", operation, std::move(result));
}

json::Value build_product_downloadables_response(std::string_view request_id, json::Value result) {
  return detail_operation_results::wrapped_operation(request_id, "0.7", "catalog.productDownloadables",
                                                     std::move(result));
}

json::Value respond_catalog_store_failed(std::string_view request_id, std::string_view correlation_id) {
  return build_error_response_envelope(request_id, correlation_id, "kiv.catalog.store_failed",
                                       "errors.catalog.storeFailed", "internal", {});
}

json::Value catalog_invalid_params_response(std::string_view request_id, std::string_view correlation_id) {
  return build_error_response_envelope(request_id, correlation_id, "kiv.catalog.invalid_params",
                                       "errors.catalog.invalidParams", "validation", {});
}

json::Value warehouse_import_refused_response(std::string_view request_id, std::string_view correlation_id,
                                              const orchestrator::AppErrorV1& refusal) {
  // Journal recovery is asked first, and an answer from it wins over the conflict test below,
  // whatever the refusal's category.
  if (auto answer = journal_recovery_response(request_id, correlation_id, refusal)) return std::move(*answer);
  // A conflict keeps the runtime's own code and message key, so the caller can tell it from a
  // failed store.
  if (refusal.category == orchestrator::ErrorCategory::Conflict) {
    return build_error_response_envelope(request_id, correlation_id, refusal.code, refusal.message_key,
                                         orchestrator::to_string(refusal.category), {});
  }
  // The refusal's code and message key are dropped here; the caller sees only the general store
  // failure.
  return warehouse_store_failed_response(request_id, correlation_id);
}

json::Value warehouse_store_failed_response(std::string_view request_id, std::string_view correlation_id) {
  return build_error_response_envelope(request_id, correlation_id, "kiv.warehouse.storeFailed",
                                       "errors.warehouse.storeFailed", "internal", {});
}

}  // namespace kiv::provider_host
