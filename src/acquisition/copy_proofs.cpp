#include "acquisition/copy_proofs.hpp"

#include <algorithm>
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

namespace detail_copy_proofs {

// Collects one row's candidate products (positions), then stores them
// ascending by key and each once.
class AttributionBuilder {
 public:
  AttributionBuilder(const ProductKeyPositions& keys, std::size_t rows) : keys_(keys) {
    out_.ranges.assign(rows, {0, 0});
    out_.products.reserve(rows);
  }

  // Stores `candidates` (sorted and made unique here) as the row's products.
  void assign(std::size_t row, std::vector<std::uint32_t>& candidates) {
    sort_unique(candidates);
    const auto first = static_cast<std::uint32_t>(out_.products.size());
    out_.products.insert(out_.products.end(), candidates.begin(), candidates.end());
    out_.ranges[row] = {first, static_cast<std::uint32_t>(out_.products.size())};
  }

  void sort_unique(std::vector<std::uint32_t>& positions) const {
    if (positions.size() < 2) return;
    std::sort(positions.begin(), positions.end(),
              [&](std::uint32_t a, std::uint32_t b) { return keys_.keys[a] < keys_.keys[b]; });
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  }

  const AttributionByPosition& built() const { return out_; }
  AttributionByPosition take() { return std::move(out_); }

 private:
  const ProductKeyPositions& keys_;
  AttributionByPosition out_;
};

// The attribution of every row; `word_of(position, row)` gives a pointer to
// the row's presence word (refined in place), or null when it is unknown.
template <class WordOf>
CopyEvaluationByPosition evaluate_rows(const std::vector<WarehouseItemKind>& items, const ProductKeyPositions& product_keys,
                                       const std::vector<library_view::CopyEvidenceRow>& rows,
                                       const std::unordered_map<std::int64_t, std::string>& downloadable_products,
                                       const std::map<std::string, Proof>& proofs,
                                       const std::map<std::string, std::string>& entry_products, WordOf word_of) {
  CopyEvaluationByPosition out;
  AttributionBuilder attribution(product_keys, rows.size());
  std::unordered_set<std::string_view> downloaded_items;
  for (const auto& item : items) {
    if (item.kind == "downloaded_material") downloaded_items.insert(item.warehouse_item_id);
  }
  auto position_of = [&](std::string_view key) -> const std::uint32_t* {
    auto found = product_keys.positions.find(key);
    return found == product_keys.positions.end() ? nullptr : &found->second;
  };
  // Digest -> the products (positions, ascending by key) of managed downloads.
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> digest_products;
  std::vector<std::uint32_t> candidates;

  // Managed downloads and copies of downloaded material.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    const bool generated = row.copy.role == zov_store::CopyRole::GeneratedVpm;
    candidates.clear();
    bool managed_road = false;
    auto downloadable = row.managed_downloadable_id ? row.managed_downloadable_id : row.archive_parent_downloadable_id;
    if (downloadable) {
      auto product = downloadable_products.find(*downloadable);
      if (product != downloadable_products.end()) {
        if (const std::uint32_t* position = position_of(product->second)) {
          candidates.push_back(*position);
          managed_road = true;
        }
      }
    }
    if (!managed_road && downloaded_items.contains(row.copy.warehouse_item_id)) {
      for (const auto& product : row.product_ids) {
        if (const std::uint32_t* position = position_of(product)) candidates.push_back(*position);
      }
    }
    if (candidates.empty()) continue;
    if (managed_road && !generated && (row.managed_downloadable_id || row.archive_parent_current)) {
      const std::uint32_t product = candidates.front();
      out.managed_digests[std::string(product_keys.keys[product])].insert(row.copy.artifact_sha256);
      auto& products = digest_products[row.copy.artifact_sha256];
      products.push_back(product);
      attribution.sort_unique(products);
    }
    attribution.assign(i, candidates);
  }

