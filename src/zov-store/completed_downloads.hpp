// The completed-download list: every download whose history ends in a
// finished transfer and whose file is still on disk with the size the
// download reported, with the warehouse items that already hold content
// from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::zov_store {

struct CompletedDownloadRow {
  std::string download_id;
  std::string source_url;  // of the completed event
  std::optional<std::string> suggested_file_name;
  std::uint64_t received_bytes = 0;
  std::string completed_at;
  std::vector<std::string> adopted_warehouse_item_ids;  // ascending, each once

  bool operator==(const CompletedDownloadRow&) const = default;
};
KIV_JSON_CODEC(CompletedDownloadRow);

// Sorted by completion time (byte order, stable over ascending download ids).
// A history the event rules refuse fails the list ("invalid persisted
// download_events: ..."); a missing or resized file only leaves its download
// out.
ZovResult<std::vector<CompletedDownloadRow>> list_completed_downloads(ZovStore& store);

// The size of the file a download event named, links followed; none when the
// lookup fails. A path that begins with two separators (a network share or a
// device path) counts as a failed lookup, so a path from the front end never
// makes the process reach another machine.
std::optional<std::uint64_t> stored_file_size(std::string_view stored_path);

}  // namespace kiv::zov_store
