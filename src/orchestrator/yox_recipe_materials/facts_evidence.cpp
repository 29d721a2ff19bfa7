/*
 * Holds face tracking facts and outfit removal records to fixed limits and answers with ok or a
 * "receipt_invalid" error. Face tracking facts go through three stages: raw array sizes,
 * conversion to a typed record, then the rules between fields. Removal records are converted one
 * element at a time and checked as they come. The typed values are dropped at the end, so a caller
 * that needs the data must read it from the JSON itself. Text list, menu path and inventory rules
 * come from evidence_checks, so a change there also changes what is accepted here.
 */
#include "orchestrator/yox_recipe_materials/facts_evidence.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <unordered_set>

#include "common/codec_io.hpp"
#include "common/unicode.hpp"
#include "orchestrator/yox_production/face_tracking/avatar_facts.hpp"
#include "orchestrator/yox_production/lines/work_records.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_recipe/recipe_validation.hpp"
#include "orchestrator/yox_recipe_materials/evidence_checks.hpp"

namespace kiv::orchestrator {

namespace detail_facts_evidence {

constexpr std::string_view kFactsUnreadable = "Invalid face tracking facts.";
constexpr std::string_view kFactsBounds = "Face tracking evidence exceeds its contract.";
constexpr std::string_view kRemovalBounds = "Outfit removal inventory exceeds its contract.";

constexpr std::size_t kMaxObservedAtChars = 64;
// The limits for meshes, parameters, components and patch menus are each applied twice, to the raw
// JSON arrays and to the converted record.
constexpr std::size_t kMaxMeshes = 128;
constexpr std::size_t kMaxParameters = 1024;
constexpr std::size_t kMaxComponents = 64;
constexpr std::size_t kMaxNameChars = 256;
constexpr std::size_t kMaxPatchMenus = 64;
constexpr std::uint32_t kMaxSyncedBits = 65536;
constexpr std::size_t kMaxRendererChars = 1024;
constexpr std::uint32_t kMaxBlendShapes = 65536;
constexpr std::size_t kMaxMatchedChars = 100;
constexpr std::size_t kMaxMenuSourceChars = 100;
constexpr std::size_t kMaxScriptPathChars = 1024;

struct KnownProfile {
  std::string_view id;
  std::uint64_t reference_count;
};
// A mesh must report exactly this set, so adding or removing an entry refuses evidence that was
// written against the old set.
constexpr std::array<KnownProfile, 3> kProfiles = {
    {{"sranipal-core12-v1", 12}, {"unified-core12-v1", 12}, {"arkit52-v1", 52}}};

bool is_script_asset_path(std::string_view text) {
  // The length test keeps the suffix cut below from starting before the text. Refusing the
  // backslash leaves '/' as the only separator, so the piece loop sees every folder name.
  if (text.size() < 7 || !text.starts_with("Assets/") || text.find_first_of(":\\") != text.npos) return false;
  if (!common::equals_ignore_ascii_case(text.substr(text.size() - 3), ".cs")) return false;
  if (common::code_point_count(text) > kMaxScriptPathChars || common::contains_control(text)) return false;
  std::size_t start = 0;
  // Ends at the last piece, the one with no slash after it. "Assets/Editor/../X.cs" is refused at
  // its third piece, and "Assets//X.cs" at its empty second one.
  while (true) {
    const std::size_t slash = text.find('/', start);
    const std::string_view piece = text.substr(start, slash == text.npos ? text.npos : slash - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == text.npos) return true;
    start = slash + 1;
  }
}

bool mesh_within_contract(const avatar_facts::Mesh& mesh) {
  if (common::code_point_count(mesh.renderer) > kMaxRendererChars || common::contains_control(mesh.renderer)) {
    return false;
  }
  // A renderer without a mesh cannot have blend shapes, so that combination is refused as
  // contradictory.
  if (mesh.blend_shape_count > kMaxBlendShapes || (mesh.blend_shape_count > 0 && mesh.missing_mesh)) return false;
  // An equal count, together with known and distinct ids below, means each profile appears exactly
  // once, in whatever order.
  if (mesh.profiles.size() != kProfiles.size()) return false;
  std::set<std::string_view> seen;
  for (const avatar_facts::Profile& profile : mesh.profiles) {
    const auto known = std::find_if(kProfiles.begin(), kProfiles.end(),
                                    [&](const KnownProfile& k) { return k.id == profile.id; });
    if (known == kProfiles.end() || !seen.insert(known->id).second ||
        profile.reference_count != known->reference_count) {
      return false;
    }
    // No more names can match than the profile refers to or the mesh has. For "arkit52-v1" a mesh
    // with 40 shapes allows 40 matches and one with 200 allows 52; a mesh with none requires an
    // empty list.
    const std::size_t limit =
        static_cast<std::size_t>(std::min<std::uint64_t>(profile.reference_count, mesh.blend_shape_count));
    if (!is_bounded_distinct_text_list(profile.matched, kMaxMatchedChars, limit)) return false;
  }
  return true;
}

bool menu_within_contract(const FaceTrackingMenu& menu) {
  return is_lower_hex_of(menu.id, 64) && !menu.source_id.empty() &&
         common::code_point_count(menu.source_id) <= kMaxMenuSourceChars &&
         !common::contains_control(menu.source_id) && is_script_asset_path(menu.script_path) &&
         is_valid_unity_menu_path(menu.menu_path);
}

// Checks run from the cheap header fields to the nested lists, and the first failure ends them.
// Beyond sizes, they refuse facts that contradict each other.
bool facts_within_contract(const avatar_facts::Facts& facts) {
  // "observed" claims a full look, so it may not go with `truncated`; cut-off facts need another
  // state. The runtime and the built parameter budget must read "unknown", so evidence that claims
  // to know either is refused.
  const bool header = facts.schema_version == "0.1" && facts.evidence == "unity_source" &&
                      !facts.observed_at.empty() && common::code_point_count(facts.observed_at) <= kMaxObservedAtChars &&
                      !common::contains_control(facts.observed_at) &&
                      (facts.state == "partial" || facts.state == "observed" || facts.state == "no_avatar") &&
                      facts.runtime == "unknown" && facts.built_parameter_budget == "unknown" &&
                      !(facts.state == "observed" && facts.truncated);
  if (!header) return false;
  // A bit count other than zero needs expression parameters that were actually observed. Zero is
  // accepted either way.
  if (facts.source_synced_parameter_bits > kMaxSyncedBits ||
      (facts.source_synced_parameter_bits != 0 && !facts.expression_parameters_observed)) {
    return false;
  }
  if (facts.meshes.size() > kMaxMeshes || !std::all_of(facts.meshes.begin(), facts.meshes.end(), mesh_within_contract)) {
    return false;
  }
  if (!is_bounded_distinct_text_list(facts.parameters, kMaxNameChars, kMaxParameters) ||
      !is_bounded_distinct_text_list(facts.components, kMaxNameChars, kMaxComponents)) {
    return false;
  }
  if (facts.patch_menus.size() > kMaxPatchMenus) return false;
  // Only the id must be unique; two menus may share a script or a menu path.
  std::unordered_set<std::string_view> menu_ids;
  for (const FaceTrackingMenu& menu : facts.patch_menus) {
    if (!menu_within_contract(menu) || !menu_ids.insert(menu.id).second) return false;
  }
  return true;
}

// 1 to 256 characters without NUL.
bool is_removal_id(std::string_view text) {
  return !text.empty() && common::code_point_count(text) <= kMaxOutfitRemovalIdChars &&
         text.find('\0') == text.npos;
}

bool removals_within_contract(const json::Value& value) {
  if (!value.is_array() || value.size() > kMaxOutfitRemovals) return false;
  // Owns its strings, unlike the view sets elsewhere, because each `removal` is destroyed at the
  // end of its round and views into it would dangle.
  std::unordered_set<std::string> sources;
  for (const json::Value& element : value) {
    auto removal = json::from_value<OutfitRemoval>(element);
    if (!removal || !is_valid_outfit_removal(removal.value()) || !sources.insert(removal.value().source_id).second) {
      return false;
    }
  }
  return true;
}

// An empty array passes, but a receipt that is present must name at least one deleted object, with
// no id repeated.
bool applied_within_contract(const json::Value& value) {
  if (!value.is_array() || value.size() > 1) return false;
  for (const json::Value& element : value) {
    // The deleted ids are counted before the record is read.
    const json::Value* deleted = element.is_object() && element.contains("deletedObjectIds")
                                     ? &element["deletedObjectIds"]
                                     : nullptr;
    // A missing or wrongly typed list is not judged here; it goes on to the conversion below.
    if (deleted != nullptr && deleted->is_array() && deleted->size() > kMaxOutfitRemovalObjects) return false;
    auto applied = json::from_value<OutfitRemovalApplied>(element);
    if (!applied) return false;
    const OutfitRemovalApplied& receipt = applied.value();
    if (!is_removal_id(receipt.source_id) || !is_removal_id(receipt.avatar_global_object_id) ||
        receipt.deleted_object_ids.empty()) {
      return false;
    }
    std::unordered_set<std::string_view> ids;
    for (const std::string& id : receipt.deleted_object_ids) {
      if (!is_removal_id(id) || !ids.insert(id).second) return false;
    }
  }
  return true;
}

}  // namespace detail_facts_evidence

Result<void, AppErrorV1> read_face_tracking_evidence(const json::Value& facts) {
  namespace d = detail_facts_evidence;
  // Bound the arrays before the reader walks them.
  const auto oversized = [&](std::string_view key, std::size_t limit) {
    // Anything that is not an object, or a key that is not an array, counts as not oversized,
    // which leaves the verdict on its shape to the conversion.
    if (!facts.is_object()) return false;
    const auto it = facts.find(key);
    return it != facts.end() && it->is_array() && it->size() > limit;
  };
  if (oversized("meshes", d::kMaxMeshes) || oversized("parameters", d::kMaxParameters) ||
      oversized("components", d::kMaxComponents) || oversized("patchMenus", d::kMaxPatchMenus)) {
    return Err(new_yox_production_error("receipt_invalid", std::string(d::kFactsBounds)));
  }
  // A failed conversion and a broken limit share the code "receipt_invalid" and differ only in
  // their text.
  auto read = json::from_value<avatar_facts::Facts>(facts);
  if (!read) return Err(new_yox_production_error("receipt_invalid", std::string(d::kFactsUnreadable)));
  if (!d::facts_within_contract(read.value())) {
    return Err(new_yox_production_error("receipt_invalid", std::string(d::kFactsBounds)));
  }
  return ok;
}

// Both keys are optional, so facts with neither are accepted. A key holding JSON null counts as
// present and is refused, because it is not an array.
Result<void, AppErrorV1> read_outfit_removal_evidence(const json::Value& facts) {
  namespace d = detail_facts_evidence;
  const auto present = [&](std::string_view key) -> const json::Value* {
    if (!facts.is_object()) return nullptr;
    const auto it = facts.find(key);
    return it == facts.end() ? nullptr : &*it;
  };
  const json::Value* removals = present("outfitRemoval");
  const json::Value* applied = present("outfitRemovalApplied");
  if ((removals != nullptr && !d::removals_within_contract(*removals)) ||
      (applied != nullptr && !d::applied_within_contract(*applied))) {
    return Err(new_yox_production_error("receipt_invalid", std::string(d::kRemovalBounds)));
  }
  return ok;
}

}  // namespace kiv::orchestrator
