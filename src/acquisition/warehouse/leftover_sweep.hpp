// The start-up sweep of what killed work left in the warehouse: the
// temporary files of interrupted import copies (".kiv-import-<hex nanos>")
// and the folders of interrupted zip expansions (".kiv-expand-<n>" and
// ".kiv-expand-old-<n>" in an item's "expanded" folder).
//
// Only names this program makes, only inside the warehouse items' folders
// ("whi-..." directly under the warehouse root), never through a link, and
// only those whose time stamp lies before `started_ns` (the start of this
// process, whose own imports and expansions may run meanwhile). A file of
// such a name that the library registers as a copy is the user's content,
// never a leftover. An earlier expansion set aside by a killed swap
// (".kiv-expand-old-<n>") goes back under its copy id when that expansion
// folder is missing and its registered members name exactly one such copy;
// it is removed when every registered expansion of the item is in place,
// and kept (reported) otherwise. A file that a removal by identity of an
// earlier process set aside under a private name and did not finish
// (common::settle_set_aside_child) goes back under its name when that name is
// free, and is kept (reported) when it is taken.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kiv::zov_store {
class ZovStore;
}

namespace kiv::acquisition::warehouse {

struct LeftoverSweepReport {
  std::vector<std::string> removed;   // paths removed
  std::vector<std::string> restored;  // "<from> -> <to>" renames that put an expansion or a file back
  std::vector<std::string> kept;      // "<path>: <why>" leftovers that could not be settled
};

// `Restored`: an expansion set aside; `PutBack`: a file a removal set aside.
enum class LeftoverOutcome { Removed, Restored, PutBack, Kept };

// Told of each removal, restoration or kept leftover as soon as it is done,
// with the text the report holds for it.
using LeftoverObserver = std::function<void(LeftoverOutcome, const std::string&)>;

LeftoverSweepReport sweep_warehouse_leftovers(zov_store::ZovStore& store, const std::filesystem::path& warehouse_root,
                                              std::uint64_t started_ns, const LeftoverObserver& observe = {});

}  // namespace kiv::acquisition::warehouse
