/*
 * Gives two entry points to one attribution algorithm, which decides for which products stored
 * copies count, and makes the stamps that algorithm compares with recorded proofs. An adapter
 * presents the evidence rows by position, and a callback supplies each row's presence word. One
 * entry point works with copy ids and a presence map it can fill on demand; the other works with a
 * presence vector parallel to the rows. In both, the algorithm may change presence words in the
 * caller's container, so presence should be read after the call.
 */
#include "acquisition/library_download/copy_proofs.hpp"

#include <algorithm>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"

#include "acquisition/library_download/copy_attribution.hpp"
#include "acquisition/shared/library_fs.hpp"
#include "common/hash.hpp"
#include "common/path_text.hpp"

namespace kiv::acquisition::library_download {

using library_view::CopyPresence;

// Describes the file as it lies on disk without reading its content: the digest in the stamp is
// the recorded one, not one computed here. A link, a directory or a path whose status cannot be
// read gives no stamp, and the attribution then leaves a present source copy uncounted.
std::optional<Stamp> take_copy_stamp(const library_view::CopyEvidenceRow& row) {
  auto status = library_fs::status_no_follow(common::path_from_utf8(row.copy.stored_path));
  if (!status || status->kind != library_fs::EntryKind::File) return std::nullopt;
  auto modified = library_fs::to_system_time(status->modified);
  if (!modified) return std::nullopt;
  std::optional<SystemTime> created;
  // A file system that reports no creation time still gives a stamp, with that field empty. A time
  // that is reported but cannot be converted gives none, so the two cases never look alike in a
  // comparison.
  if (status->created) {
    created = library_fs::to_system_time(*status->created);
    if (!created) return std::nullopt;
  }
  return Stamp{stamp_location(row.copy.stored_path), row.copy.artifact_sha256, status->size, *modified, created};
}

json::Value serialize_stamp(const Stamp& stamp) { return json::to_value(stamp); }
json::Value serialize_proof(const Proof& proof) { return json::to_value(proof); }

// Hashes the stored path text exactly as it is, with no normalization, so two spellings of one
// path, such as a different letter case, are different locations and a proof for one does not
// match the other.
std::string stamp_location(std::string_view stored_path) { return common::sha256_hex(stored_path); }

namespace detail_copy_proofs {

// The copy evidence rows as the attribution reads them; `word_of(position,
// row)` gives a pointer to the row's presence word, or null when unknown.
template <class WordOf>
class EvidenceRows {
 public:
  // Keeps references to the keys and rows, and views of the ids inside `items`, so all three must
  // outlive this object and stay unmodified meanwhile. If an id occurs twice in `items`, emplace
  // keeps the first position.
  EvidenceRows(const std::vector<WarehouseItemKind>& items, const ProductKeyPositions& keys,
               const std::vector<library_view::CopyEvidenceRow>& rows, WordOf word_of)
      : keys_(keys), rows_(rows), word_of_(std::move(word_of)) {
    item_positions_.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      item_positions_.emplace(items[i].warehouse_item_id, static_cast<std::uint32_t>(i));
    }
  }

  std::size_t size() const { return rows_.size(); }
  bool generated(std::size_t i) const { return rows_[i].copy.role == zov_store::CopyRole::GeneratedVpm; }
  std::optional<std::int64_t> managed_downloadable(std::size_t i) const { return rows_[i].managed_downloadable_id; }
  std::optional<std::int64_t> parent_downloadable(std::size_t i) const {
    return rows_[i].archive_parent_downloadable_id;
  }
  bool parent_current(std::size_t i) const { return rows_[i].archive_parent_current; }
  std::uint32_t item(std::size_t i) const {
    auto found = item_positions_.find(rows_[i].copy.warehouse_item_id);
    return found == item_positions_.end() ? detail_copy_attribution::kNoItem : found->second;
  }
  std::string_view item_id(std::size_t i) const { return rows_[i].copy.warehouse_item_id; }
  // Products outside the key list are dropped silently, so a row mapped only to such products
  // yields no candidates.
  template <class F>
  void each_product(std::size_t i, F f) const {
    for (const auto& product : rows_[i].product_ids) {
      auto found = keys_.positions.find(product);
      if (found != keys_.positions.end()) f(found->second);
    }
  }
  // A view, not a copy: the attribution keys its digest table by these views, which point into the
  // rows.
  std::string_view digest(std::size_t i) const { return rows_[i].copy.artifact_sha256; }
  // Called only for a source copy whose content matches a managed download, so a callback that has
  // to look at the disk does so for few rows. The pointer is used before the next row's word is
  // asked for.
  library_view::CopyPresence* word(std::size_t i) const { return word_of_(i, rows_[i]); }
  const library_view::CopyEvidenceRow& source_row(std::size_t i) const { return rows_[i]; }

