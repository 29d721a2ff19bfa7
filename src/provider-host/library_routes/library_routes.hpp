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
#include "provider-host/host/method_table.hpp"
#include "zov-store/warehouse_items.hpp"

namespace kiv::acquisition::library_download {
struct LibraryDownloadService;
}

namespace kiv::provider_host {

struct HostState;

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

// The response envelope of one "library." request (`payload` is the whole
// request payload).
// The family's methods. Each handler checks the services its row names
// (read through the host state) before anything else.
using LibraryMethodRow = MethodRow<HostState, json::Value>;
std::span<const LibraryMethodRow> library_method_table();

json::Value handle_library_request(HostState& state, std::string_view method, const json::Value& payload,
                                   std::string_view request_id, std::string_view correlation_id);

}  // namespace kiv::provider_host
