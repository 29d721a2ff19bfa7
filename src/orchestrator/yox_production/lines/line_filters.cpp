/*
 * Picks entries out of a production line's lists in one pass each, by id, type, role, path or vote
 * count. Apart from the routine that erases in place, the functions leave their inputs alone and
 * build a new vector. Where that vector holds pointers or string views, they refer into the
 * caller's container, so it must outlive the result and its elements must not be moved or erased
 * meanwhile.
 */
#include "orchestrator/yox_production/lines/line_filters.hpp"

#include <algorithm>

namespace kiv::orchestrator {

// Every entry with the id goes, and no match changes nothing. The id must not view text inside the
// list itself, because erase_if shifts entries while it is still comparing.
void remove_entries_with_id(std::vector<ProductionRevision>& revisions, std::string_view id) {
  std::erase_if(revisions, [&](const ProductionRevision& revision) { return revision.id == id; });
}

std::vector<std::string> format_text_error_params(const ParamMap& params) {
  std::vector<std::string> out;
  for (const auto& [name, value] : params) {
    const auto* text = std::get_if<std::string>(&value);
    if (text == nullptr) continue;
    out.push_back(name + ": " + *text);
  }
  return out;
}

std::vector<std::string> exclude_applied_sdk_fixes(const std::vector<std::string>& names, const ProductionRun& line) {
  std::vector<std::string> out;
  const auto& applied = line.sdk_fixes_applied;
  for (const std::string& name : names) {
    // Repeated names are kept: a, b, a with b applied gives a, a.
    if (std::find(applied.begin(), applied.end(), name) == applied.end()) out.push_back(name);
  }
  return out;
}

std::vector<const PreparedSource*> select_avatar_role_sources(const std::vector<PreparedSource>& sources) {
  std::vector<const PreparedSource*> out;
  for (const PreparedSource& source : sources) {
    // An Auto source counts here and also in the Auto-or-Outfit list below, so one source can
    // appear in both selections.
    if (source.role == SourceRole::Auto || source.role == SourceRole::Avatar) out.push_back(&source);
  }
  return out;
}

std::vector<std::string_view> collect_outfit_role_source_ids(const std::vector<PreparedSource>& sources) {
  std::vector<std::string_view> out;
  for (const PreparedSource& source : sources) {
    if (source.role == SourceRole::Outfit) out.emplace_back(source.source_id);
  }
  return out;
}

std::vector<std::string_view> collect_auto_or_outfit_source_ids(const std::vector<PreparedSource>& sources) {
  std::vector<std::string_view> out;
  for (const PreparedSource& source : sources) {
    if (source.role == SourceRole::Auto || source.role == SourceRole::Outfit) out.emplace_back(source.source_id);
  }
  return out;
}

namespace detail_line_filters {

// Without a slash the whole path is the segment. "Root/Body" yields "Body" and matches, while
// "Body/" yields an empty segment and "Body_1" has six characters, so both fail the length test.
bool is_body_segment(std::string_view object_path) {
  const auto slash = object_path.rfind('/');
  const std::string_view segment = slash == std::string_view::npos ? object_path : object_path.substr(slash + 1);
  if (segment.size() != 4) return false;
  constexpr std::string_view kBody = "body";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = segment[i];
    // Folds ASCII letters by hand, so the result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kBody[i]) return false;
  }
  return true;
}

}  // namespace detail_line_filters

std::vector<const LightingLimits*> collect_body_material_limits(const std::vector<RendererFact>& renderers,
                                                                const AvatarMaterialLimits& avatar_materials) {
  std::vector<const LightingLimits*> out;
  for (const RendererFact& renderer : renderers) {
    if (renderer.owner != "avatar") continue;
    if (!detail_line_filters::is_body_segment(renderer.object_path)) continue;
    auto found = avatar_materials.find(renderer.material);
    // Renderers whose material has no known limits add nothing; two renderers sharing a material
    // add the same pointer twice.
    if (found != avatar_materials.end()) out.push_back(&found->second);
  }
  return out;
}

// Ties are all returned: counts 3, 3, 1 with a highest of 3 give the first two pairs, ordered by
// min and then max. A highest that no count equals gives an empty list.
std::vector<const LightingLimits*> select_top_voted_pairs(const LightingVoteTable& votes, std::size_t highest) {
  std::vector<const LightingLimits*> out;
  for (const auto& [pair, count] : votes) {
    if (count == highest) out.push_back(&pair);
  }
  return out;
}

}  // namespace kiv::orchestrator
