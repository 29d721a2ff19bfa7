// Small routines the acquisition code shares: a bounded text collector for
// extracted document text, de-duplication of draft selections, lookups over
// an item's stored copies, list filters, and three text routines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "acquisition/recipe_draft/draft_records.hpp"
#include "zov-store/library_records.hpp"
#include "zov-store/local_artifacts.hpp"

namespace kiv::acquisition {

inline constexpr std::size_t kCollectedTextLimit = 2097152;  // 2 MiB

// Collects extracted text up to 2 MiB, asking the cancellation probe at most
// once per 4,096 bytes. A refused write appends nothing and records why.
class BoundedTextCollector {
 public:
  explicit BoundedTextCollector(std::function<bool()> should_stop) : probe_(std::move(should_stop)) {}

  // False when the write was refused; `reason()` then says why.
  bool append_text(std::string_view text);
  bool append_char(char32_t c);

  const std::string& text() const { return text_; }
  // "cancelled" or "text_limit" once a write failed.
  const std::optional<std::string>& reason() const { return reason_; }

 private:
  std::string text_;
  std::size_t check_mark_ = 0;
  std::function<bool()> probe_;
  std::optional<std::string> reason_;
};

// Drops the later of two selections with the same (source, identity,
// variant name, warehouse item id); the kept ones stay in order.
void dedup_records_by_key_in_place(std::vector<recipe_draft::Selection>& selections);

bool any_copy_row_matches(const std::vector<zov_store::ArtifactCopy>& rows, std::string_view copy_id,
                          std::string_view artifact_sha256, std::string_view stored_path, zov_store::CopyRole role);

// The first original copy with the copy id and the expected digest; none
// without an expected digest.
std::optional<zov_store::ArtifactCopy> find_replacement_target_row(const std::vector<zov_store::ArtifactCopy>& rows,
                                                                   std::string_view copy_id,
                                                                   const std::optional<std::string>& expected_sha256);

// The next record from `*it` on whose key is not a key of `keys`; `end` when
// none is left.
template <typename It, typename KeyOf, typename Map>
It next_record_not_in_key_set(It it, It end, const Map& keys, KeyOf key_of) {
  while (it != end && keys.contains(key_of(*it))) ++it;
  return it;
}

// Whether a path's last component has the extension zip (any case); a name
// whose only dot is its first character has none.
bool path_has_zip_extension(std::string_view path);

// The next copy from `*it` on that is a zip (and of the item, when given).
template <typename It, typename PathOf, typename ItemOf>
It find_next_zip_copy(It it, It end, const std::optional<std::string>& warehouse_item_id, PathOf path_of,
                      ItemOf item_of) {
  for (; it != end; ++it) {
    if (warehouse_item_id && item_of(*it) != *warehouse_item_id) continue;
    if (path_has_zip_extension(path_of(*it))) return it;
  }
  return it;
}

// Adds (entry id, product id) for every entry whose metadata names a product.
void collect_entry_product_ids(const std::map<std::string, zov_store::LibraryEntryMetadata>& metadata,
                               std::unordered_map<std::string, std::string>& target);

// The smallest of `first` and the copies' "created_at" texts (byte order).
std::string find_earliest_timestamp_string(std::string first, const std::vector<zov_store::ArtifactCopy>& copies);

void append_bytes_as_hex(std::span<const std::uint8_t> bytes, std::string& text);

// The digits after the first "/items/" of the first URL that has some.
std::optional<std::string> find_item_id_in_url_chain(const std::vector<std::string>& url_chain);

}  // namespace kiv::acquisition