  // Source copies: originals holding a managed download's content.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    if (row.copy.role == zov_store::CopyRole::GeneratedVpm || attribution.built().counts(i)) continue;
    auto products = digest_products.find(row.copy.artifact_sha256);
    if (products == digest_products.end()) continue;
    candidates = products->second;
    auto bound = entry_products.find(row.copy.warehouse_item_id);
    if (bound != entry_products.end()) {
      std::erase_if(candidates, [&](std::uint32_t p) { return product_keys.keys[p] != bound->second; });
    }
    if (candidates.empty()) continue;
    library_view::CopyPresence* word = word_of(i, row);
    if (word == nullptr) continue;
    auto proof = proofs.find(row.copy.copy_id);
    if (*word == CopyPresence::Missing) {
      if (proof != proofs.end() && proof->second.outcome == "present" &&
          proof->second.stamp.expected == row.copy.artifact_sha256 &&
          proof->second.stamp.location == stamp_location(row.copy.stored_path)) {
        attribution.assign(i, candidates);
      }
    } else if (*word == CopyPresence::Present) {
      auto stamp = take_copy_stamp(row);
      if (!stamp || proof == proofs.end() || proof->second.stamp != *stamp) continue;
      const std::string& outcome = proof->second.outcome;
      if (outcome == "present") {
        attribution.assign(i, candidates);
      } else if (outcome == "changed") {
        *word = CopyPresence::Changed;
      } else if (outcome == "unreadable") {
        *word = CopyPresence::Unreadable;
      }
    }
  }

  // Generated copies of other items count for what all originals share;
  // only the rows of items holding a generated copy are gathered.
  std::unordered_set<std::string_view> generating_items;
  for (const auto& row : rows) {
    if (row.copy.role == zov_store::CopyRole::GeneratedVpm) generating_items.insert(row.copy.warehouse_item_id);
  }
  std::unordered_map<std::string_view, std::vector<std::size_t>> rows_by_item;
  if (!generating_items.empty()) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (generating_items.contains(rows[i].copy.warehouse_item_id)) rows_by_item[rows[i].copy.warehouse_item_id].push_back(i);
    }
  }
  for (const auto& item : items) {
    if (downloaded_items.contains(item.warehouse_item_id)) continue;
    auto item_rows = rows_by_item.find(item.warehouse_item_id);
    if (item_rows == rows_by_item.end()) continue;
    std::optional<std::vector<std::uint32_t>> shared;
    bool any_original = false;
    const AttributionByPosition& so_far = attribution.built();
    for (std::size_t i : item_rows->second) {
      if (rows[i].copy.role == zov_store::CopyRole::GeneratedVpm) continue;
      const bool counts = so_far.counts(i);
      if (!any_original) {
        any_original = true;
        if (!counts) break;
        shared.emplace(so_far.begin_of(i), so_far.end_of(i));
        continue;
      }
      if (!counts) {
        shared.reset();
        break;
      }
      std::erase_if(*shared, [&](std::uint32_t p) { return std::find(so_far.begin_of(i), so_far.end_of(i), p) == so_far.end_of(i); });
    }
    if (!shared || shared->empty()) continue;
    for (std::size_t i : item_rows->second) {
      if (rows[i].copy.role == zov_store::CopyRole::GeneratedVpm) attribution.assign(i, *shared);
    }
  }
  out.attribution = attribution.take();
  return out;
}

}  // namespace detail_copy_proofs

CopyEvaluation evaluate_copy_presence(const std::vector<WarehouseItemKind>& items,
                                      const std::set<std::string>& product_keys,
                                      const std::vector<library_view::CopyEvidenceRow>& rows,
                                      const std::unordered_map<std::int64_t, std::string>& downloadable_products,
                                      library_view::PresenceMap& presence, const std::map<std::string, Proof>& proofs,
                                      const std::map<std::string, std::string>& entry_products,
                                      library_view::CopyPresenceChecker* checker) {
  ProductKeyPositions keys;
  keys.keys.reserve(product_keys.size());
  for (const auto& key : product_keys) keys.add(key);
  auto word_of = [&](std::size_t, const library_view::CopyEvidenceRow& row) -> CopyPresence* {
    auto word = presence.find(row.copy.copy_id);
    if (word == presence.end()) {
      if (checker == nullptr) return nullptr;
      word = presence.emplace(row.copy.copy_id, library_view::classify_copy_presence(*checker, row)).first;
    }
    return &word->second;
  };
  auto positional = detail_copy_proofs::evaluate_rows(items, keys, rows, downloadable_products, proofs, entry_products, word_of);
  CopyEvaluation out;
  out.managed_digests = std::move(positional.managed_digests);
  const AttributionByPosition& attribution = positional.attribution;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!attribution.counts(i)) continue;
    std::set<std::string> products;
    for (const std::uint32_t* p = attribution.begin_of(i); p != attribution.end_of(i); ++p) products.emplace(keys.keys[*p]);
    out.attribution[rows[i].copy.copy_id] = std::move(products);
  }
  return out;
}

CopyEvaluationByPosition evaluate_copy_presence_by_position(
    const std::vector<WarehouseItemKind>& items, const ProductKeyPositions& product_keys,
    const std::vector<library_view::CopyEvidenceRow>& rows,
    const std::unordered_map<std::int64_t, std::string>& downloadable_products, std::vector<library_view::CopyPresence>& presence,
    const std::map<std::string, Proof>& proofs, const std::map<std::string, std::string>& entry_products) {
  auto word_of = [&](std::size_t position, const library_view::CopyEvidenceRow&) { return &presence[position]; };
  return detail_copy_proofs::evaluate_rows(items, product_keys, rows, downloadable_products, proofs, entry_products, word_of);
}

}  // namespace kiv::acquisition::library_download
