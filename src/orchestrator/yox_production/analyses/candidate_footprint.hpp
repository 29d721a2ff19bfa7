// Rendering cost and memory of one prefab candidate, measured by the editor
// bridge on the prefab before assembly (the built avatar's real cost is the
// SDK's business). Kept as "footprint" of a prefab candidate in the
// production line document. All ten keys are always written and required
// when read; unknown keys are refused.
#pragma once

#include <cstdint>

#include "common/codec.hpp"

namespace kiv::orchestrator {

struct CandidateFootprint {
  std::uint64_t triangles = 0;
  std::uint32_t material_slots = 0;
  std::uint32_t meshes = 0;
  std::uint32_t skinned_meshes = 0;
  std::uint64_t texture_bytes = 0;
  bool texture_complete = false;  // every texture's decoded size was known
  std::uint64_t mesh_bytes = 0;
  bool mesh_complete = false;     // every mesh's vertex layout was readable
  std::uint32_t phys_bones = 0;
  bool phys_bones_known = false;  // the SDK's phys-bone type was available

  bool operator==(const CandidateFootprint&) const = default;
};
KIV_JSON_CODEC(CandidateFootprint);

}  // namespace kiv::orchestrator
