// The bounds of the avatar facts the editor bridge reports for face
// tracking and of its outfit-removal inventories and receipts. Each array is
// counted before its elements are read, so oversized evidence costs nothing.
#pragma once

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"

namespace kiv::orchestrator {

// The face-tracking facts ("faceTracking" of a bridge result): they must
// read as the facts record ("Invalid face tracking facts.") and keep every
// bound ("Face tracking evidence exceeds its contract."); receipt_invalid.
Result<void, AppErrorV1> read_face_tracking_evidence(const json::Value& facts);

// "outfitRemoval" and "outfitRemovalApplied" of a facts object, when
// present, read and within their bounds; otherwise receipt_invalid.
Result<void, AppErrorV1> read_outfit_removal_evidence(const json::Value& facts);

}  // namespace kiv::orchestrator
