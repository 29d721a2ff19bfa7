// "catalog.ingestLibraryPage": a purchased-library page or a single product
// page the front end fetched. Schema "0.3" belongs to the library-sync runs
// and goes on to their route. Schemas "0.1" and "0.2" are handled here: the
// page's products are recorded with their downloadable files (a product page
// also with its description dependencies), and a request that names a run
// moves that run's task along with the pages, so the front end can follow a
// multi-page import through task events.
//
// A run id must be "catalog-sync-" and 1 to 115 more letters, digits, "-",
// ".", ":" or "_": a run id is the id of the task this route drives, so it
// may never name another family's task (a download, an import) and move it
// through states while its own worker runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"

namespace kiv::provider_host {

struct HostTasks;
struct AcquisitionService;

json::Value handle_library_page_ingest_request(const HostTasks& tasks, const AcquisitionService& service,
                                               const json::Value& payload, std::string_view request_id,
                                               std::string_view correlation_id);

// {"page","pageParsedCount","pageUpsertedCount","pageRejectedCount",
// "nextPageUrl"}: the payload of the run task's changes and its result.
json::Value build_library_page_ingest_result(std::uint64_t page, std::uint64_t parsed, std::uint64_t upserted,
                                             std::uint64_t rejected, const std::optional<std::string>& next_page_url);

}  // namespace kiv::provider_host
