#include "acquisition/copy_proofs.hpp"

#include <unordered_set>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"

#include "acquisition/library_fs.hpp"
#include "common/hash.hpp"

namespace kiv::acquisition::library_download {

using library_view::CopyPresence;

std::optional<Stamp> take_copy_stamp(const library_view::CopyEvidenceRow& row) {
  auto status = library_fs::status_no_follow(row.copy.stored_path);
  if (!status || status->kind != library_fs::EntryKind::File) return std::nullopt;
  auto modified = library_fs::to_system_time(status->modified);
  if (!modified) return std::nullopt;
  std::optional<SystemTime> created;
  if (status->created) {
    created = library_fs::to_system_time(*status->created);
    if (!created) return std::nullopt;
  }
  return Stamp{stamp_location(row.copy.stored_path), row.copy.artifact_sha256, status->size, *modified, created};
}

json::Value serialize_stamp(const Stamp& stamp) { return json::to_value(stamp); }
json::Value serialize_proof(const Proof& proof) { return json::to_value(proof); }

std::string stamp_location(std::string_view stored_path) { return common::sha256_hex(stored_path); }

CopyEvaluation evaluate_copy_presence(const std::vector<WarehouseItemKind>& items,
                                      const std::set<std::string>& product_keys,
                                      const std::vector<library_view::CopyEvidenceRow>& rows,
                                      const std::unordered_map<std::int64_t, std::string>& downloadable_products,
                                      library_view::PresenceMap& presence, const std::map<std::string, Proof>& proofs,
                                      const std::map<std::string, std::string>& entry_products,
                                      library_view::CopyPresenceChecker* checker) {
  CopyEvaluation out;
  std::unordered_set<std::string> downloaded_items;
  out.attribution.reserve(rows.size());
  for (const auto& item : items) {
    if (item.kind == "downloaded_material") downloaded_items.insert(item.warehouse_item_id);
  }
  std::unordered_map<std::string, std::set<std::string>> digest_products;

  // Managed downloads and copies of downloaded material.
  for (const auto& row : rows) {
    const bool generated = row.copy.role == zov_store::CopyRole::GeneratedVpm;
    std::set<std::string> candidates;
    bool managed_road = false;
    auto downloadable = row.managed_downloadable_id ? row.managed_downloadable_id : row.archive_parent_downloadable_id;
    if (downloadable) {
      auto product = downloadable_products.find(*downloadable);
      if (product != downloadable_products.end() && product_keys.contains(product->second)) {
        candidates.insert(product->second);
        managed_road = true;
      }
    }
    if (!managed_road && downloaded_items.contains(row.copy.warehouse_item_id)) {
      for (const auto& product : row.product_ids) {
        if (product_keys.contains(product)) candidates.insert(product);
      }
    }
    if (candidates.empty()) continue;
    if (managed_road && !generated && (row.managed_downloadable_id || row.archive_parent_current)) {
      const std::string& product = *candidates.begin();
      out.managed_digests[product].insert(row.copy.artifact_sha256);
      digest_products[row.copy.artifact_sha256].insert(product);
    }
    out.attribution[row.copy.copy_id] = std::move(candidates);
  }

  // Source copies: originals holding a managed download's content.
  for (const auto& row : rows) {
    if (row.copy.role == zov_store::CopyRole::GeneratedVpm || out.attribution.contains(row.copy.copy_id)) continue;
    auto products = digest_products.find(row.copy.artifact_sha256);
    if (products == digest_products.end()) continue;
    std::set<std::string> candidates = products->second;
    auto bound = entry_products.find(row.copy.warehouse_item_id);
    if (bound != entry_products.end()) {
      std::erase_if(candidates, [&](const std::string& p) { return p != bound->second; });
    }
    if (candidates.empty()) continue;
    auto word = presence.find(row.copy.copy_id);
    if (word == presence.end()) {
      if (checker == nullptr) continue;
      word = presence.emplace(row.copy.copy_id, library_view::classify_copy_presence(*checker, row)).first;
    }
    auto proof = proofs.find(row.copy.copy_id);
    if (word->second == CopyPresence::Missing) {
      if (proof != proofs.end() && proof->second.outcome == "present" &&
          proof->second.stamp.expected == row.copy.artifact_sha256 &&
          proof->second.stamp.location == stamp_location(row.copy.stored_path)) {
        out.attribution[row.copy.copy_id] = std::move(candidates);
      }
    } else if (word->second == CopyPresence::Present) {
      auto stamp = take_copy_stamp(row);
      if (!stamp || proof == proofs.end() || proof->second.stamp != *stamp) continue;
      const std::string& outcome = proof->second.outcome;
      if (outcome == "present") {
        out.attribution[row.copy.copy_id] = std::move(candidates);
      } else if (outcome == "changed") {
        word->second = CopyPresence::Changed;
      } else if (outcome == "unreadable") {
        word->second = CopyPresence::Unreadable;
      }
    }
  }

  // Generated copies of other items count for what all originals share;
  // only the rows of items holding a generated copy are gathered.
  std::unordered_set<std::string_view> generating_items;
  for (const auto& row : rows) {
    if (row.copy.role == zov_store::CopyRole::GeneratedVpm) generating_items.insert(row.copy.warehouse_item_id);
  }
  std::unordered_map<std::string_view, std::vector<const library_view::CopyEvidenceRow*>> rows_by_item;
  if (!generating_items.empty()) {
    for (const auto& row : rows) {
      if (generating_items.contains(row.copy.warehouse_item_id)) rows_by_item[row.copy.warehouse_item_id].push_back(&row);
    }
  }
  for (const auto& item : items) {
    if (downloaded_items.contains(item.warehouse_item_id)) continue;
    auto item_rows = rows_by_item.find(item.warehouse_item_id);
    if (item_rows == rows_by_item.end()) continue;
    std::optional<std::set<std::string>> shared;
    bool any_original = false;
    for (const auto* row : item_rows->second) {
      if (row->copy.role == zov_store::CopyRole::GeneratedVpm) continue;
      auto entry = out.attribution.find(row->copy.copy_id);
      if (!any_original) {
        any_original = true;
        if (entry == out.attribution.end()) break;
        shared = entry->second;
        continue;
      }
      if (entry == out.attribution.end()) {
        shared.reset();
        break;
      }
      std::erase_if(*shared, [&](const std::string& p) { return !entry->second.contains(p); });
    }
    if (!shared || shared->empty()) continue;
    for (const auto* row : item_rows->second) {
      if (row->copy.role == zov_store::CopyRole::GeneratedVpm) out.attribution[row->copy.copy_id] = *shared;
    }
  }
  return out;
}

}  // namespace kiv::acquisition::library_download
