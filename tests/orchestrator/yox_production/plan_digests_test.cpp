// The plan digest and the restore plan digest: their input objects, the
// pinned values of fixed inputs (a review and its confirmation must agree
// across processes and versions), and what changes them.
#include "orchestrator/yox_production/plan_review/plan_digests.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "common/hash.hpp"
#include "production_run_fixtures.hpp"

namespace plan_digests_test {

using namespace kiv::orchestrator;
using kiv::json::Value;

// The length is tested too, because the character search alone would accept an empty text. 64
// digits are the 32 bytes of a SHA-256 value, two digits per byte.
bool is_lower_hex_64(const std::string& text) {
  return text.size() == 64 &&
         text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Returns the keys in the object's own iteration order and does not sort them, so comparing the
// result checks member order as well as presence.
std::vector<std::string> keys_of(const Value& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Path and names are built from the id, so "s2" gives "Assets/s2.prefab", and two outfits with
// different ids differ in several members.
OutfitSelection outfit(const std::string& source_id) {
  return OutfitSelection{source_id, "Assets/" + source_id + ".prefab", BindingMode::MergeArmature, "", source_id,
                         true, true, ""};
}

AssemblySelection two_outfits() { return AssemblySelection{"Assets/Mika/Mika.prefab", {outfit("s2"), outfit("s3")}}; }

// One fit has an id, a name and an object, the other has none of them, so the digest input is
// built from both present and absent values.
std::vector<AppliedFit> two_fits() {
  const FitObject hood{"Coat/Hood", {0, 0.5, 0}, {0, 0, 0, 1}, {1, 1, 1}};
  return {{"s2", "fit-1", "Loose", {hood}}, {"s3", std::nullopt, std::nullopt, {}}};
}

TEST(PlanDigest, PinnedValuesAndTheInputOfALineWithoutRecipe) {
  const ProductionRun bare = production_run_fixtures::new_line();
  const Value input = plan_digest_input(bare, AssemblySelection{"Assets/A.prefab", {}}, {});
  // This text is exactly what gets hashed. Absent values appear as null and empty collections as
  // [] or {}; leaving such a member out would alter the text and so the digest.
  EXPECT_EQ(kiv::json::write_compact(input),
            R"({"runId":"n3-0001","revision":0,)"
            R"("editor":{"path":"C:\\Unity\\2022.3.22f1\\Editor\\Unity.exe","version":"2022.3.22f1"},)"
            R"("projectRoot":"C:\\data\\yox-production\\projects\\n3-0001","sources":[],"prefabs":[],)"
            R"("projectFingerprint":"","unityFingerprint":"","selection":{"avatarPrefab":"Assets/A.prefab","outfits":[]},)"
            R"("recipeId":null,"recipeSourceHashes":{},"packagePins":{},"recipeAdjustments":null,)"
            R"("recipeMaterials":[],"materialChoices":{},"recipeMaterialSources":{},"recipeDifferences":[],"fits":[]})");
  const std::string bare_digest = compute_plan_digest(bare, AssemblySelection{"Assets/A.prefab", {}}, {});
  // Ties the digest to the input object: it is the SHA-256 of the compact text, with nothing
  // added.
  EXPECT_EQ(bare_digest, kiv::common::sha256_hex(kiv::json::write_compact(input)));
  // The comparison above would still pass if the input and the digest changed together. The fixed
  // value catches that, and it moves with any change of member name, order or number format.
  EXPECT_EQ(bare_digest, "79040dc4884c6f1e44bf29dac1d44b1cbedfdac8f22916898458d6b7171e2a2d");

  // Every member present, a Recipe line with fits.
  const ProductionRun full = production_run_fixtures::full_line();
  const Value full_input = plan_digest_input(full, two_outfits(), two_fits());
  // The keys are not in alphabetical order, so this also pins the order in which they are written.
  EXPECT_EQ(keys_of(full_input),
            (std::vector<std::string>{"runId", "revision", "editor", "projectRoot", "sources", "prefabs",
                                      "projectFingerprint", "unityFingerprint", "selection", "recipeId",
                                      "recipeSourceHashes", "packagePins", "recipeAdjustments", "recipeMaterials",
                                      "materialChoices", "recipeMaterialSources", "recipeDifferences", "fits"}));
  // Pins are sorted by byte value, which puts the capital Z of "Zeta" before the lower-case c.
  EXPECT_EQ(keys_of(full_input["packagePins"]), (std::vector<std::string>{"Zeta", "com.vrchat.avatars"}));
  // A fit enters the plan with a hash of its objects, not the objects themselves. A fit without
  // objects carries the hash of the text "[]", so the member is never missing.
  EXPECT_EQ(kiv::json::write_compact(full_input["fits"][1]),
            R"({"sourceId":"s3","fitId":null,"name":null,"objectsSha256":")" + kiv::common::sha256_hex("[]") + R"("})");
  const std::string full_digest = compute_plan_digest(full, two_outfits(), two_fits());
  EXPECT_TRUE(is_lower_hex_64(full_digest)) << full_digest;
  EXPECT_EQ(full_digest, "426658e22eac39c7c0889cca069ed9702e5b6c0eb3bf6e9f3575397f15b048a6");
  // The arguments are built afresh, so an equal result shows that nothing but their values goes
  // into the digest.
  EXPECT_EQ(compute_plan_digest(full, two_outfits(), two_fits()), full_digest);
}

TEST(PlanDigest, WhatChangesItAndWhatDoesNot) {
  ProductionRun line = production_run_fixtures::full_line();
  line.revision = 41;
  const std::string base = compute_plan_digest(line, two_outfits(), two_fits());

  ProductionRun next = line;
  // Only the revision moves, from 41 to 42, so a digest computed before a change to the line no
  // longer matches after it.
  next.revision += 1;
  EXPECT_NE(compute_plan_digest(next, two_outfits(), two_fits()), base);

  AssemblySelection swapped = two_outfits();
  // The outfits stay the same and just trade places, so list order counts for the selection; the
  // same is shown for fits below.
  std::swap(swapped.outfits[0], swapped.outfits[1]);
  EXPECT_NE(compute_plan_digest(line, swapped, two_fits()), base);

  std::vector<AppliedFit> swapped_fits = two_fits();
  std::swap(swapped_fits[0], swapped_fits[1]);
  EXPECT_NE(compute_plan_digest(line, two_outfits(), swapped_fits), base);
  EXPECT_NE(compute_plan_digest(line, two_outfits(), {}), base);

  // The selection under review counts, not the line's recorded one.
  ProductionRun reselected = line;
  reselected.selection.reset();
  EXPECT_EQ(compute_plan_digest(reselected, two_outfits(), two_fits()), base);

  // Pins: entered in any order the same; one more, wherever its key sorts,
  // another digest.
  ProductionRun a = line;
  ProductionRun b = line;
  a.package_pins = {};
  b.package_pins = {};
  // The two loops insert the same three keys in different orders. The digests can agree only if
  // the pins are written in an order that does not depend on insertion.
  for (const char* key : {"m", "a", "z"}) a.package_pins.emplace(key, "1");
  for (const char* key : {"z", "m", "a"}) b.package_pins.emplace(key, "1");
  EXPECT_EQ(compute_plan_digest(a, two_outfits(), two_fits()), compute_plan_digest(b, two_outfits(), two_fits()));
  // With a, m and z present, "0" sorts before them, "n" falls between m and z, and "~" comes last,
  // so an addition is noticed at the front, in the middle and at the end.
  for (const char* key : {"0", "n", "~"}) {
    ProductionRun more = a;
    more.package_pins.emplace(key, "1");
    EXPECT_NE(compute_plan_digest(more, two_outfits(), two_fits()), compute_plan_digest(a, two_outfits(), two_fits()))
        << key;
  }

  // An absent Recipe id or adjustment set is null, not an empty value.
  ProductionRun unlinked = line;
  // The unset id is written as null and the blank one as "", two different texts and so two
  // digests.
  unlinked.recipe_id.reset();
  ProductionRun blank_id = line;
  blank_id.recipe_id = "";
  EXPECT_NE(compute_plan_digest(unlinked, two_outfits(), two_fits()),
            compute_plan_digest(blank_id, two_outfits(), two_fits()));
}

TEST(RestorePlanDigest, InputsPinnedValueAndTargets) {
  ProductionRun line = production_run_fixtures::full_line();
  line.revision = 7;
  const std::string fingerprint = "kiv-project-tree-v2:abc";

  // For the restore point the snapshot id and selection come from snapshot_id and
  // snapshot_selection, and the fingerprint is passed in by the caller, not read from the line.
  const Value input = restore_plan_digest_input(line, fingerprint, RestoreTarget::RestorePoint);
  EXPECT_EQ(kiv::json::write_compact(input),
            R"({"operation":"restore","target":"restore_point","runId":"n3-0001","revision":7,)"
            R"("editor":{"path":"C:\\Unity\\2022.3.22f1\\Editor\\Unity.exe","version":"2022.3.22f1"},)"
            R"("projectRoot":"C:\\data\\yox-production\\projects\\n3-0001","snapshotId":"snap-1",)"
            R"("snapshotSelection":{"avatarPrefab":"Assets/Mika/Mika.prefab","outfits":[{"sourceId":"s2",)"
            R"("prefabPath":"Assets/Coat/Coat.prefab","mode":"merge_armature","bone":"","toggleName":"Coat",)"
            R"("active":true}]},"currentFingerprint":"kiv-project-tree-v2:abc"})");
  const std::string digest = compute_restore_plan_digest(line, fingerprint, RestoreTarget::RestorePoint);
  EXPECT_TRUE(is_lower_hex_64(digest)) << digest;
  EXPECT_EQ(digest, "6826354bcc992eadf452f8ee32f9e1850fb37c3c013276a184d89a0bc6840289");
  EXPECT_EQ(compute_restore_plan_digest(line, fingerprint, RestoreTarget::RestorePoint), digest);

  // Member order is part of the digest: the same members sorted differ.
  EXPECT_NE(kiv::common::sha256_hex(kiv::json::write_canonical(input)), digest);

  // The pre-patch target takes the pre-patch snapshot and the current
  // selection; with both equal to the restore point's, "target" still
  // tells the two apart.
  ProductionRun pre = line;
  // The current selection now differs from the one stored with the snapshot, so the checks below
  // show which of the two the pre-patch target uses.
  pre.selection = AssemblySelection{"Assets/Other.prefab", {}};
  const Value pre_input = restore_plan_digest_input(pre, fingerprint, RestoreTarget::PreCreatorPatch);
  EXPECT_EQ(pre_input["target"], "pre_creator_patch");
  EXPECT_EQ(pre_input["snapshotId"], "snap-0");
  EXPECT_EQ(pre_input["snapshotSelection"]["avatarPrefab"], "Assets/Other.prefab");
  ProductionRun same = line;
  // With the ids made equal, the "target" member is what must keep the digests apart; a
  // confirmation for one target then cannot stand for the other.
  same.ft_pre_patch_snapshot = same.snapshot_id;
  EXPECT_NE(compute_restore_plan_digest(same, fingerprint, RestoreTarget::PreCreatorPatch),
            compute_restore_plan_digest(same, fingerprint, RestoreTarget::RestorePoint));
}

TEST(RestorePlanDigest, EachBoundValueChangesIt) {
  ProductionRun line = production_run_fixtures::full_line();
  line.revision = 7;
  const std::string base = compute_restore_plan_digest(line, "fp", RestoreTarget::RestorePoint);
  EXPECT_NE(compute_restore_plan_digest(line, "fp2", RestoreTarget::RestorePoint), base);
  ProductionRun next = line;
  next.revision = 8;
  EXPECT_NE(compute_restore_plan_digest(next, "fp", RestoreTarget::RestorePoint), base);
  ProductionRun reordered = line;
  // snapshot_selection is optional and is dereferenced here, so the fixture has to supply one.
  reordered.snapshot_selection->outfits = {outfit("s2"), outfit("s3")};
  ProductionRun reordered_back = reordered;
  std::swap(reordered_back.snapshot_selection->outfits[0], reordered_back.snapshot_selection->outfits[1]);
  EXPECT_NE(compute_restore_plan_digest(reordered, "fp", RestoreTarget::RestorePoint),
            compute_restore_plan_digest(reordered_back, "fp", RestoreTarget::RestorePoint));

  // Absent snapshot members are null.
  ProductionRun bare = line;
  bare.snapshot_selection.reset();
  bare.snapshot_id.reset();
  // ft_pre_patch_snapshot and selection are still set at this point. The nulls below therefore
  // also show that a restore point does not fall back on the values of the other target.
  const Value input = restore_plan_digest_input(bare, "fp", RestoreTarget::RestorePoint);
  EXPECT_TRUE(input["snapshotId"].is_null());
  EXPECT_TRUE(input["snapshotSelection"].is_null());
  // The pre-patch target reads these two members instead, so they must be cleared before its nulls
  // can be seen.
  bare.ft_pre_patch_snapshot.reset();
  bare.selection.reset();
  const Value pre = restore_plan_digest_input(bare, "fp", RestoreTarget::PreCreatorPatch);
  EXPECT_TRUE(pre["snapshotId"].is_null());
  EXPECT_TRUE(pre["snapshotSelection"].is_null());
  // Nine is the full number of members in the restore input, so null members are kept and not
  // dropped.
  EXPECT_EQ(pre.size(), 9U);
}

}  // namespace plan_digests_test
