// The attribution of stored copies to the products they count for, written
// once over any read of the copies: the copy evidence rows of the store, or
// the compact facts the library list keeps of a large library.
//
// `Rows` gives, for the row at position i (0 <= i < size()):
// - `generated(i)`: whether the copy is a generated one;
// - `managed_downloadable(i)`, `parent_downloadable(i)`: the downloadable of
//   its managed library file and of its archive parent's, when it has them;
// - `parent_current(i)`: its archive parent still holds the content recorded
//   with it;
// - `item(i)`: the position of its warehouse item in `items`, `kNoItem` for
//   an item that is not listed; `item_id(i)`: that item's id;
// - `each_product(i, f)`: `f(p)` for the position p of each product key its
//   content is mapped to (in any order, repeats allowed);
// - `digest(i)`: its artifact digest, a view that lasts as long as the rows;
// - `word(i)`: its presence word (refined in place), or null when unknown;
// - `source_row(i)`: its evidence row (copy id and stored path), asked only
//   for a source copy whose proof must be compared.
// The managed digests go to `Digests`, a map from product key to a set that
// takes the digests by `emplace` (as texts, or as views of the rows').
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "acquisition/library_download/copy_proofs.hpp"

namespace kiv::acquisition::library_download::detail_copy_attribution {

inline constexpr std::uint32_t kNoItem = UINT32_MAX;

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

template <class Rows, class Digests>
AttributionByPosition evaluate_rows(const std::vector<WarehouseItemKind>& items,
                                    const ProductKeyPositions& product_keys, const Rows& rows,
                                    const std::unordered_map<std::int64_t, std::string>& downloadable_products,
                                    const std::map<std::string, Proof>& proofs,
                                    const std::map<std::string, std::string>& entry_products,
                                    Digests& managed_digests) {
  const std::size_t count = rows.size();
  AttributionBuilder attribution(product_keys, count);
  std::vector<bool> downloaded(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) downloaded[i] = items[i].kind == "downloaded_material";
  auto is_downloaded = [&](std::size_t row) {
    const std::uint32_t item = rows.item(row);
    return item != kNoItem && downloaded[item];
  };
  // Digest -> the products (positions, ascending by key) of managed downloads;
  // the digest as the rows name it (its text, or a position standing for it).
  using DigestKey = std::remove_cvref_t<decltype(rows.digest(0))>;
  std::unordered_map<DigestKey, std::vector<std::uint32_t>> digest_products;
  std::vector<std::uint32_t> candidates;

  // Managed downloads and copies of downloaded material.
  for (std::size_t i = 0; i < count; ++i) {
    const bool generated = rows.generated(i);
    candidates.clear();
    bool managed_road = false;
    const std::optional<std::int64_t> managed = rows.managed_downloadable(i);
    const std::optional<std::int64_t> downloadable = managed ? managed : rows.parent_downloadable(i);
    if (downloadable) {
      auto product = downloadable_products.find(*downloadable);
      if (product != downloadable_products.end()) {
        auto position = product_keys.positions.find(product->second);
        if (position != product_keys.positions.end()) {
          candidates.push_back(position->second);
          managed_road = true;
        }
      }
    }
    if (!managed_road && is_downloaded(i)) rows.each_product(i, [&](std::uint32_t p) { candidates.push_back(p); });
    if (candidates.empty()) continue;
    if (managed_road && !generated && (managed || rows.parent_current(i))) {
      const std::uint32_t product = candidates.front();
      const DigestKey digest = rows.digest(i);
      managed_digests[std::string(product_keys.keys[product])].emplace(digest);
      auto& products = digest_products[digest];
      products.push_back(product);
      attribution.sort_unique(products);
    }
    attribution.assign(i, candidates);
  }

  // Source copies: originals holding a managed download's content.
  if (!digest_products.empty()) {
    for (std::size_t i = 0; i < count; ++i) {
      if (rows.generated(i) || attribution.built().counts(i)) continue;
      auto products = digest_products.find(rows.digest(i));
      if (products == digest_products.end()) continue;
      candidates = products->second;
      auto bound = entry_products.find(std::string(rows.item_id(i)));
      if (bound != entry_products.end()) {
        std::erase_if(candidates, [&](std::uint32_t p) { return product_keys.keys[p] != bound->second; });
      }
      if (candidates.empty()) continue;
      library_view::CopyPresence* word = rows.word(i);
      if (word == nullptr) continue;
      const library_view::CopyEvidenceRow& row = rows.source_row(i);
      auto proof = proofs.find(row.copy.copy_id);
      if (*word == library_view::CopyPresence::Missing) {
        if (proof != proofs.end() && proof->second.outcome == "present" &&
            proof->second.stamp.expected == row.copy.artifact_sha256 &&
            proof->second.stamp.location == stamp_location(row.copy.stored_path)) {
          attribution.assign(i, candidates);
        }
      } else if (*word == library_view::CopyPresence::Present) {
        auto stamp = take_copy_stamp(row);
        if (!stamp || proof == proofs.end() || proof->second.stamp != *stamp) continue;
        const std::string& outcome = proof->second.outcome;
        if (outcome == "present") {
          attribution.assign(i, candidates);
        } else if (outcome == "changed") {
          *word = library_view::CopyPresence::Changed;
        } else if (outcome == "unreadable") {
          *word = library_view::CopyPresence::Unreadable;
        }
      }
    }
  }

  // Generated copies of other items count for what all originals share;
  // only the rows of items holding a generated copy are gathered.
  std::vector<bool> generating(items.size());
  bool any_generating = false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t item = rows.item(i);
    if (item != kNoItem && rows.generated(i) && !downloaded[item]) generating[item] = any_generating = true;
  }
  if (!any_generating) return attribution.take();
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> rows_by_item;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t item = rows.item(i);
    if (item != kNoItem && generating[item]) rows_by_item[item].push_back(i);
  }
  for (std::uint32_t item = 0; item < items.size(); ++item) {
    if (!generating[item]) continue;
    const std::vector<std::size_t>& item_rows = rows_by_item[item];
    std::optional<std::vector<std::uint32_t>> shared;
    bool any_original = false;
    const AttributionByPosition& so_far = attribution.built();
    for (std::size_t i : item_rows) {
      if (rows.generated(i)) continue;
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
      std::erase_if(*shared, [&](std::uint32_t p) {
        return std::find(so_far.begin_of(i), so_far.end_of(i), p) == so_far.end_of(i);
      });
    }
    if (!shared || shared->empty()) continue;
    for (std::size_t i : item_rows) {
      if (rows.generated(i)) attribution.assign(i, *shared);
    }
  }
  return attribution.take();
}

}  // namespace kiv::acquisition::library_download::detail_copy_attribution
