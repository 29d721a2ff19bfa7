// The change log of the copy evidence: which rows of the tables that a
// copy's evidence row is read from (`list_library_copy_evidence`) the
// store's own connection wrote since a given point.
//
// The log lives in that connection, never in the library file: the file
// belongs to the component that creates and migrates it, and objects of
// this program in it could stand in its owner's way. It is a temporary
// table, "temp.copy_evidence_changes", filled by temporary triggers on those
// tables in the transaction of the write itself, so a write that commits is
// logged and one that rolls back is not. The store's writes all run on its
// one connection (its concurrent readers refuse writes), so every write of
// this process to those tables is logged. Each entry names what a write
// touched: a copy's item and id (the copies table), a copy id (its managed
// file, supersession, archive membership or expansion), or a content digest
// (the contents and their products). Writes to any other table leave no
// entry, so a reader that keeps the evidence can tell that nothing it holds
// changed by reading one number: the log's last entry. The log keeps its
// last entries only (about 16,000); a reader that fell further behind lists
// the evidence whole again.
//
// A commit by any other connection (another process, a tool, the
// database's owner) is not logged. It moves SQLite's data version of the
// store's connection, which the connection's own commits never move: a mark
// holds that version beside the log's last entry, and a reader whose mark's
// version moved cannot tell what changed. Whether the log's table and
// triggers are all there, as this program makes them, is checked again
// whenever that version moved (another connection may have changed the
// schema), and what is missing is made again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zov-store/zov_store.hpp"

namespace kiv::zov_store {

// The entries the log keeps at least: a reader more than this many entries
// behind finds the log no longer holds what it missed.
inline constexpr std::int64_t kCopyChangeWindow = 16384;

// Makes the log's table and triggers on `connection` where any of them is
// missing or differs from this program's; keeps the table and its entries
// when it is as this program makes it. Writes nothing to the database file.
ZovResult<void> make_copy_change_log(sqlite::Connection& connection);

// Where the log stands: the data version of the store's connection, and the
// log's last entry (0 while it is empty); no last entry when the connection
// holds no log this program can trust.
struct CopyChangeMark {
  std::int64_t data_version = 0;
  std::optional<std::int64_t> last;

  bool operator==(const CopyChangeMark&) const = default;
};

// What the entries after one mark and up to another name, read as the
// database stands now (each list ascending, each name once):
// - the copies whose evidence rows may have changed: those a write named,
//   those expanded from a named copy (they read its digest and its managed
//   file), and those of a named content (its size and its products);
// - the items a copy was written in or out of, and those of the copies of a
//   named content: their generated copies count for the products of the
//   item's originals.
struct CopyEvidenceChanges {
  std::vector<std::string> copy_ids;
  std::vector<std::string> item_ids;
};

// Reads the log of one store (the one whose connection holds it) for one
// reader, remembering under which data version the log and its triggers
// were last found whole.
class CopyChangeLog {
 public:
  ZovResult<CopyChangeMark> mark(ZovStore& store);
  // The same on the store's connection that the caller holds.
  ZovResult<CopyChangeMark> mark(ZovStore::Locked& locked);
  // The changes after `since` up to `now` (marks read by `mark`, `since`
  // first); none when the log cannot tell them: another data version (a
  // commit by another connection), or entries the log no longer holds.
  ZovResult<std::optional<CopyEvidenceChanges>> changes(ZovStore& store,
                                                        const CopyChangeMark& since,
                                                        const CopyChangeMark& now);
  ZovResult<std::optional<CopyEvidenceChanges>> changes(ZovStore::Locked& locked,
                                                        const CopyChangeMark& since,
                                                        const CopyChangeMark& now);

 private:
  std::optional<std::int64_t> whole_under_;
};

}  // namespace kiv::zov_store
