#include "acquisition/library_view/product_files.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "acquisition/library_view/copy_presence.hpp"
#include "zov-store/catalog.hpp"
#include "zov-store/library_evidence.hpp"
#include "zov-store/local_artifacts.hpp"
#include "zov-store/managed_library_files.hpp"

namespace kiv::acquisition::library_view {

namespace detail_product_files {

json::Value copy_entry(const zov_store::ArtifactCopy& copy, const std::vector<CopyEvidenceRow>& evidence,
                       const std::filesystem::path& managed_root) {
  auto row = std::find_if(evidence.begin(), evidence.end(),
                          [&](const CopyEvidenceRow& r) { return r.copy.copy_id == copy.copy_id; });
  const CopyPresence presence =
      row == evidence.end() ? CopyPresence::Unreadable : classify_copy_presence_under_root(managed_root, *row);
  json::Value entry = json::Value::object();
  entry["copyId"] = copy.copy_id;
  entry["entryId"] = copy.warehouse_item_id;
  entry["fileName"] = copy.relative_path;
  entry["artifactSha256"] = copy.artifact_sha256;
  entry["presence"] = std::string(copy_presence_text(presence));
  return entry;
}

}  // namespace detail_product_files

std::vector<CopyRowProjection> select_copy_rows_for_copy_id(const std::vector<CopyEvidenceRow>& rows,
                                                            std::string_view copy_id) {
  std::vector<CopyRowProjection> out;
  for (const auto& row : rows) {
    if (row.copy.copy_id != copy_id) continue;
    out.push_back(CopyRowProjection{row.copy.copy_id, row.copy.warehouse_item_id, row.copy.artifact_sha256,
                                    row.copy.relative_path, row.copy.stored_path, row.copy.created_at,
                                    row.copy.role == zov_store::CopyRole::GeneratedVpm});
  }
  return out;
}

Result<json::Value, Code> handle_library_product_files(const json::Value& params, zov_store::ZovStore& store,
                                                       const std::filesystem::path& managed_root,
                                                       std::string_view marketplace_host) {
  KIV_TRY(const auto request, check_product_files_request(params));
  const Code store_failed = "store_failed";
  auto detail = zov_store::read_catalog_product_detail(store, request.product_id);
  if (!detail) return Err(store_failed);
  if (!*detail) return Err(Code("product_not_found"));
  auto evidence = zov_store::list_library_copy_evidence(store);
  if (!evidence) return Err(store_failed);
  auto downloadables = zov_store::list_product_downloadables(store, request.product_id);
  if (!downloadables) return Err(store_failed);

  json::Value items = json::Value::array();
  for (const auto& [downloadable_id, anchor_text] : *downloadables) {
    auto managed = zov_store::read_managed_library_file(store, downloadable_id);
    if (!managed) return Err(store_failed);
    std::vector<zov_store::ArtifactCopy> candidates;
    if (*managed) {
      for (auto& row : select_copy_rows_for_copy_id(*evidence, (*managed)->copy_id)) {
        candidates.push_back(zov_store::ArtifactCopy{
            std::move(row.copy_id), std::move(row.warehouse_item_id), std::move(row.artifact_sha256),
            std::move(row.relative_path), std::move(row.stored_path),
            row.generated ? zov_store::CopyRole::GeneratedVpm : zov_store::CopyRole::Original,
            std::move(row.created_at)});
      }
    } else {
      auto found = zov_store::find_copies_downloaded_from_downloadable(store, marketplace_host, downloadable_id);
      if (!found) return Err(store_failed);
      candidates = std::move(found).value();
    }
    json::Value copies = json::Value::array();
    for (const auto& copy : candidates) {
      if (copy.role == zov_store::CopyRole::GeneratedVpm) continue;
      copies.push_back(detail_product_files::copy_entry(copy, *evidence, managed_root));
    }
    json::Value item = json::Value::object();
    item["downloadableId"] = downloadable_id;
    item["fileName"] = anchor_text;
    item["managedCopyId"] = *managed ? json::Value((*managed)->copy_id) : json::Value(nullptr);
    item["copies"] = std::move(copies);
    items.push_back(std::move(item));
  }
  json::Value answer = json::Value::object();
  answer["schemaVersion"] = "0.1";
  answer["productId"] = request.product_id;
  answer["items"] = std::move(items);
  return answer;
}

}  // namespace kiv::acquisition::library_view
