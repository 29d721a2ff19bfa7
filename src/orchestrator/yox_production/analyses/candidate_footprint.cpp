/*
 * Ties the footprint struct to its JSON form through one compile-time table that pairs a camelCase
 * key with each member. Reading and writing share that table, so a key cannot drift between the
 * two directions.
 */
#include "orchestrator/yox_production/analyses/candidate_footprint.hpp"

#include "common/codec_impl.hpp"

namespace kiv::orchestrator {

using json::field;
using json::Unknown;

namespace {

// Values that may be partial travel beside a flag: physBones 0 with physBonesKnown true is a count
// of none, with false it is no count. Unknown keys are refused, so renaming a key makes documents
// already saved under the old one unreadable.
constexpr auto kCandidateFootprint = json::record<CandidateFootprint>(
    "CandidateFootprint", Unknown::Refuse,
    field("triangles", &CandidateFootprint::triangles),
    field("materialSlots", &CandidateFootprint::material_slots),
    field("meshes", &CandidateFootprint::meshes),
    field("skinnedMeshes", &CandidateFootprint::skinned_meshes),
    field("textureBytes", &CandidateFootprint::texture_bytes),
    field("textureComplete", &CandidateFootprint::texture_complete),
    field("meshBytes", &CandidateFootprint::mesh_bytes),
    field("meshComplete", &CandidateFootprint::mesh_complete),
    field("physBones", &CandidateFootprint::phys_bones),
    field("physBonesKnown", &CandidateFootprint::phys_bones_known));

}  // namespace

KIV_JSON_RECORD(CandidateFootprint, kCandidateFootprint)

}  // namespace kiv::orchestrator
