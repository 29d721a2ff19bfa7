// The per-file views of a library removal: the JSON object of one planned
// file in a removal answer, and the status of every planned file while the
// removal runs or after its outcome was resolved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec.hpp"
#include "common/json.hpp"

namespace kiv::acquisition::removal {

// One stored copy a removal plans to remove (the fields these views read;
// the removal planner fills the rest).
struct PlannedFile {
  std::string copy_id;
  std::string entry_id;
  std::string file_name;
  std::string role;  // "original", "generated_vpm"
  std::string artifact_sha256;
  std::uint64_t size_bytes = 0;
  std::string presence;  // "present", "changed", "unreadable", "missing"
  bool superseded = false;
  std::string stored_path;
  std::vector<std::string> product_ids;
  std::vector<std::string> affected_copy_ids;

  bool operator==(const PlannedFile&) const = default;
};
// Eleven keys in field order; a missing "affectedCopyIds" (or a missing last
// element of the array form) reads as an empty list.
KIV_JSON_CODEC(PlannedFile);

// The full JSON object of a planned file (all eleven keys, field order), as
// the stored record and the preview digest write it.
json::Value serialize_planned_file(const PlannedFile& file);

// {"copyId","entryId","fileName","role","artifactSha256","sizeBytes",
//  "presence","superseded"}: the stored path and product and affected ids
// stay internal.
json::Value build_removal_copy_json(const PlannedFile& file);

// One task event of the removal as the statuses read it.
struct RemovalEvent {
  std::uint64_t revision = 0;
  json::Value payload;
};

// One status per planned file, in plan order: the resolved result's entry
// for the copy when there is one, else {"copyId","entryId","fileName",
// "phase","errorCode"} from the file's newest progress event at or below
// `task_revision` ("pending" and null without one), and "reason" where that
// event gives one (why a file was kept). Never fails.
std::vector<json::Value> build_removal_file_statuses(const std::vector<PlannedFile>& files,
                                                     const std::optional<json::Value>& resolved_result,
                                                     const std::vector<RemovalEvent>& events,
                                                     std::uint64_t task_revision);

}  // namespace kiv::acquisition::removal