 private:
  const ProductKeyPositions& keys_;
  const std::vector<library_view::CopyEvidenceRow>& rows_;
  WordOf word_of_;
  std::unordered_map<std::string_view, std::uint32_t> item_positions_;
};

template <class WordOf>
CopyEvaluationByPosition evaluate_evidence(const std::vector<WarehouseItemKind>& items,
                                           const ProductKeyPositions& product_keys,
                                           const std::vector<library_view::CopyEvidenceRow>& rows,
                                           const std::unordered_map<std::int64_t, std::string>& downloadable_products,
                                           const std::map<std::string, Proof>& proofs,
                                           const std::map<std::string, std::string>& entry_products, WordOf word_of) {
  // The adapter lives only for this call, while the digests are collected straight into the
  // result.
  const EvidenceRows<WordOf> adapted(items, product_keys, rows, std::move(word_of));
  CopyEvaluationByPosition out;
  out.attribution = detail_copy_attribution::evaluate_rows(items, product_keys, adapted, downloadable_products,
                                                           proofs, entry_products, out.managed_digests);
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
  // The set iterates in ascending order, so positions follow key order: keys "a" and "b" get 0 and
  // 1.
  ProductKeyPositions keys;
  keys.keys.reserve(product_keys.size());
  for (const auto& key : product_keys) keys.add(key);
  // A word already in the map is taken as it is. A missing one is classified with the checker and
  // stored, so the caller's map can grow and later calls reuse it. Without a checker the word
  // stays unknown, and the row is not counted as a source copy.
  auto word_of = [&](std::size_t, const library_view::CopyEvidenceRow& row) -> CopyPresence* {
    auto word = presence.find(row.copy.copy_id);
    if (word == presence.end()) {
      if (checker == nullptr) return nullptr;
      word = presence.emplace(row.copy.copy_id, library_view::classify_copy_presence(*checker, row)).first;
    }
    return &word->second;
  };
  auto positional =
      detail_copy_proofs::evaluate_evidence(items, keys, rows, downloadable_products, proofs, entry_products, word_of);
  CopyEvaluation out;
  out.managed_digests = std::move(positional.managed_digests);
  const AttributionByPosition& attribution = positional.attribution;
  // Turns positions back into key texts, so the result does not depend on the local key list. Rows
  // that count for no product get no entry at all: a copy id absent from the result means none,
  // not an empty set.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!attribution.counts(i)) continue;
    std::set<std::string> products;
    for (const std::uint32_t* p = attribution.begin_of(i); p != attribution.end_of(i); ++p) products.emplace(keys.keys[*p]);
    out.attribution[rows[i].copy.copy_id] = std::move(products);
  }
  return out;
}

// `presence` must have an entry for each row, in the same order, because it is indexed without a
// check. No word is ever unknown here, so nothing is classified; a source copy marked Present
// still has its file status read for the stamp. A proof with the same stamp and outcome "changed"
// turns that entry from Present to Changed in the caller's vector.
CopyEvaluationByPosition evaluate_copy_presence_by_position(
    const std::vector<WarehouseItemKind>& items, const ProductKeyPositions& product_keys,
    const std::vector<library_view::CopyEvidenceRow>& rows,
    const std::unordered_map<std::int64_t, std::string>& downloadable_products, std::vector<library_view::CopyPresence>& presence,
    const std::map<std::string, Proof>& proofs, const std::map<std::string, std::string>& entry_products) {
  auto word_of = [&](std::size_t position, const library_view::CopyEvidenceRow&) { return &presence[position]; };
  return detail_copy_proofs::evaluate_evidence(items, product_keys, rows, downloadable_products, proofs,
                                               entry_products, word_of);
}

}  // namespace kiv::acquisition::library_download
