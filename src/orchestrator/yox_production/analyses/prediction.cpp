/*
 * Predicts what the chosen avatar and outfits weigh by turning their measured footprints into rows
 * and a running total. The parameter budget is estimated first, then the selection is resolved to
 * subjects, and a row is built per subject. One subject without a footprint makes the whole
 * prediction unavailable, whereas missing parameter bits or partial measurements only mark the row
 * and the total incomplete. A separate check refuses footprints beyond the fixed bounds.
 */
#include "orchestrator/yox_production/analyses/prediction.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "orchestrator/yox_production/analyses/budget_estimate.hpp"
#include "orchestrator/yox_production/analyses/outfit_pairing.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/production_error.hpp"

namespace kiv::orchestrator {

namespace detail_prediction {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares against the room left above a, since a + b itself could wrap. With a two below the
  // maximum, b = 2 gives exactly the maximum and b = 3 is clamped to it.
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

json::Value optional_bits(const std::optional<std::uint32_t>& bits) {
  // Null says the cost is unknown, which a reader must not confuse with a known cost of 0.
  return bits ? json::Value(*bits) : json::Value(nullptr);
}

json::Value tolerance() {
  json::Value value = json::Value::object();
  value["counts"] = "exact";
  value["textureBytes"] = "decoded_estimate";
  value["uncompressedBytes"] = "within_25_percent";
  return value;
}

bool within_bounds(const CandidateFootprint& f) {
  // Limits are inclusive. Skinned meshes are a subset of the meshes, so their bound is the
  // candidate's own mesh count: 3 meshes with 4 skinned ones is refused.
  return f.triangles <= kMaxFootprintTriangles && f.meshes <= kMaxFootprintMeshes && f.skinned_meshes <= f.meshes &&
         f.material_slots <= kMaxFootprintMaterialSlots && f.texture_bytes <= kMaxFootprintBytes &&
         f.mesh_bytes <= kMaxFootprintBytes && f.phys_bones <= kMaxFootprintPhysBones;
}

}  // namespace detail_prediction

json::Value footprint_row_value(const FootprintRow& row) {
  json::Value value = json::Value::object();
  value["sourceId"] = row.source_id;
  value["name"] = row.name;
  value["role"] = row.role;
  value["triangles"] = row.triangles;
  value["materialSlots"] = row.material_slots;
  value["textureBytes"] = row.texture_bytes;
  value["physBones"] = row.phys_bones;
  value["parameterBits"] = detail_prediction::optional_bits(row.parameter_bits);
  value["uncompressedBytes"] = row.uncompressed_bytes;
  value["complete"] = row.complete;
  return value;
}

json::Value build_prediction_evidence(json::Value tolerance, bool available, std::vector<json::Value> rows,
                                      std::optional<json::Value> total) {
  json::Value value = json::Value::object();
  value["schemaVersion"] = "0.1";
  value["evidence"] = "unity_source_estimate";
  value["platform"] = "pc";
  value["available"] = available;
  value["tolerance"] = std::move(tolerance);
  json::Value list = json::Value::array();
  for (auto& row : rows) list.push_back(std::move(row));
  value["rows"] = std::move(list);
  // Without a total the key is left out altogether rather than written as null.
  if (total) value["total"] = std::move(*total);
  return value;
}

json::Value predict_line_footprint(const ProductionRun& line, const AssemblySelection& selection) {
  const ParameterBudgetEstimate budget = estimate_parameter_budget(line.prefabs, selection);
  const auto avatar = std::find_if(line.prefabs.begin(), line.prefabs.end(), [&](const PrefabCandidate& p) {
    return p.is_avatar && p.path == selection.avatar_prefab;
  });
  // An outfit with no matching candidate drops out here, so it adds no row and does not make the
  // prediction unavailable.
  const auto pairs = pair_selections_with_prefab_candidates(selection.outfits, line.prefabs);
  // The search result becomes a pointer into line.prefabs, or null when no avatar prefab has the
  // selected path; the end iterator must not be dereferenced.
  const auto subjects = list_prediction_subjects(avatar == line.prefabs.end() ? nullptr : &*avatar, pairs);

  // Must come before the loop below, which dereferences each footprint without asking again. With
  // no subjects the test holds, giving an available prediction with no rows and zero totals.
  const bool available = std::all_of(subjects.begin(), subjects.end(),
                                     [](const PredictionSubject& s) { return s.candidate->footprint.has_value(); });
  if (!available) return build_prediction_evidence(detail_prediction::tolerance(), false, {}, std::nullopt);

  std::vector<json::Value> rows;
  std::uint64_t triangles = 0;
  std::uint64_t texture_bytes = 0;
  std::uint64_t uncompressed_bytes = 0;
  std::uint32_t material_slots = 0;
  std::uint32_t phys_bones = 0;
  std::uint32_t parameter_bits = 0;
  bool parameter_bits_known = true;
  bool complete = true;
  for (const auto& subject : subjects) {
    const PrefabCandidate& candidate = *subject.candidate;
    const CandidateFootprint& footprint = *candidate.footprint;
    FootprintRow row;
    row.source_id = candidate.source_id;
    row.name = candidate.name;
    row.role = std::string(subject.role);
    row.triangles = footprint.triangles;
    row.material_slots = footprint.material_slots;
    row.texture_bytes = footprint.texture_bytes;
    row.phys_bones = footprint.phys_bones;
    // When the estimate is unavailable the bits stay empty, so the row shows null and counts as
    // incomplete.
    if (budget.available) {
      if (subject.role == kPredictionRoleAvatar) {
        // The avatar's cost has two parts, its own expression parameters and those its components
        // merge in: 40 and 16 give 56.
        row.parameter_bits = budget.avatar_bits + budget.avatar_component_bits;
      } else {
        const auto cost = std::find_if(budget.outfits.begin(), budget.outfits.end(),
                                       [&](const OutfitParameterCost& c) { return c.source_id == candidate.source_id; });
        if (cost != budget.outfits.end()) row.parameter_bits = cost->bits;
      }
    }
    row.uncompressed_bytes = detail_prediction::saturating_add(footprint.texture_bytes, footprint.mesh_bytes);
    // Tests whether the bits are present, not whether they are non-zero: an outfit known to cost 0
    // bits can still be complete.
    row.complete = row.parameter_bits && footprint.texture_complete && footprint.mesh_complete &&
                   footprint.phys_bones_known;

    triangles += row.triangles;
    texture_bytes += row.texture_bytes;
    uncompressed_bytes = detail_prediction::saturating_add(uncompressed_bytes, row.uncompressed_bytes);
    material_slots += row.material_slots;
    phys_bones += row.phys_bones;
    if (row.parameter_bits) {
      parameter_bits += *row.parameter_bits;
    } else {
      // One unknown cost spoils the sum: rows of 56, 8 and unknown give a null total, not 64,
      // which would read as the full cost.
      parameter_bits_known = false;
    }
    complete = complete && row.complete;
    rows.push_back(footprint_row_value(row));
  }
  json::Value total = json::Value::object();
  total["triangles"] = triangles;
  total["materialSlots"] = material_slots;
  total["textureBytes"] = texture_bytes;
  total["physBones"] = phys_bones;
  total["parameterBits"] =
      detail_prediction::optional_bits(parameter_bits_known ? std::optional(parameter_bits) : std::nullopt);
  total["uncompressedBytes"] = uncompressed_bytes;
  total["complete"] = complete;
  return build_prediction_evidence(detail_prediction::tolerance(), true, std::move(rows), std::move(total));
}

Result<void, AppErrorV1> check_footprint_evidence_bounds(const std::vector<PrefabCandidate>& prefabs) {
  for (const auto& candidate : prefabs) {
    // Candidates that were never measured pass; only a footprint that is present can exceed a
    // bound.
    if (candidate.footprint && !detail_prediction::within_bounds(*candidate.footprint)) {
      return Err(new_yox_production_error("receipt_invalid", "Footprint evidence exceeds its contract."));
    }
  }
  return {};
}

}  // namespace kiv::orchestrator
