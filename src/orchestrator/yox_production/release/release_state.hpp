// What has been released from a production line, as the front end shows it
// (the release view), and the one store-wide observation of whether the
// signed-in VRChat account may publish avatars ("upload-eligibility.json"
// in the production data folder, shared by every line).
//
// The view is computed on each request and never stored; a broken
// eligibility file shows as no observation and never fails it. Saving an
// observation never fails its caller either: a failure becomes a task
// warning. Saves may come from the jobs of several lines at once: each
// writes a temporary file of its own, and one process-wide lock covers
// taking the observation time, the write and the rename, so the file always
// holds one whole observation and never an older one over a newer one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"
#include "orchestrator/yox_production/release/release_records.hpp"

namespace kiv::orchestrator {

class ProductionService;

inline constexpr std::string_view kUploadEligibilityFileName = "upload-eligibility.json";
inline constexpr std::string_view kEligibilityNotSavedWarning =
    "The latest upload eligibility could not be saved. Any earlier observation remains dated.";
// Error lines an attempt record keeps.
inline constexpr std::size_t kMaxReleaseErrorLines = 32;
// Entries the view shows of each attempt list, newest first.
inline constexpr std::size_t kReleaseViewAttempts = 10;

// {"schemaVersion", "runId", "turntable", "uploads", "localTests",
// "uploadEligibility", "editorOpen"} for the line; errors of reading the
// line or its release record pass through unchanged.
Result<json::Value, AppErrorV1> build_release_state_view(const ProductionService& service, std::string_view run_id);

// The stored observation when the file exists, is at most 4096 bytes, reads
// as an eligibility record of schema "0.1" and its time is an RFC 3339 UTC
// timestamp; none otherwise.
std::optional<UploadEligibility> read_stored_upload_eligibility(const ProductionService& service);

// Saves `observation` stamped with the current time; nothing when it is
// absent. When the save fails the task is marked succeeded with warnings and
// `warnings` (the attempt's error lines) is cut to 31 entries before the
// warning text is appended.
void save_upload_eligibility(const ProductionService& service, std::optional<bool> observation, TaskContext& task,
                             std::vector<std::string>& warnings);

}  // namespace kiv::orchestrator
