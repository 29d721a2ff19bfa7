// Envelopes shared by the library, catalog, dependencies, warehouse and
// downloads routes: the operation result wrapper and the ready-made store
// failure and invalid-params errors. Every error here is a route error:
// recoverable, not retryable, without params.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "orchestrator/records/task_records.hpp"

namespace kiv::provider_host {

// The success envelope around {"schemaVersion":"0.6","operation":operation,
// "result":result}.
json::Value build_operation_result_response(std::string_view request_id, std::string_view operation,
                                            json::Value result);

// The same with "schemaVersion" "0.7" and "operation"
// "catalog.productDownloadables".
json::Value build_product_downloadables_response(std::string_view request_id, json::Value result);

// "kiv.catalog.store_failed", "errors.catalog.storeFailed", internal.
json::Value respond_catalog_store_failed(std::string_view request_id, std::string_view correlation_id);

// "kiv.catalog.invalid_params", "errors.catalog.invalidParams", validation.
json::Value catalog_invalid_params_response(std::string_view request_id, std::string_view correlation_id);

// "kiv.warehouse.storeFailed" (camel case), "errors.warehouse.storeFailed",
// internal: how the warehouse, import-path and migration-group routes
// answer a failed library store.
json::Value warehouse_store_failed_response(std::string_view request_id, std::string_view correlation_id);

// The answer to an import command the task runtime refused: an idempotency
// conflict (the command id reused with other parameters) is answered as the
// runtime's conflict ("kiv.task.idempotency_conflict", conflict); every
// other refusal as the warehouse store failure above.
json::Value warehouse_import_refused_response(std::string_view request_id, std::string_view correlation_id,
                                              const orchestrator::AppErrorV1& refusal);

}  // namespace kiv::provider_host
