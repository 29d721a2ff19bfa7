// "library.productFiles": the files the marketplace offers for one product
// (its downloadables, by first sighting) and, for each, the original stored
// copies that came from it with their presence on disk, and the copy the
// library manages for it. Only reads.
//
// Failures are the short codes "invalid_params", "product_not_found" and
// "store_failed".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/library_view/copy_presence.hpp"

#include "acquisition/library_view/library_query.hpp"
#include "common/json.hpp"

namespace kiv::zov_store {
class ZovStore;
}

namespace kiv::acquisition::library_view {

// The fields of one stored copy that the view lists.
struct CopyRowProjection {
  std::string copy_id;
  std::string warehouse_item_id;
  std::string artifact_sha256;
  std::string relative_path;
  std::string stored_path;
  std::string created_at;
  bool generated = false;  // role "generated_vpm"

  bool operator==(const CopyRowProjection&) const = default;
};

// The rows carrying `copy_id`, in evidence order (copy ids are unique, so at
// most one).
std::vector<CopyRowProjection> select_copy_rows_for_copy_id(const std::vector<CopyEvidenceRow>& rows,
                                                            std::string_view copy_id);

Result<json::Value, Code> handle_library_product_files(const json::Value& params, zov_store::ZovStore& store,
                                                       const std::filesystem::path& managed_root,
                                                       std::string_view marketplace_host);

}  // namespace kiv::acquisition::library_view
