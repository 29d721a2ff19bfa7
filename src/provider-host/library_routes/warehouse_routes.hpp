// The "warehouse." methods: the item listing and one item's detail, the
// artifact mode of one item and the global default, and the warehouse's
// background tasks (VPM generation, deletion of originals, adoption of
// finished downloads, imports). Queries answer from the library database;
// task methods answer at once with the id of the accepted task.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "provider-host/host/method_table.hpp"

namespace kiv::provider_host {

struct AcquisitionService;

// The family's methods over the acquisition services (with their library
// and task runtime).
using WarehouseMethodRow = MethodRow<const AcquisitionService, json::Value>;
std::span<const WarehouseMethodRow> warehouse_method_table();

// One "warehouse." request; `service` absent (or without its task runtime)
// answers "kiv.warehouse.unavailable" for every method.
json::Value handle_warehouse_request(const AcquisitionService* service, std::string_view method,
                                     const json::Value& payload, std::string_view request_id,
                                     std::string_view correlation_id);

// The answer of one "warehouse.listEntries" request as `handle_warehouse_request`
// gives it, as its compact text in pieces of about a mebibyte, one after
// another: written entry by entry, so that the listing of a large library
// never stands whole as a value, nor grows as one text.
std::vector<std::string> warehouse_list_entries_text(const AcquisitionService* service, const json::Value& payload,
                                                     std::string_view request_id, std::string_view correlation_id);

}  // namespace kiv::provider_host
