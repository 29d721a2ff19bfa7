// The "catalog." methods: the catalog queries over the library database
// (list, detail, status, downloadable files), the submitted marketplace
// pages (search, orders, library pages), the library-sync runs and the
// product-enrichment methods, which go to their own handler.
//
// Each request runs to its end on the dispatcher's thread and answers one
// envelope. Every route error is recoverable, not retryable and carries no
// params; none names the offending member. Without the acquisition service
// every "catalog." name, an unknown one included, answers
// "kiv.catalog.unavailable".
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "provider-host/host/host_tasks.hpp"
#include "provider-host/host/method_table.hpp"

namespace kiv::provider_host {

struct AcquisitionService;

// What the family's handlers are given: the acquisition services with their
// library, and the host's tasks, whose store and events the library sync
// uses.
struct CatalogRouteServices {
  HostTasks tasks;
  const AcquisitionService& acquisition;
};
// The family's methods; the enrichment methods have their own table
// (catalog_enrichment_routes.hpp) behind the enrichment handler.
using CatalogMethodRow = MethodRow<const CatalogRouteServices, json::Value>;
std::span<const CatalogMethodRow> catalog_method_table();

// The response envelope of one "catalog." request (`payload` is the whole
// request payload). `tasks` gives the task store, the ids of tasks left
// unfinished by an earlier process and the runtime-event list.
json::Value handle_catalog_request(const AcquisitionService* service, const HostTasks& tasks, std::string_view method,
                                   const json::Value& payload, std::string_view request_id,
                                   std::string_view correlation_id);

// "catalog.beginLibrarySync", "catalog.librarySyncStatus",
// "catalog.finishLibrarySync" and a schema "0.3" "catalog.ingestLibraryPage":
// checks the kind, runs the sync handler and, after a successful finish,
// starts the reconciliation of the library copies keyed "sync:" and the run
// id.
json::Value handle_library_sync_request(const HostTasks& tasks, const AcquisitionService& service, std::string_view method,
                                        const json::Value& payload, std::string_view request_id,
                                        std::string_view correlation_id);

}  // namespace kiv::provider_host
