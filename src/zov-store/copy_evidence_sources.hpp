// The tables a copy's evidence row (`list_library_copy_evidence`) is made
// of, each read whole in one plain pass: no join, no order, no lookup per
// row, so that a reader that keeps the evidence can tell which rows differ
// from what it keeps after a commit it cannot follow (another program's)
// in a small part of the time the evidence query takes (a million copies:
// about a second against seven). All passes run in one read transaction:
// they see the library as it stood at one moment.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "zov-store/zov_store.hpp"

namespace kiv::zov_store {

// One copy as stored; `role` as the text the file holds.
struct CopySourceRow {
  std::string_view copy_id;
  std::string_view warehouse_item_id;
  std::string_view artifact_sha256;
  std::string_view relative_path;
  std::string_view stored_path;
  std::string_view role;
  std::string_view created_at;
};

// What each pass hands over, row by row (views last until the visitor
// returns); a visitor left empty skips its table. A column of another type
// than the table declares is the store's database error, as in the
// evidence query.
struct CopyEvidenceSourceVisitors {
  std::function<void(const CopySourceRow&)> copy;
  // A registered content and its size.
  std::function<void(std::string_view artifact_sha256, std::int64_t size_bytes)> artifact;
  // A content mapped to a product.
  std::function<void(std::string_view artifact_sha256, std::string_view product_id)> mapping;
  // A managed library file: its downloadable and its copy.
  std::function<void(std::string_view copy_id, std::int64_t downloadable_id)> managed;
  // A generated copy superseded.
  std::function<void(std::string_view copy_id)> superseded;
  // A copy taken out of an archive: its parent copy and the parent's
  // content when it was taken out.
  std::function<void(std::string_view copy_id, std::string_view parent_copy_id, std::string_view parent_sha256)>
      member;
  // The expansion of an archive copy: the content it was expanded from and
  // its state.
  std::function<void(std::string_view parent_copy_id, std::string_view parent_sha256, std::string_view state)>
      expansion;
};

// Runs the passes, in the order of the visitors' fields, on the store's
// connection in one read transaction.
ZovResult<void> read_copy_evidence_sources(ZovStore& store, const CopyEvidenceSourceVisitors& visit);

}  // namespace kiv::zov_store
