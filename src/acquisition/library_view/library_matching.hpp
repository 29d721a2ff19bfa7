// Matching a local entry of the warehouse to the one product of the library
// that it holds the files of: by the entry's metadata, by the products its
// original copies' digests are mapped to, by a product number or key in its
// names, or by its name equal to a product title. Ambiguity is no match.
// The match also says whether the entry's files are known to differ from the
// product's managed downloads.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "acquisition/library_download/copy_proofs.hpp"
#include "acquisition/library_view/copy_presence.hpp"
#include "common/json.hpp"
#include "zov-store/catalog_records.hpp"

namespace kiv::acquisition::library_view {

// The lookup index over the listed products. It points into the product
// list, which must outlive it (and may change in place: the list writes its
// present-copy counts into the products).
struct ProductIndex {
  // Looked up by a view of the text (a lookup per file of each entry).
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  template <class V>
  using ByText = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;
  ByText<zov_store::CatalogProductSummary*> by_key;
  std::vector<std::string> marketplace_keys;      // "booth:..."
  ByText<std::vector<std::string>> by_number;     // digits of kLeastNumberDigits or more characters
  std::vector<std::string> other_keys;
  ByText<std::vector<std::string>> by_title;      // name key -> product keys
  static constexpr std::size_t kLeastNumberDigits = 5;
};

ProductIndex build_product_lookup_indexes(std::vector<zov_store::CatalogProductSummary>& products);
const zov_store::CatalogProductSummary* find_entry_by_string_key(const ProductIndex& index, std::string_view key);

struct SourceMatch {
  std::string product_id;
  std::string basis;    // "mapping", "product_id", "name"
  std::string content;  // "unverified", "different"

  bool operator==(const SourceMatch&) const = default;
};

// Words split at Unicode white space, joined by single spaces, lower-cased
// (full mapping).
std::string normalize_text_whitespace(std::string_view text);
// The same into `out` (its room kept for the next text).
void normalize_text_whitespace_into(std::string_view text, std::string& out);

// The display name, then the relative path of each original copy.
std::vector<std::string> collect_entry_match_names(std::string_view display_name,
                                                   const std::vector<const CopyEvidenceRow*>& copies);

// The name's last path component without its extension; none for a name
// that ends in ".." or has no component.
std::optional<std::string> file_stem_of(std::string_view name);

std::optional<SourceMatch> match_entry_to_product(std::string_view display_name,
                                                  const std::vector<const CopyEvidenceRow*>& copies,
                                                  const ProductIndex& index,
                                                  const library_download::ProductManagedDigests& managed_digests,
                                                  const std::optional<std::string>& metadata_product);

// An entry's unattributed original copies as the match reads them, for
// callers that hold them in another form than evidence rows.
class EntryOriginals {
 public:
  virtual ~EntryOriginals() = default;
  virtual std::size_t size() const = 0;
  virtual std::string_view relative_path(std::size_t original) const = 0;
  // Calls `each` with the key of every product the original's digest is
  // mapped to (keys the index does not have are passed over by the match).
  virtual void each_product(std::size_t original, const std::function<void(std::string_view)>& each) const = 0;
  // The content check against the product's managed downloads:
  // "different" or "unverified".
  virtual std::string content(std::string_view product) const = 0;
};

std::optional<SourceMatch> match_entry_originals(std::string_view display_name, const EntryOriginals& originals,
                                                 const ProductIndex& index,
                                                 const std::optional<std::string>& metadata_product);

json::Value build_source_match_json(const zov_store::CatalogProductSummary& product,
                                    const std::vector<std::string>& sources, std::string_view basis,
                                    std::string_view content);

}  // namespace kiv::acquisition::library_view
