// Filters over a production line's other lists: its revision history, the
// text parameters of an error, applied SDK fixes, prepared sources by role and
// the material facts from which the lighting reference is voted. Results keep
// input order (key order for maps).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lighting/lighting_records.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"

namespace kiv::orchestrator {

void remove_entries_with_id(std::vector<ProductionRevision>& revisions, std::string_view id);

// "<name>: <value>" for each text parameter, in key order; numbers and flags
// are left out.
std::vector<std::string> format_text_error_params(const ParamMap& params);

// The names not equal to an entry of the line's applied SDK fixes.
std::vector<std::string> exclude_applied_sdk_fixes(const std::vector<std::string>& names, const ProductionRun& line);

std::vector<const PreparedSource*> select_avatar_role_sources(const std::vector<PreparedSource>& sources);
std::vector<std::string_view> collect_outfit_role_source_ids(const std::vector<PreparedSource>& sources);
std::vector<std::string_view> collect_auto_or_outfit_source_ids(const std::vector<PreparedSource>& sources);

// One renderer of the last inspection: its owner ("avatar" for the avatar's
// own renderers), its object path and the material it uses.
struct RendererFact {
  std::string owner;
  std::string object_path;
  std::string material;
};

struct LightingLimitsOrder {
  bool operator()(const LightingLimits& a, const LightingLimits& b) const {
    return a.min != b.min ? a.min < b.min : a.max < b.max;
  }
};

// Material path -> light-limit pair of the avatar's lilToon materials.
using AvatarMaterialLimits = std::map<std::string, LightingLimits, std::less<>>;
// Light-limit pair -> number of votes.
using LightingVoteTable = std::map<LightingLimits, std::size_t, LightingLimitsOrder>;

// The limits of the avatar's renderers whose last path segment is "body" in
// any ASCII case; duplicates stay.
std::vector<const LightingLimits*> collect_body_material_limits(const std::vector<RendererFact>& renderers,
                                                                const AvatarMaterialLimits& avatar_materials);

// The avatar materials that renderers of other owners use too, in key order.
template <class OtherMap>
std::vector<std::pair<const std::string*, const LightingLimits*>> select_avatar_materials_used_elsewhere(
    const AvatarMaterialLimits& avatar_materials, const OtherMap& other_materials) {
  std::vector<std::pair<const std::string*, const LightingLimits*>> out;
  for (const auto& [path, limits] : avatar_materials) {
    if (other_materials.find(path) != other_materials.end()) out.emplace_back(&path, &limits);
  }
  return out;
}

std::vector<const LightingLimits*> select_top_voted_pairs(const LightingVoteTable& votes, std::size_t highest);

}  // namespace kiv::orchestrator
