// What the library list knows of every stored copy before it builds a page:
// read in plain passes over the copies, the registered artifacts and the
// artifact mappings, split by row id across the library's connections, and
// kept by position in a few compact arrays. The copies are attributed to
// products by the same rules as evidence rows (copy_attribution.hpp). The
// rest of a copy (its stored path, its state on disk) is read only for the
// copies a page shows and for the source copies whose proofs the
// attribution compares.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "acquisition/library_download/copy_proofs.hpp"
#include "acquisition/library_view/library_list_cache.hpp"
#include "acquisition/library_view/range_column.hpp"
#include "zov-store/local_artifacts.hpp"
#include "zov-store/warehouse_items.hpp"

namespace kiv::acquisition::library_view {

inline constexpr std::uint32_t kNoPosition = UINT32_MAX;

// The copies whose content is registered and whose warehouse item is not a
// removed entry (the copy evidence of the list), by position in row id
// order.
struct ListedCopyFacts {
  Column<std::int64_t> rowids;
  // The position of the copy's item in the item list, kNoPosition for an
  // item that is not listed (its id then in `unlisted_items`).
  Column<std::uint32_t> items;
  Column<std::uint32_t> artifacts;  // the copy's artifact: a position in `artifact_sizes`
  std::vector<bool> generated;
  Column<std::string_view> created_at;  // only when asked for
  std::unordered_map<std::uint32_t, std::string_view> unlisted_items;

  // Each registered artifact's identity: the 32 digest bytes of a canonical
  // text, or (for any other text: the store never writes one, but the file
  // may hold it) zeros here and the text in `odd_digests`. Two copies or
  // mappings name one content exactly when they have one artifact.
  Column<zov_store::ArtifactDigestBytes> artifact_bytes;
  std::unordered_map<std::uint32_t, std::string> odd_digests;
  // Each artifact's size as registered, its state as its inspection left
  // it, and the positions (in the product keys) of the products its content
  // is mapped to: those of artifact a are
  // `artifact_products[artifact_product_starts[a] .. artifact_product_starts[a + 1])`.
  Column<std::int64_t> artifact_sizes;
  Column<zov_store::ArtifactState> artifact_states;
  Column<std::uint32_t> artifact_product_starts;
  Column<std::uint32_t> artifact_products;
  // The number of mappings of each product (by key position), whether their
  // content is registered or not.
  std::vector<std::uint32_t> mapping_counts;

  // The managed library file and archive parent of the copies that have
  // them: `managed_of[i]` is a position in `managed`, or kNoPosition.
  struct Managed {
    std::optional<std::int64_t> downloadable;         // the copy's own managed file
    std::optional<std::int64_t> parent_downloadable;  // its archive parent's
    bool parent_current = false;
  };
  Column<std::uint32_t> managed_of;
  std::vector<Managed> managed;

  // A generated copy counts the products of its item's originals too: their
  // union by item position (and by id for unlisted items), for the items
  // that hold a generated copy.
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> generated_item_products;
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> generated_unlisted_products;

  std::deque<std::string> texts;  // what the views above point into

