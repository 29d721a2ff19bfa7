// The face-tracking creator patch: one creator's menu item, run by the
// player's explicit choice in a visible Unity Editor on a finished line.
// The creator's code is opaque and runs with the Editor's privileges, so
// the review binds the player's confirmation to exactly this state of the
// line (a plan digest), the job protects the work project first and checks
// afterwards that the same Avatar with the same outfits remains, and a
// failure puts the project back. A patched line needs manual replay for
// good; the snapshot before its first patch stays as its full restore point.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"
#include "orchestrator/yox_production/lines/work_records.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"

namespace kiv::orchestrator {

struct ProductionRun;
class ProductionService;

inline constexpr std::string_view kCreatorPatchWarning =
    "Creator code runs with Editor privileges. The restore point covers only the work project. Finish on the same "
    "Avatar. Recipe and version replay will require manual reapplication.";

// The plan {"schemaVersion", "runId", "revision", "projectFingerprint",
// "unityFingerprint", "menu", "avatarGlobalObjectId", "execution",
// "replay", "requiresTrustedCodeConfirmation", "warning", "planDigest"};
// the digest covers the eleven members before it. Changes nothing.
Result<json::Value, AppErrorV1> review_face_tracking_patch(const ProductionService& service, std::string_view run_id,
                                                           std::string_view menu_id);

// What the apply hands its job; the job fills the slots as the snapshot
// and the revision come into being.
struct FaceTrackingPatchJob {
  const ProductionService& service;
  ProductionRun& line;
  TaskContext& task;
  ProtectedStepIds& ids;
  FaceTrackingPatch patch;
  bool manual_replay_before = false;
};

// The protecting step, the creator session in the Editor, and the check of
// the patched Avatar.
Result<void, AppErrorV1> run_face_tracking_patch_job(FaceTrackingPatchJob& job);

// Refusals before the job change nothing; after that the result is the run
// end's. A failure after the protecting snapshot restores it and puts back
// the line's observations, except when the Editor could not prove that the
// creator's processes ended: then the project stays as it is and the
// snapshot and revision are kept.
Result<void, AppErrorV1> apply_face_tracking_patch(const ProductionService& service, std::string_view run_id,
                                                   std::string_view menu_id, std::string_view plan_digest,
                                                   bool confirmed, TaskContext& task);

}  // namespace kiv::orchestrator
