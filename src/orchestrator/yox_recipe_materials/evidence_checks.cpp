/*
 * Judges inspection evidence, outfit removal inventories and the outcome of a removal. The checks
 * that return a Result delegate to yes-or-no helpers in the detail namespace and turn a failure
 * into one fixed text, so the caller learns that evidence was refused but not which bound it
 * broke. A removal is covered from two sides: is_valid_outfit_removal looks at one inventory
 * alone, while verify_outfit_removal_facts compares the line before and after. Nothing is
 * remembered between calls, and the sets built on the way hold views into the arguments.
 */
#include "orchestrator/yox_recipe_materials/evidence_checks.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "common/codec_io.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "orchestrator/yox_production/lines/line_lookups.hpp"
#include "orchestrator/yox_production/lines/line_selections.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_recipe/recipe_validation.hpp"

namespace kiv::orchestrator {

namespace detail_evidence_checks {

constexpr std::string_view kRecipeReceipt = "Invalid Recipe prefab or material inspection evidence.";
constexpr std::string_view kRemovalUnverified = "Unity did not retain exactly the other outfits and owned Avatars.";
constexpr std::size_t kMaxMenuPathChars = 400;
constexpr std::size_t kMaxMaterialPathBytes = 2048;

// Matched exactly and against the first piece alone: "File/Run" is refused, while "Tools/File/Run"
// passes this test.
constexpr std::array<std::string_view, 9> kReservedMenus = {"File",   "Edit",    "Help",      "Assets",    "Window",
                                                            "CONTEXT", "Component", "GameObject", "VRChat SDK"};
// An empty reason means "not blocked" and is handled before this list is consulted. Any other text
// outside the list refuses the inventory.
constexpr std::array<std::string_view, 5> kBlockedReasons = {"inventory_limit", "identity_invalid", "ownership_invalid",
                                                             "target_unverified", "contains_owned_object"};

AppErrorV1 refuse(std::string_view code, std::string_view detail) {
  return new_yox_production_error(code, std::string(detail));
}

// Null stands both for "not an object" and for "no such key", so callers need no type test first.
// A key that holds JSON null still gives a non-null pointer. The result points into `object` and
// lives only as long as it does.
const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool has_nul(std::string_view text) { return text.find('\0') != text.npos; }

// 1 to `max_chars` characters without NUL.
bool is_bounded_id(std::string_view text, std::size_t max_chars) {
  return !text.empty() && common::code_point_count(text) <= max_chars && !has_nul(text);
}

// Bounds only what is present: a missing key, or an entry that is not an object, passes. A present
// value of the wrong type fails.
bool check_prefab_evidence(const json::Value& prefab) {
  if (!prefab.is_object()) return true;
  if (const json::Value* guid = member(prefab, "prefabGuid")) {
    if (!guid->is_string() || !is_lower_hex_of(guid->get_ref<const std::string&>(), 32)) return false;
  }
  if (const json::Value* paths = member(prefab, "objectPaths")) {
    if (!paths->is_array() || paths->size() > kMaxEvidenceObjectPaths) return false;
    // Views are enough here because the strings stay in `paths`, which outlives the set.
    std::unordered_set<std::string_view> seen;
    for (const json::Value& path : *paths) {
      if (!path.is_string()) return false;
      const std::string& text = path.get_ref<const std::string&>();
      if (common::code_point_count(text) > kMaxEvidenceObjectPathChars || common::contains_control(text) ||
          !seen.insert(text).second) {
        return false;
      }
    }
  }
  return true;
}

// The count is tested before the walk, so an oversized array is refused without reading its
// elements. One bad or repeated path refuses the whole list.
bool check_material_paths(const json::Value& paths) {
  if (!paths.is_array() || paths.size() > kMaxEvidenceMaterialPaths) return false;
  std::unordered_set<std::string_view> seen;
  for (const json::Value& path : paths) {
    if (!path.is_string()) return false;
    const std::string& text = path.get_ref<const std::string&>();
    if (!is_recipe_asset_path(text, ".mat", kMaxMaterialPathBytes) || !seen.insert(text).second) return false;
  }
  return true;
}

// `instances` must already be known to be an array. Elements without a string "sourceId" are
// skipped rather than refused, and the result points into `instances`.
const json::Value* first_instance_of(const json::Value& instances, std::string_view source_id) {
  for (const json::Value& instance : instances) {
    const json::Value* source = member(instance, "sourceId");
    if (source != nullptr && source->is_string() && source->get_ref<const std::string&>() == source_id) {
      return &instance;
    }
  }
  return nullptr;
}

// Absent equals only absent: two null pointers match, one null pointer does not. Otherwise the
// whole values are compared in depth.
bool json_members_equal(const json::Value* a, const json::Value* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return *a == *b;
}

// Compares in four steps and stops at the first mismatch: the outfit selection, the target
// avatar's id, the placed instances, and the other avatars. The later steps rely on the earlier
// ones, since the instance count is measured against an observed selection that has already been
// matched.
bool removal_verified(const ProductionRun& before, const ProductionRun& after, std::string_view removed) {
  if (!before.selection) return false;
  // The expected outcome is the old selection minus the removed source. With A, B and C selected
  // and B removed, A and C are expected. The pointers refer into `before`, which must stay
  // unchanged meanwhile.
  std::vector<const OutfitSelection*> retained;
  for (const OutfitSelection& outfit : before.selection->outfits) {
    if (outfit.source_id != removed) retained.push_back(&outfit);
  }

  // Read from the recorded facts of the later run, not from its `selection` member, so the
  // comparison rests on what was observed.
  const json::Value* observed_value = find_line_fact(after.result, {"observedSelection"});
  if (observed_value == nullptr) return false;
  auto read = json::from_value<AssemblySelection>(*observed_value);
  if (!read) return false;
  const AssemblySelection& observed = read.value();
  // The equal count lets the loop below search in one direction only. With distinct outfits A and
  // C retained, an observed A, C and D already fails here as 3 against 2. Order does not matter.
  if (observed.avatar_prefab != before.selection->avatar_prefab || observed.outfits.size() != retained.size()) {
    return false;
  }
  for (const OutfitSelection* outfit : retained) {
    const bool seen = std::any_of(observed.outfits.begin(), observed.outfits.end(),
                                  [&](const OutfitSelection& o) { return outfit_selections_equal(*outfit, o); });
    if (!seen) return false;
  }

  // An id missing from both runs counts as unchanged; one that appears or disappears does not.
  if (!json_members_equal(find_line_fact(before.result, {"avatarGlobalObjectId"}),
                          find_line_fact(after.result, {"avatarGlobalObjectId"}))) {
    return false;
  }

  const json::Value* instances_before = find_line_fact(before.result, {"instances"});
  const json::Value* instances_after = find_line_fact(after.result, {"instances"});
  if (instances_before == nullptr || !instances_before->is_array() || instances_after == nullptr ||
      !instances_after->is_array() || instances_after->size() != observed.outfits.size() ||
      first_instance_of(*instances_after, removed) != nullptr) {
    return false;
  }
  // Instances are compared whole, so a change in any member of a retained instance refuses the
  // removal, not just a changed id.
  for (const OutfitSelection* outfit : retained) {
    const json::Value* was = first_instance_of(*instances_before, outfit->source_id);
    const json::Value* is = first_instance_of(*instances_after, outfit->source_id);
    if (was == nullptr || is == nullptr || *was != *is) return false;
  }

  // Without an avatar list from before there is nothing to compare, so the result stands on the
  // earlier steps. Once there was one, the later run must have a list of the same length.
  const json::Value* avatars_before = find_line_fact(before.result, {"avatars"});
  if (avatars_before == nullptr || !avatars_before->is_array()) return true;
  const json::Value* avatars_after = find_line_fact(after.result, {"avatars"});
  if (avatars_after == nullptr || !avatars_after->is_array() || avatars_after->size() != avatars_before->size()) {
    return false;
  }
  for (const json::Value& avatar : *avatars_before) {
    // The avatar flagged as active target may differ afterwards, so it is held only to the equal
    // count above. A missing or non-boolean flag does not excuse an avatar: it must reappear
    // unchanged.
    const json::Value* active = member(avatar, "activeTarget");
    if (active != nullptr && active->is_boolean() && active->get<bool>()) continue;
    if (std::find(avatars_after->begin(), avatars_after->end(), avatar) == avatars_after->end()) return false;
  }
  return true;
}

}  // namespace detail_evidence_checks

bool is_valid_unity_menu_path(std::string_view text) {
  namespace d = detail_evidence_checks;
  // The slash test comes first in effect for the code below too: it guarantees that `first` is cut
  // at a real position, and it refuses empty text.
  if (text.find('/') == text.npos || common::code_point_count(text) > d::kMaxMenuPathChars ||
      common::contains_control(text) || text.find_first_of("#%&") != text.npos || text.find(" _") != text.npos) {
    return false;
  }
  const std::string_view first = text.substr(0, text.find('/'));
  if (std::find(d::kReservedMenus.begin(), d::kReservedMenus.end(), first) != d::kReservedMenus.end()) return false;
  std::size_t start = 0;
  // The condition admits start == size so that a trailing slash is caught. For "Tools/" the second
  // round has start 6 and end 6, an empty piece, and is refused; with "<" the loop would end and
  // accept it.
  while (start <= text.size()) {
    const std::size_t slash = text.find('/', start);
    const std::size_t end = slash == text.npos ? text.size() : slash;
    if (end == start) return false;
    if (slash == text.npos) break;
    start = slash + 1;
  }
  return true;
}

// A `max_count` of zero is meaningful and accepts only an empty list.
bool is_bounded_distinct_text_list(const std::vector<std::string>& texts, std::size_t max_chars,
                                   std::size_t max_count) {
  if (texts.size() > max_count) return false;
  std::unordered_set<std::string_view> seen;
  for (const std::string& text : texts) {
    if (text.empty() || common::code_point_count(text) > max_chars || common::contains_control(text) ||
        !seen.insert(text).second) {
      return false;
    }
  }
  return true;
}

// Works in two stages. Bounds, known kinds and distinct ids are required of every inventory;
// completeness is required only when no blocked reason is given.
bool is_valid_outfit_removal(const OutfitRemoval& removal) {
  namespace d = detail_evidence_checks;
  if (!d::is_bounded_id(removal.source_id, kMaxOutfitRemovalIdChars) ||
      !d::is_bounded_id(removal.avatar_global_object_id, kMaxOutfitRemovalIdChars)) {
    return false;
  }
  if (!removal.blocked_reason.empty() &&
      std::find(d::kBlockedReasons.begin(), d::kBlockedReasons.end(), removal.blocked_reason) ==
          d::kBlockedReasons.end()) {
    return false;
  }
  if (removal.roots.size() > 2) return false;
  std::unordered_set<std::string_view> root_ids;
  // Kinds are only counted here and judged after the blocked case has returned, so a blocked
  // inventory may lack an outfit root.
  std::size_t outfit_roots = 0;
  std::size_t menu_roots = 0;
  for (const OutfitRemovalRoot& root : removal.roots) {
    if (root.kind == "outfit") {
      ++outfit_roots;
    } else if (root.kind == "menu") {
      ++menu_roots;
    } else {
      return false;
    }
    if (!d::is_bounded_id(root.global_object_id, kMaxOutfitRemovalIdChars) ||
        !root_ids.insert(root.global_object_id).second) {
      return false;
    }
  }
  if (removal.objects.size() > kMaxOutfitRemovalObjects) return false;
  // Keyed by id so that each root can be looked up at the end. Keys and pointers refer into
  // `removal`. A failed emplace means a repeated id, which refuses the inventory.
  std::unordered_map<std::string_view, const OutfitRemovalObject*> objects;
  for (const OutfitRemovalObject& object : removal.objects) {
    if (!d::is_bounded_id(object.global_object_id, kMaxOutfitRemovalIdChars) ||
        common::code_point_count(object.path) > kMaxOutfitRemovalPathChars || d::has_nul(object.path) ||
        !d::is_bounded_id(object.type_name, kMaxOutfitRemovalIdChars) ||
        !objects.emplace(object.global_object_id, &object).second) {
      return false;
    }
  }
  if (!removal.blocked_reason.empty()) return true;

  // An unblocked inventory must be complete.
  if (outfit_roots != 1 || menu_roots > 1 || objects.contains(removal.avatar_global_object_id)) return false;
  // The list cannot be empty here, since one outfit root was just required. With an outfit root r1
  // and a menu root r2, both ids must be listed objects of exactly this type; r2 listed under
  // another type name refuses the inventory.
  return std::all_of(removal.roots.begin(), removal.roots.end(), [&](const OutfitRemovalRoot& root) {
    const auto found = objects.find(root.global_object_id);
    return found != objects.end() && found->second->type_name == "UnityEngine.GameObject";
  });
}

// Hands back no data, only acceptance. The two keys are treated differently: "prefabs" that is not
// an array is passed over, whereas "materialPaths" that is present must be a valid list.
Result<void, AppErrorV1> parse_recipe_inspection_receipt(const json::Value& facts) {
  namespace d = detail_evidence_checks;
  if (const json::Value* prefabs = d::member(facts, "prefabs"); prefabs != nullptr && prefabs->is_array()) {
    for (const json::Value& prefab : *prefabs) {
      if (!d::check_prefab_evidence(prefab)) return Err(d::refuse("receipt_invalid", d::kRecipeReceipt));
    }
  }
  if (const json::Value* paths = d::member(facts, "materialPaths"); paths != nullptr && !d::check_material_paths(*paths)) {
    return Err(d::refuse("receipt_invalid", d::kRecipeReceipt));
  }
  return ok;
}

// A recorded true settles the answer without touching the disk. A recorded false or a missing flag
// does not: the marker file is still looked for.
bool requires_face_tracking_manual_replay(const ProductionRun& line) {
  const json::Value* flagged = find_line_fact(line.result, {"faceTracking", "manualReplayRequired"});
  if (flagged != nullptr && flagged->is_boolean() && flagged->get<bool>()) return true;
  if (line.project_root.empty()) return false;  // no work project to look into
  std::error_code error;
  const auto status =
      std::filesystem::status(common::path_from_utf8(line.project_root) / kFaceTrackingPatchMarker, error);
  if (status.type() == std::filesystem::file_type::not_found) return false;
  // Both codes mean the path does not exist, the second because a parent is not a folder. A
  // permission failure is neither, so it falls through to true.
  if (error && (error.value() == ENOENT || error.value() == ENOTDIR)) return false;
  // Present, or unknown: an unreadable folder must not let a step run over
  // a patch it cannot reproduce.
  return true;
}

// The order of the runs matters: `before` supplies the expected selection, `after` only its
// recorded facts.
Result<void, AppErrorV1> verify_outfit_removal_facts(const ProductionRun& before, const ProductionRun& after,
                                                     std::string_view removed_source_id) {
  namespace d = detail_evidence_checks;
  if (!d::removal_verified(before, after, removed_source_id)) {
    return Err(d::refuse("outfit_removal_unverified", d::kRemovalUnverified));
  }
  return ok;
}

}  // namespace kiv::orchestrator