  std::size_t size() const { return rowids.size(); }
  std::size_t artifact_count() const { return artifact_sizes.size(); }
  // Whether artifact `a` has the identity `text`.
  bool artifact_is(std::uint32_t a, std::string_view text) const;
  std::string_view item_id(std::size_t copy, const std::vector<zov_store::WarehouseEntryCard>& listed) const;
  // Calls `each(p)` for every product position the copy's content counts
  // for by its mappings (its item's originals' too for a generated copy).
  template <class Each>
  void each_product(std::size_t copy, Each each) const;
};

// Runs every task, each on one of the stores (at least one; a connection of
// its own): the calling thread on the first, a thread of its own on each
// further one; tasks are taken in order by whichever is free. Returns the
// error of the first failed task in task order; an exception a task throws,
// on any thread, is thrown again on the calling thread once all are done.
zov_store::ZovResult<void> run_on_stores(
    const std::vector<zov_store::ZovStore*>& stores,
    const std::vector<std::function<zov_store::ZovResult<void>(zov_store::ZovStore&)>>& tasks);

// How the facts are read.
struct CopyFactsRead {
  zov_store::ZovStore& store;
  // Further connections to share the passes with (none: all on `store`).
  std::vector<zov_store::ZovStore*> readers;
  const std::vector<zov_store::WarehouseEntryCard>& items;
  const std::set<std::string>& removed_entries;
  const library_download::ProductKeyPositions& product_keys;
  bool with_created_at = false;
};

// The facts, or the store's error (a copy whose role, or an artifact whose
// size or inspection state, lies outside its domain fails the read as the
// evidence and item listings fail it).
zov_store::ZovResult<ListedCopyFacts> read_listed_copy_facts(const CopyFactsRead& read);

// The relative paths of copies grouped by item position (those of item i
// are `copies[starts[i] .. starts[i + 1])`, ascending), read only for them
// and split by items across the connections of `stores` (at least one):
// `paths` lies beside `copies`. A copy gone since the passes has an empty
// path.
struct ListedCopyPaths {
  Column<std::string_view> paths;
  std::deque<std::string> texts;  // what the paths point into
};
zov_store::ZovResult<ListedCopyPaths> read_listed_copy_paths(const std::vector<zov_store::ZovStore*>& stores,
                                                             const ListedCopyFacts& facts,
                                                             const std::vector<zov_store::WarehouseEntryCard>& items,
                                                             const std::vector<std::uint32_t>& starts,
                                                             const Column<std::uint32_t>& copies);

// The evidence rows of copies, by their place in the copies asked for; a
// copy gone since the passes (or whose content changed since) is not found
// and its row left empty.
struct ListedCopyRows {
  std::vector<CopyEvidenceRow> rows;
  std::vector<char> found;
};

// The evidence row of each copy (by position), with the facts the passes
// gave filled in: its registered size, its products by mapping (as keys),
// its managed and archive-parent downloadables. Many copies are read in
// runs across the connections of `stores` (at least one), each straight
// into its copies' places.
zov_store::ZovResult<ListedCopyRows> read_listed_copy_rows(
    const std::vector<zov_store::ZovStore*>& stores, const ListedCopyFacts& facts,
    const std::vector<std::uint32_t>& copies, const library_download::ProductKeyPositions& product_keys);

// Product key -> the contents (artifact positions) of its managed downloads.
using ListedManagedDigests = std::unordered_map<std::string, std::unordered_set<std::uint32_t>>;

struct ListedCopyEvaluation {
  library_download::AttributionByPosition attribution;
  ListedManagedDigests managed_digests;
};

// The attribution of the copies (updating the presence words of the source
// copies it proves); `source_row(i)` gives the evidence row of copy i and
// `word(i)` its presence word (stable pointers), asked only for source-copy
// candidates.
ListedCopyEvaluation evaluate_listed_copies(
    const std::vector<library_download::WarehouseItemKind>& items, const library_download::ProductKeyPositions& keys,
    const ListedCopyFacts& facts, const std::vector<zov_store::WarehouseEntryCard>& listed,
    const std::unordered_map<std::int64_t, std::string>& downloadable_products,
    const std::map<std::string, library_download::Proof>& proofs,
    const std::map<std::string, std::string>& entry_products,
    const std::function<const CopyEvidenceRow*(std::size_t)>& source_row,
    const std::function<CopyPresence*(std::size_t)>& word);

template <class Each>
void ListedCopyFacts::each_product(std::size_t copy, Each each) const {
  const std::uint32_t artifact = artifacts[copy];
  for (std::uint32_t k = artifact_product_starts[artifact]; k < artifact_product_starts[artifact + 1]; ++k) {
    each(artifact_products[k]);
  }
  if (!generated[copy]) return;
  const std::vector<std::uint32_t>* shared = nullptr;
  if (items[copy] != kNoPosition) {
    auto found = generated_item_products.find(items[copy]);
    if (found != generated_item_products.end()) shared = &found->second;
  } else if (auto id = unlisted_items.find(static_cast<std::uint32_t>(copy)); id != unlisted_items.end()) {
    auto found = generated_unlisted_products.find(id->second);
    if (found != generated_unlisted_products.end()) shared = &found->second;
  }
  if (shared) {
    for (std::uint32_t p : *shared) each(p);
  }
}

}  // namespace kiv::acquisition::library_view
