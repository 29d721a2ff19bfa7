// The "library." methods that read the library: "library.list" and
// "library.productFiles". Both are queries that run to their end inside the
// request and answer with the success envelope, or with the library error
// envelope of their short code ("kiv.library." and the code). Other
// "library." methods answer the family's "unavailable" error.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "provider-host/host/host_tasks.hpp"
#include "provider-host/host/method_table.hpp"
#include "zov-store/warehouse_items.hpp"

namespace kiv::acquisition::library_download {
struct LibraryDownloadService;
}

namespace kiv::orchestrator {
class ProductionService;
}

namespace kiv::provider_host {

struct AcquisitionService;

// What the library views read: the library database and the latest copy
// proofs (through the download service), the managed library root, the
// artifact mode used when the warehouse stores no global default, and the
// marketplace host that description links name.
struct LibraryViewService {
  std::shared_ptr<acquisition::library_download::LibraryDownloadService> downloads;
  std::filesystem::path managed_root;
  zov_store::ArtifactMode configured_default_mode = zov_store::ArtifactMode::UseOriginalUnitypackage;
  std::string marketplace_host;
};

// What the family's handlers are given: the host's tasks (the events of the
// download batches, the clock that stamps record changes) and each service
// a row names, null when the host has none.
struct LibraryRouteServices {
  HostTasks tasks;
  // The records, the imports and the removal.
  const AcquisitionService* acquisition = nullptr;
  // The removal and the download batches.
  acquisition::library_download::LibraryDownloadService* library_downloads = nullptr;
  // Whether the browser downloads are there (every download method but the
  // status query needs them).
  bool browser_downloads = false;
  // The saved recipes the removal checks references against.
  const orchestrator::ProductionService* yox_production = nullptr;
  const LibraryViewService* library_views = nullptr;
};

// The family's methods. Each handler checks the services its row names
// before anything else.
using LibraryMethodRow = MethodRow<const LibraryRouteServices, json::Value>;
std::span<const LibraryMethodRow> library_method_table();

// The response envelope of one "library." request (`payload` is the whole
// request payload).
json::Value handle_library_request(const LibraryRouteServices& services, std::string_view method,
                                   const json::Value& payload, std::string_view request_id,
                                   std::string_view correlation_id);

}  // namespace kiv::provider_host
