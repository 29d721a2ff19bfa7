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
// free, and is kept (reported) when it is taken. Only a file the provider
// set aside is such a file: one whose name before a removal that an earlier
// run left unfinished planned, or one that holds just what the library
// records under that name (its size and digest). Any other file of that
// form (a user's own, or one written since) stays as it is, and is reported
// as found.
//
// An item that an import cut short was filling (the import's task named it
// at its start, `find_cut_import_items`) may hold the one copy that the
// import had given its final name before the library recorded it: the
// first file in the import's order that no row records and whose source is
// still there. It is removed while it holds just what its source holds (its
// size and digest), reached from the warehouse root without following a
// link and removed only while it is the very file hashed. Any other file
// there that no row records stays, and is reported.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kiv::orchestrator {
class TaskStore;
}
namespace kiv::zov_store {
class ZovStore;
}

namespace kiv::acquisition::warehouse {

struct LeftoverSweepReport {
  std::vector<std::string> removed;   // paths removed
  std::vector<std::string> restored;  // "<from> -> <to>" renames that put an expansion or a file back
  std::vector<std::string> kept;      // "<path>: <why>" leftovers not settled; unrecorded files
  std::vector<std::string> found;     // "<path> (<why>)" files named as set aside that are not the provider's
};

// `Restored`: an expansion set aside; `PutBack`: a file a removal set aside
// ("<from> -> <to> (<how it is known>)"); `Unrecorded`: a file that no row
// records, kept in an item a cut import was filling ("<path> (<why>)");
// `Found`: a file named as the provider names a file it sets aside that is
// not one it set aside, left as it is ("<path> (<why>)").
enum class LeftoverOutcome { Removed, Restored, PutBack, Kept, Unrecorded, Found };

// Told of each removal, restoration or kept leftover as soon as it is done,
// with the text the report holds for it.
using LeftoverObserver = std::function<void(LeftoverOutcome, const std::string&)>;

// The topic of the task note (task_notes.hpp) with which an import names
// each item it makes, before its first copy: {"entryId", "sourceFolder"},
// the folder that the item's relative paths lead from. The import drops it
// when it ends.
inline constexpr std::string_view kImportItemNote = "warehouse.import.item";

// The progress "kind" with which an import of an earlier version named each
// item in the task's journal ({"kind", "entryId", "sourceFolder"}), read
// where a task has no note.
inline constexpr std::string_view kImportEntryCreatedKind = "warehouse.import.entryCreated";

// The items that the tasks `task_ids` (those an earlier process left
// unfinished) were filling when they were cut, each with its source folder:
// the item each task's note names, else the last one its journal names. A
// task whose note and events cannot be read names none.
std::map<std::string, std::filesystem::path> find_cut_import_items(orchestrator::TaskStore& tasks,
                                                                   const std::unordered_set<std::string>& task_ids);

// `cut_imports`: the items that cut imports were filling
// (`find_cut_import_items`); `interrupted_removals`: by item, the files
// that removals an earlier run left unfinished planned, by their paths below
// the item folder ("/"-separated).
// Drops the import notes of the tasks `task_ids` once the sweep has settled
// their items (those tasks have ended by then).
void drop_cut_import_notes(orchestrator::TaskStore& tasks, const std::unordered_set<std::string>& task_ids);

LeftoverSweepReport sweep_warehouse_leftovers(
    zov_store::ZovStore& store, const std::filesystem::path& warehouse_root, std::uint64_t started_ns,
    const LeftoverObserver& observe = {}, const std::map<std::string, std::filesystem::path>& cut_imports = {},
    const std::map<std::string, std::set<std::string>>& interrupted_removals = {});

}  // namespace kiv::acquisition::warehouse
