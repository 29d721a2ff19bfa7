// The two reviews of bringing a line back: to one of its recorded versions
// (`review_line_restore`) and to its retained restore point
// (`build_restore_review`). A review changes no record; it refuses early
// with a precise error when the restore cannot be done faithfully, and
// otherwise describes what will happen with a plan digest that the apply
// must hand back unchanged. Anything that moves in between (the line's
// revision counter, the work project's files, the chosen version, the
// library's packages) changes the digest.
#pragma once

#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/revisions/revision_records.hpp"

namespace kiv::orchestrator {

struct ProductionRun;
class ProductionService;

inline constexpr std::string_view kRestoreEditedWarning =
    "The project changed in Unity since the last check. Restoring this version replaces those edits.";

// "ready", "failed", "stopped", "succeeded" or "cancelled".
bool is_settled_line_phase(std::string_view phase);

// Asks the library for each source's current digest, in order. A source
// that left the library or whose digest differs from the recorded one is
// noted; any note gives revision_source_missing listing them all. The
// adapter's own error is returned at once.
Result<void, AppErrorV1> check_revision_sources_available(const ProductionService& service,
                                                          const std::vector<RevisionSource>& sources);

// Whether the work project changed since the line's last check; true as
// well when the comparison itself fails.
bool work_project_changed_since_check(const ProductionService& service, const ProductionRun& line);

// The review of a restore to the revision `revision_id` of the line: the
// object {"schemaVersion", "runId", "revisionId", "planDigest", "before",
// "takenAt", "summary", "editedInUnity", "fits", "warning", "steps"} with
// always five steps ("materials", "assembly", "lighting", "sdk_fix",
// "optimizer").
Result<json::Value, AppErrorV1> review_line_restore(const ProductionService& service, std::string_view run_id,
                                                    std::string_view revision_id);

// The review of a restore to the line's retained restore point:
// {"schemaVersion", "runId", "planDigest", "snapshotId", "projectRoot",
// "currentChanged", "preserveCurrent"} and, for a line with an opaque
// creator patch whose pre-patch snapshot is another one, "prePatch".
Result<json::Value, AppErrorV1> build_restore_review(const ProductionService& service, std::string_view run_id);

}  // namespace kiv::orchestrator
