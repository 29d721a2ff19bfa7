// The footprint prediction of a selection and the bounds of measured
// footprints.
#include "orchestrator/yox_production/analyses/prediction.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "orchestrator/yox_production/lines/production_run.hpp"

namespace prediction_test {

namespace ko = kiv::orchestrator;
using kiv::json::Value;

// Fixed values apart from the triangles, so the sums can be followed by hand: 1000 texture bytes
// and 500 mesh bytes give the 1500 uncompressed bytes of a row, and two such rows give 3000.
ko::CandidateFootprint footprint(std::uint64_t triangles) {
  return {triangles, 2, 1, 1, 1000, true, 500, true, 3, true};
}

// Derives path and name from the source id, so that outfit() with the same id points at this
// candidate. Its budget holds one parameter of 8 bits, which becomes the row's parameterBits. An
// empty `fp` makes a candidate that was never measured.
ko::PrefabCandidate candidate(const std::string& source, bool is_avatar, std::optional<ko::CandidateFootprint> fp) {
  ko::PrefabCandidate c;
  c.source_id = source;
  c.path = "Assets/" + source + ".prefab";
  c.name = source + "-name";
  c.is_avatar = is_avatar;
  c.footprint = fp;
  c.parameter_budget = ko::ParameterBudget{true, {{source + "-p", 8, false}}, {}, 0, false};
  return c;
}

// Must build the path by the same pattern as candidate(), because an outfit whose path matches no
// candidate gets no row.
ko::OutfitSelection outfit(const std::string& source) {
  ko::OutfitSelection o;
  o.source_id = source;
  o.prefab_path = "Assets/" + source + ".prefab";
  return o;
}

TEST(FootprintPrediction, RowsAndTotals) {
  ko::ProductionRun line;
  line.prefabs = {candidate("av", true, footprint(10)), candidate("coat", false, footprint(5))};
  ko::OutfitSelection moved = outfit("coat");
  moved.prefab_path = "Assets/elsewhere.prefab";  // silently left out
  const ko::AssemblySelection selection{"Assets/av.prefab", {outfit("coat"), moved}};
  // Two rows come out for three selected prefabs. The moved outfit names a known source but an
  // unknown path, so it adds neither a row nor anything to the totals: 10 + 5 = 15 triangles and 8
  // + 8 = 16 bits.
  const Value prediction = ko::predict_line_footprint(line, selection);
  EXPECT_EQ(kiv::json::write_compact(prediction),
            R"({"schemaVersion":"0.1","evidence":"unity_source_estimate","platform":"pc","available":true,)"
            R"("tolerance":{"counts":"exact","textureBytes":"decoded_estimate","uncompressedBytes":"within_25_percent"},)"
            R"("rows":[{"sourceId":"av","name":"av-name","role":"avatar","triangles":10,"materialSlots":2,)"
            R"("textureBytes":1000,"physBones":3,"parameterBits":8,"uncompressedBytes":1500,"complete":true},)"
            R"({"sourceId":"coat","name":"coat-name","role":"outfit","triangles":5,"materialSlots":2,)"
            R"("textureBytes":1000,"physBones":3,"parameterBits":8,"uncompressedBytes":1500,"complete":true}],)"
            R"("total":{"triangles":15,"materialSlots":4,"textureBytes":2000,"physBones":6,"parameterBits":16,)"
            R"("uncompressedBytes":3000,"complete":true}})");

  // Budget unknown: bits null, rows and total incomplete.
  line.prefabs[0].parameter_budget->truncated = true;
  // Only the Avatar's budget is cut short, yet the total bits turn null as well: the coat's 8 bits
  // alone would be a misleading sum.
  const Value unknown = ko::predict_line_footprint(line, selection);
  EXPECT_TRUE(unknown["rows"][0]["parameterBits"].is_null());
  EXPECT_FALSE(unknown["rows"][0]["complete"]);
  EXPECT_TRUE(unknown["total"]["parameterBits"].is_null());
  EXPECT_FALSE(unknown["total"]["complete"]);

  // One outfit without a footprint: unavailable as a whole.
  line.prefabs[1].footprint.reset();
  // The Avatar still has a footprint, but its row is dropped too and "total" is left out
  // altogether. A reader must check "available" before it looks for a total.
  const Value unavailable = ko::predict_line_footprint(line, selection);
  EXPECT_FALSE(unavailable["available"]);
  EXPECT_TRUE(unavailable["rows"].empty());
  EXPECT_FALSE(unavailable.contains("total"));

  // No predicted source at all: available, zero totals, 0 bits, complete.
  const Value none = ko::predict_line_footprint(line, ko::AssemblySelection{"Assets/other.prefab", {}});
  // A selected prefab that is no candidate at all differs from a candidate without a footprint:
  // the first leaves an empty sum that counts as known, the second makes the prediction
  // unavailable.
  EXPECT_TRUE(none["available"]);
  EXPECT_EQ(kiv::json::write_compact(none["total"]),
            R"({"triangles":0,"materialSlots":0,"textureBytes":0,"physBones":0,"parameterBits":0,)"
            R"("uncompressedBytes":0,"complete":true})");
}

TEST(FootprintPrediction, BoundsAndSaturation) {
  // Sits exactly on the upper limits, so the check below shows that they are inclusive and each
  // later change needs only one step to cross one.
  ko::CandidateFootprint big{ko::kMaxFootprintTriangles, 8192, 4096, 4096, 1ull << 40, true, 1ull << 40, true,
                             65536, true};
  ko::ProductionRun line;
  line.prefabs = {candidate("av", true, big)};
  EXPECT_TRUE(ko::check_footprint_evidence_bounds(line.prefabs));
  // 2^40 texture bytes plus 2^40 mesh bytes give 2^41 = 2199023255552, which needs more than 32
  // bits.
  EXPECT_EQ(ko::predict_line_footprint(line, {"Assets/av.prefab", {}})["rows"][0]["uncompressedBytes"],
            2199023255552ull);

  // Each entry breaks one rule of an otherwise valid footprint. Meshes 4097 with 1 skinned mesh
  // exceeds the mesh limit alone; 9 meshes with 10 skinned ones stays under both limits but has
  // more skinned meshes than meshes. The lambdas capture nothing, which lets them convert to plain
  // function pointers.
  const std::vector<void (*)(ko::CandidateFootprint&)> breaks = {
      [](auto& f) { f.triangles += 1; },     [](auto& f) { f.meshes = 4097; f.skinned_meshes = 1; },
      [](auto& f) { f.meshes = 9; f.skinned_meshes = 10; }, [](auto& f) { f.material_slots += 1; },
      [](auto& f) { f.texture_bytes += 1; }, [](auto& f) { f.mesh_bytes += 1; },
      [](auto& f) { f.phys_bones += 1; },
  };
  for (std::size_t i = 0; i < breaks.size(); ++i) {
    // Built anew in each round so that the changes do not add up. The candidate without a
    // footprint comes first, so the check has to pass over it and still find the bad one behind
    // it.
    std::vector<ko::PrefabCandidate> prefabs = {candidate("none", false, std::nullopt), candidate("av", true, big)};
    breaks[i](*prefabs[1].footprint);
    auto refused = ko::check_footprint_evidence_bounds(prefabs);
    ASSERT_FALSE(refused) << i;
    EXPECT_EQ(refused.error().code, "kiv.yox_production.receipt_invalid");
  }

  // Adding the 2^40 mesh bytes would wrap round to 2^40 - 1, a small and plausible number. The sum
  // must stop at the maximum instead. The prediction itself does not refuse such a value; that is
  // left to the bounds check.
  line.prefabs[0].footprint->texture_bytes = UINT64_MAX;
  EXPECT_EQ(ko::predict_line_footprint(line, {"Assets/av.prefab", {}})["total"]["uncompressedBytes"], UINT64_MAX);
}

}  // namespace prediction_test
