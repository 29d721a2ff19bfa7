// Archive expansions: the members an expanded archive copy produced (each an
// original copy of its own in the archive's warehouse item, linked to the
// archive), and the outcome of the last expansion of each archive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zov-store/local_artifacts.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::zov_store {

struct ArchiveMember {
  std::string copy_id;
  std::string member_path;
  std::string stored_path;
  std::string artifact_sha256;
  std::string parent_sha256;

  bool operator==(const ArchiveMember&) const = default;
};

struct ExpandedArchiveMember {
  std::string member_path;
  std::string relative_path;
  std::string stored_path;
  std::string artifact_sha256;
  std::uint64_t size_bytes = 0;
};

// The members of the archive whose copies still exist, by member path.
ZovResult<std::vector<ArchiveMember>> list_archive_members(ZovStore& store,
                                                           std::string_view parent_copy_id);

// Records a finished expansion, all or nothing: new contents registered as
// inspected, a member path seen before keeps its copy, new ones get
// "cpy-zip-<time>-<position>" copies. Refusals: "archive parent changed",
// "archive member size".
ZovResult<void> record_archive_expansion(ZovStore& store, const ArtifactCopy& archive,
                                         const std::vector<ExpandedArchiveMember>& members,
                                         std::string_view at);

// Records a "failed" or "cancelled" expansion with its error code; the
// members of an earlier expansion stay. Refusals: "archive state", "archive
// parent changed".
ZovResult<void> record_archive_expansion_failure(ZovStore& store, const ArtifactCopy& archive,
                                                 std::string_view state,
                                                 std::string_view error_code, std::string_view at);

}  // namespace kiv::zov_store
