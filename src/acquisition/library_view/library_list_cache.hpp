// The facts of a library's copies, kept from one listing to the next while
// nothing is committed to the library file: later listings (another page,
// order or filter) start from them instead of stepping every copy again.
// Whether anything was committed is asked of one of the store's reading
// connections, which never writes: SQLite's data version changes with every
// commit of any other connection, of this process or another. A store
// without such a connection keeps nothing. A listing asks for the data
// version before it reads anything, and what it made is kept only when the
// version is still the same after: everything kept was read from one state
// of the file. The relative paths of the copies that stay with their
// entries, and the evaluation of the copies, are kept with the facts they
// were made from.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "acquisition/library_view/range_column.hpp"
#include "zov-store/warehouse_items.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::acquisition::library_view {

struct ListedCopyFacts;
struct CopyFactsRead;
struct ListedCopyPaths;
struct KeptListedEvaluation;

class ListedCopyFactsCache {
 public:
  // The data version of the store's file, read on one of its reading
  // connections; none for a store without one.
  zov_store::ZovResult<std::optional<std::int64_t>> version(zov_store::ZovStore& store);

  // The facts `read` asks for: the kept ones when they were read at
  // `version` (the file as it still is), for the same items, product keys
  // and removed entries; else read now, and kept when nothing was committed
  // since `version`. One caller reads at a time; the others wait for its
  // facts.
  zov_store::ZovResult<std::shared_ptr<const ListedCopyFacts>> facts(const CopyFactsRead& read,
                                                                     std::optional<std::int64_t> version);

  // The relative paths of `copies` grouped by item (as
  // `read_listed_copy_paths` reads them): the kept ones when they were read
  // for the same copies of the same kept facts, else read now (and kept
  // when `facts` are the kept facts).
  zov_store::ZovResult<std::shared_ptr<const ListedCopyPaths>> paths(
      const std::shared_ptr<const ListedCopyFacts>& facts, const std::vector<zov_store::ZovStore*>& stores,
      const std::vector<zov_store::WarehouseEntryCard>& items, const std::vector<std::uint32_t>& starts,
      const Column<std::uint32_t>& copies);

  // Lets go of everything kept: a task that is about to change the
  // library's copies makes it stale with its first change, and its own
  // listing of the copies takes the room (the next listing reads again).
  void let_go();

  // The evaluation kept beside `facts`, or null.
  std::shared_ptr<const KeptListedEvaluation> evaluation(const std::shared_ptr<const ListedCopyFacts>& facts);
  // Keeps `evaluation` beside `facts` when they are the kept facts and
  // nothing was committed to the store's file since `version`.
  zov_store::ZovResult<void> keep_evaluation(const std::shared_ptr<const ListedCopyFacts>& facts,
                                             std::shared_ptr<const KeptListedEvaluation> evaluation,
                                             zov_store::ZovStore& store, std::optional<std::int64_t> version);

 private:
  struct Kept {
    std::uint64_t store = 0;
    std::int64_t data_version = 0;
    bool with_created_at = false;
    std::vector<std::string> items;
    std::vector<std::string> product_keys;
    std::set<std::string> removed_entries;
    std::shared_ptr<const ListedCopyFacts> facts;
    // The paths read beside the facts, and for which copies.
    std::vector<std::uint32_t> path_starts;
    Column<std::uint32_t> path_copies;
    std::shared_ptr<const ListedCopyPaths> paths;
    std::shared_ptr<const KeptListedEvaluation> evaluation;
  };
  bool matches(const Kept& kept, const CopyFactsRead& read, std::int64_t data_version) const;

  std::mutex mutex_;
  std::optional<Kept> kept_;  // guarded by mutex_
};

}  // namespace kiv::acquisition::library_view
