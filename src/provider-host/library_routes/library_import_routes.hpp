// Imports of material already on disk: "library.importFolders",
// "library.importPaths" (the library family, after its own checks of kind,
// schema version and key set) and "warehouse.import" (handed on unchecked).
// The route checks the source list and "autoGenerate", has the warehouse
// accept an import task and answers at once with the task's id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"

namespace kiv::provider_host {

struct AcquisitionService;

// "kiv.warehouse.invalid_params", "errors.warehouse.invalidParams",
// validation: the one answer of every malformed import request, with the
// reason (params {"reason"}) when there is one to tell.
json::Value warehouse_invalid_params_response(std::string_view request_id, std::string_view correlation_id,
                                              std::optional<std::string> reason = std::nullopt);

// The import method a request was routed to by its family's row.
enum class ImportMethod : std::uint8_t { WarehouseImport, LibraryImportFolders, LibraryImportPaths };

// Serves one import request. Every source must pass path_param_fault (an
// absolute path without a NUL). For the "library." methods the list key follows the method
// ("sourcePaths" for "library.importPaths"), sources must be distinct and at
// most 200, "commandId" is required and makes the acceptance idempotent. For
// "warehouse.import": "sourceFolders", no idempotency key.
json::Value handle_library_import_request(const AcquisitionService& service, ImportMethod method,
                                          const json::Value& payload, std::string_view request_id,
                                          std::string_view correlation_id);

}  // namespace kiv::provider_host
