// The two digests a review hands out and its confirmation sends back: the
// plan digest of an assembly plan and the restore plan digest of a restore.
// Each is SHA-256 over the compact JSON text of an input object whose
// members are added in a fixed order (the order is part of the digest),
// written as 64 lower-case hex digits without "sha256:". Both are pure
// functions of their inputs and give the same text in every process and
// version, so a review and its confirmation always agree.
//
// The compact writer cannot fail (a non-finite number is written as null),
// so neither can these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "orchestrator/yox_production/fits/fit_records.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/lines/selection_records.hpp"

namespace kiv::orchestrator {

// The input of the plan digest, eighteen members in this order: "runId",
// "revision", "editor", "projectRoot", "sources", "prefabs",
// "projectFingerprint", "unityFingerprint", "selection" (the one under
// review), "recipeId" (null when none), "recipeSourceHashes",
// "packagePins", "recipeAdjustments" (null when none), "recipeMaterials",
// "materialChoices", "recipeMaterialSources", "recipeDifferences" and
// "fits" (one `plan_fit_entry` per fit, in the given order). Unlike the run
// document every member is always present: empty lists as [], empty maps
// as {}; the records keep their run-document value forms and the maps
// their ascending key order.
json::Value plan_digest_input(const ProductionRun& line, const AssemblySelection& selection,
                              const std::vector<AppliedFit>& fits);

// The digest of `plan_digest_input`.
std::string compute_plan_digest(const ProductionRun& line, const AssemblySelection& selection,
                                const std::vector<AppliedFit>& fits);

// Which state a restore brings back: the line's restore point, or the state
// before the face-tracking creator patch.
enum class RestoreTarget : std::uint8_t { PreCreatorPatch, RestorePoint };

// "pre_creator_patch" or "restore_point".
std::string_view restore_target_word(RestoreTarget target);

// The input of the restore plan digest, nine members in this order:
// "operation" ("restore"), "target", "runId", "revision", "editor",
// "projectRoot", "snapshotId", "snapshotSelection" and
// "currentFingerprint". The restore point takes the line's `snapshotId`
// and `snapshotSelection`; the pre-patch state its `ftPrePatchSnapshot` and
// its current `selection`; an absent one is null.
json::Value restore_plan_digest_input(const ProductionRun& line, std::string_view current_fingerprint,
                                      RestoreTarget target);

// The digest of `restore_plan_digest_input`. `current_fingerprint` is what
// the adapter's fingerprint of the line's work project gives at that moment.
std::string compute_restore_plan_digest(const ProductionRun& line, std::string_view current_fingerprint,
                                        RestoreTarget target);

}  // namespace kiv::orchestrator
