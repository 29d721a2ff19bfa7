// The footprint prediction of the plan review: what the avatar with the
// selected outfits will weigh (triangles, material slots, texture and mesh
// bytes, PhysBones, parameter bits), per measured source and in total, from
// the footprints the editor measured on the prefab candidates; and the
// bounds a measured footprint must keep to be accepted at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lines/prefab_candidate.hpp"
#include "orchestrator/yox_production/lines/selection_records.hpp"

namespace kiv::orchestrator {

struct ProductionRun;

inline constexpr std::uint64_t kMaxFootprintTriangles = 500'000'000;
inline constexpr std::uint32_t kMaxFootprintMeshes = 4096;
inline constexpr std::uint32_t kMaxFootprintMaterialSlots = 8192;
inline constexpr std::uint64_t kMaxFootprintBytes = 1ull << 40;
inline constexpr std::uint32_t kMaxFootprintPhysBones = 65536;

// One measured source of the prediction.
struct FootprintRow {
  std::string source_id;
  std::string name;
  std::string role;  // "avatar" or "outfit"
  std::uint64_t triangles = 0;
  std::uint32_t material_slots = 0;
  std::uint64_t texture_bytes = 0;
  std::uint32_t phys_bones = 0;
  std::optional<std::uint32_t> parameter_bits;
  std::uint64_t uncompressed_bytes = 0;  // texture + mesh bytes, saturating
  bool complete = false;
};

json::Value footprint_row_value(const FootprintRow& row);

// {"schemaVersion","evidence","platform","available","tolerance","rows"
//  [,"total"]}.
json::Value build_prediction_evidence(json::Value tolerance, bool available, std::vector<json::Value> rows,
                                      std::optional<json::Value> total);

// The prediction of `selection` on the line; unavailable (no rows, no
// total) when a predicted source has no footprint. Cannot fail.
json::Value predict_line_footprint(const ProductionRun& line, const AssemblySelection& selection);

// Success, or receipt_invalid "Footprint evidence exceeds its contract." for
// the first footprint beyond a bound.
Result<void, AppErrorV1> check_footprint_evidence_bounds(const std::vector<PrefabCandidate>& prefabs);

}  // namespace kiv::orchestrator
