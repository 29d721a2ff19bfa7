// The "catalog." methods that submitted marketplace pages reach: the search
// page, the orders page and the four library-sync methods. Each checks the
// request's kind, runs to its end inside the request and answers with the
// success envelope or the catalog error envelope of its short code.
// Other "catalog." methods answer the family's "unavailable" error.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "acquisition/acquisition_settings.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace kiv::zov_store {
class ZovStore;
}
namespace kiv::acquisition::description_dependencies {
class TermsLinkFinder;
}

namespace kiv::provider_host {

struct HostState;

// The catalog service: the marketplace hosts, the library database and the
// hooks later subsystems fill.
struct CatalogService {
  acquisition::AcquisitionSettings settings;
  std::shared_ptr<zov_store::ZovStore> library;
  // Finds licence-terms links in descriptions (optional).
  std::shared_ptr<const acquisition::description_dependencies::TermsLinkFinder> terms_links;
  // Starts the reconciliation of stored library copies after a successful
  // library sync, keyed "sync:" and the run id (optional). A failure on the
  // library store answers the catalog store failure instead of the finish.
  std::function<Result<void, std::string>(std::string_view key)> reconcile_sources;
};

// The response envelope of one "catalog." request (`payload` is the whole
// request payload).
json::Value handle_catalog_request(HostState& state, std::string_view method, const json::Value& payload,
                                   std::string_view request_id, std::string_view correlation_id);

}  // namespace kiv::provider_host
