/*
 * Maps a prefab candidate to and from JSON through one field table, and checks the parameter
 * budgets of a whole candidate list.
 */
#include "orchestrator/yox_production/lines/prefab_candidate.hpp"

#include "common/codec_impl.hpp"

namespace kiv::orchestrator {

using json::field;
using json::Unknown;

namespace {

// The order of the fields is the key order in the output and the position order of the array form,
// so moving one changes both. A new optional field belongs at the end, or shorter arrays written
// earlier would be read into the wrong members.
constexpr auto kPrefabCandidate = json::record<PrefabCandidate>(
    "PrefabCandidate", Unknown::Ignore,
    field("sourceId", &PrefabCandidate::source_id),
    field("path", &PrefabCandidate::path),
    field("name", &PrefabCandidate::name),
    field("isAvatar", &PrefabCandidate::is_avatar),
    field("hasSkinnedMesh", &PrefabCandidate::has_skinned_mesh),
    field("hasMergeArmature", &PrefabCandidate::has_merge_armature),
    field("hasMissingScripts", &PrefabCandidate::has_missing_scripts),
    field("humanoidBones", &PrefabCandidate::humanoid_bones),
    field("preview", &PrefabCandidate::preview).defaulted().omit_when_absent(),
    field("parameterBudget", &PrefabCandidate::parameter_budget).defaulted().omit_when_absent(),
    field("prefabGuid", &PrefabCandidate::prefab_guid).defaulted().omit_when_absent(),
    field("objectPaths", &PrefabCandidate::object_paths).defaulted().omit_when_absent(),
    field("footprint", &PrefabCandidate::footprint).defaulted().omit_when_absent());

}  // namespace

KIV_JSON_RECORD(PrefabCandidate, kPrefabCandidate)

Result<void, AppErrorV1> check_parameter_budget_evidence(const std::vector<PrefabCandidate>& candidates) {
  for (const PrefabCandidate& candidate : candidates) {
    // This calls the overload for a single budget, not this function again. The first failure
    // returns at once, so later candidates stay unchecked; an empty list passes.
    if (candidate.parameter_budget) KIV_TRY_VOID(check_parameter_budget_evidence(*candidate.parameter_budget));
  }
  return ok;
}

}  // namespace kiv::orchestrator
