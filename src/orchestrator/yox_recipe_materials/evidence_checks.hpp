// Checks that stand between what the editor bridge reports and the steps
// that act on it: every count, length and character class of the evidence
// is bounded before a plan trusts it. Each check accepts, or refuses with
// "receipt_invalid" or "outfit_removal_unverified". All are pure functions
// of JSON values and line records, except the manual-replay probe, which
// looks for one file in the work project.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/lines/work_records.hpp"

namespace kiv::orchestrator {

inline constexpr std::size_t kMaxEvidenceObjectPaths = 2048;
inline constexpr std::size_t kMaxEvidenceObjectPathChars = 512;
inline constexpr std::size_t kMaxEvidenceMaterialPaths = 4096;
inline constexpr std::size_t kMaxOutfitRemovals = 64;
inline constexpr std::size_t kMaxOutfitRemovalObjects = 8192;
inline constexpr std::size_t kMaxOutfitRemovalIdChars = 256;
inline constexpr std::size_t kMaxOutfitRemovalPathChars = 4096;

// The project file whose presence marks an opaque creator patch.
inline constexpr std::string_view kFaceTrackingPatchMarker = "ProjectSettings/KIV.FaceTracking.json";

// A Unity editor menu item path: at least one '/', no empty piece, at most
// 400 characters, no control character, none of '#', '%', '&' nor " _" (a
// hotkey suffix), and a first piece that is not one of Unity's own menus.
bool is_valid_unity_menu_path(std::string_view text);

// Non-empty texts of at most `max_chars` characters without control
// characters, no two equal, at most `max_count` of them.
bool is_bounded_distinct_text_list(const std::vector<std::string>& texts, std::size_t max_chars,
                                   std::size_t max_count);

// One outfit's removal inventory within its bounds; without a blocked reason
// it must also be complete (one outfit root, at most one menu root, every
// root an owned GameObject, the avatar not among the objects).
bool is_valid_outfit_removal(const OutfitRemoval& removal);

// The prefab GUIDs and object paths and the material paths of an inspection.
Result<void, AppErrorV1> parse_recipe_inspection_receipt(const json::Value& facts);

// Whether the line carries an opaque creator patch: its facts say so, or the
// marker file exists in its work project. Only "does not exist" counts as
// absent; any other failure to look counts as present.
bool requires_face_tracking_manual_replay(const ProductionRun& line);

// After removing `removed_source_id`, Unity must show exactly the other
// outfits, the same avatar and the same other avatars.
Result<void, AppErrorV1> verify_outfit_removal_facts(const ProductionRun& before, const ProductionRun& after,
                                                     std::string_view removed_source_id);

}  // namespace kiv::orchestrator
