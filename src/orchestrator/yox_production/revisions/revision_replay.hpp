// What a restore must replay to bring a line back to one of its revisions, the
// revision a line stored before revisions existed gets when it is read, the
// human summary of a revision state, and the rewrap that names the restore
// step inside every failure of that step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"

namespace kiv::orchestrator {

enum class OptimizerAction : std::uint8_t { Unchanged, Enable, Disable };

struct RevisionReplayPlan {
  std::vector<MaterialLighting> lighting;  // all of the revision's lighting entries
  std::vector<std::string> sdk_fixes;      // the revision's fixes the line has not applied
  bool materials = false;                  // the materials must be changed
  bool assembly = false;                   // the selection must be assembled again
  bool rebuild = false;                    // the assembly starts from a fresh work scene
  OptimizerAction optimizer = OptimizerAction::Unchanged;

  bool operator==(const RevisionReplayPlan&) const = default;
};

RevisionReplayPlan build_revision_replay_plan(const ProductionRun& line, const ProductionRevision& revision);

// Present only when the line has no revisions and has a snapshot id.
std::optional<ProductionRevision> build_legacy_revision(const ProductionRun& line);

RevisionSummary build_revision_summary(const ProductionRun& line, const RevisionState& state);

// A production error whose message names the restore step; the short code is
// the incoming code without the production prefix (a code without that prefix
// stays whole).
AppErrorV1 rewrap_error_as_yox_production_error(AppErrorV1 error, std::string_view step_key);

}  // namespace kiv::orchestrator
