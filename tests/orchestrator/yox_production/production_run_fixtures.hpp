// Production lines for the line document tests: a new line and a line with
// every optional member present.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "orchestrator/yox_production/lines/production_run.hpp"

namespace production_run_fixtures {

using namespace kiv::orchestrator;

// Builds production lines in fixed states, from a freshly created one to one with every optional
// member filled, for tests that compare documents or need a line to work on. The full line starts
// from the new line and adds to it, so a change to the new line reaches both. All times, ids and
// digests are constants, which keeps encoded text the same between runs. The golden documents are
// compared with the encoded lines byte for byte, so changing a value here means changing them as
// well.
inline ProductionRun new_line(std::string run_id = "n3-0001") {
  ProductionRun run;
  run.schema_version = "0.1";
  run.created_at = "2026-03-01T10:00:00.000Z";
  run.run_id = std::move(run_id);
  run.phase = "preparing";
  run.editor = {"C:\\Unity\\2022.3.22f1\\Editor\\Unity.exe", "2022.3.22f1"};
  // The parameter was moved from above, so the id must be read from the line itself. With the
  // default id the path ends in projects\n3-0001.
  run.project_root = "C:\\data\\yox-production\\projects\\" + run.run_id;
  run.choices = {{"s1", SourceRole::Avatar}};
  return run;
}

// Only the id varies, so two revisions built here differ in nothing else. The state and the
// summary must agree by hand: the single lighting entry is counted as lighting_materials = 1, and
// the SDK fix is named in both.
inline ProductionRevision revision(std::string id) {
  ProductionRevision r;
  r.id = std::move(id);
  r.before = ProductionStepKind::Lighting;
  r.taken_at = "2026-03-01T10:05:00.000Z";
  r.state.texture_memory = kiv::json::Value::parse(R"({"Assets/Mika/Body.png":{"pc":{"maxSize":2048}}})");
  r.state.choices = {{"s1", SourceRole::Avatar}};
  r.state.sources = {{"s1", SourceRole::Avatar, "Mika", "sha256:00"}};
  r.state.lighting = {{"Assets/Mika/Body.mat", "0.05", "1"}};
  r.state.sdk_fixes = {"Fix Write Defaults"};
  r.state.package_versions = {{"com.vrchat.avatars", "3.7.0"}};
  r.summary.avatar = "Mika";
  r.summary.sources = {"Mika"};
  r.summary.lighting_materials = 1;
  r.summary.sdk_fixes = {"Fix Write Defaults"};
  return r;
}

// A line whose document has all forty keys.
inline ProductionRun full_line() {
  // The new line writes 25 keys. The other 15 are left out while their members are empty, so each
  // of those needs a value below; dropping one makes the document shorter than forty keys and
  // shifts the positions that the array form tests use.
  ProductionRun run = new_line();
  run.completed_at = "2026-03-01T11:00:00.000Z";
  // The largest 64-bit count, 2^64 - 1. It would not survive a detour through a signed integer or
  // a double.
  run.revision = 18446744073709551615ULL;
  run.phase = "succeeded";
  run.task_id = "prod-1";
  run.sources = {{"s1", SourceRole::Avatar, "Mika 1.2", "Mika", "0f3a", {"Assets/Mika/Mika.prefab"}},
                 {"s2", SourceRole::Outfit, "Coat", "Coat", "0f3b", {"Assets/Coat/Coat.prefab"}}};
  PrefabCandidate avatar;
  avatar.source_id = "s1";
  avatar.path = "Assets/Mika/Mika.prefab";
  avatar.name = "Mika";
  avatar.is_avatar = true;
  avatar.humanoid_bones = {"Hips", "Head"};
  run.prefabs = {avatar};
  run.project_fingerprint = "sha256:" + std::string(64, 'a');
  run.unity_fingerprint = "unity-1";
  run.steps = {{"materials", "Import the selected materials", "succeeded", "", "2026-03-01T10:00:00.000Z",
                "2026-03-01T10:01:00.000Z"}};
  OutfitSelection coat{"s2", "Assets/Coat/Coat.prefab", BindingMode::MergeArmature, "", "Coat", true, true, ""};
  run.selection = AssemblySelection{"Assets/Mika/Mika.prefab", {coat}};
  run.confirmed_digest = std::string(64, 'c');
  run.snapshot_id = "snap-1";
  // The snapshot members copy the current selection, choices and sources, so these lines must come
  // after the ones that set them.
  run.snapshot_selection = run.selection;
  run.snapshot_sources = SourceSnapshot{run.choices, run.sources};
  // No report here, while the optimizer set at the end has one, so the document shows the same
  // type both with and without it.
  run.snapshot_optimizer = OptimizerState{true, "1.8.0", std::nullopt};
  run.ft_pre_patch_snapshot = "snap-0";
  run.revisions = {revision("rev-2"), revision("rev-1")};
  run.sdk_fixes_applied = {"Fix Write Defaults"};
  run.recipe_adjustments = RecipeAdjustments{{{std::nullopt, "Assets/Mika/Body.mat", "0.05", "1"}}, {}, {}, false};
  run.fit_changes = {{"s2", {}, {"Coat/Hood"}}};
  run.applied_fits = {{"s2", "fit-1", "Loose", {}}};
  run.observed_at = "2026-03-01T10:59:00.000Z";
  run.recipe_id = "recipe-1";
  // Inserted with the lower-case name first. The writer puts "Zeta" ahead of it, because
  // upper-case letters sort before lower-case ones by byte value.
  run.package_pins = {{"com.vrchat.avatars", "3.7.0"}, {"Zeta", "1"}};
  run.recipe_source_hashes = {{"m1", "sha256:" + std::string(64, 'b')}};
  RecipeMaterialResolution resolution;
  resolution.material_id = "m1";
  resolution.package_name = "Mika.unitypackage";
  resolution.resolved = MaterialPackage{"s1", "Mika.unitypackage", std::string(64, 'b')};
  run.recipe_materials = {resolution};
  run.material_choices = {{"m1", "s1"}};
  run.recipe_material_sources = {{"m1", "s1"}};
  run.recipe_differences = {{RecipeDifferenceKind::PrefabMapped, "m1", "Assets/A.prefab", "Assets/B.prefab",
                             std::nullopt, {"Assets/B.prefab"}, 1}};
  // A text, a fraction, a boolean and a null, so a round trip covers several kinds of free-form
  // value.
  run.result = kiv::json::Value::parse(R"({"facts":{"avatarName":"Mika","scale":1.5,"ok":true,"none":null}})");
  run.error = "Unity stopped.";
  run.recovery = "restored";
  run.editor_close = EditorCloseResult{"0.1", run.run_id, "close-1", "saved", true, true, true, "", ""};
  run.optimizer = OptimizerState{true, "1.8.0", kiv::json::Value::parse(R"({"removed":3})")};
  return run;
}

// Mika's Avatar prefab (source s1) as an inspection reports it.
inline PrefabCandidate mika_avatar_prefab() {
  PrefabCandidate avatar;
  avatar.source_id = "s1";
  avatar.path = "Assets/Mika/Mika.prefab";
  avatar.name = "Mika";
  avatar.is_avatar = true;
  // full_line builds its own Mika prefab without this flag, so the two candidates are not equal.
  avatar.has_skinned_mesh = true;
  avatar.humanoid_bones = {"Hips", "Head"};
  return avatar;
}

// The coat's prefab (source s2) as an inspection reports it.
inline PrefabCandidate coat_prefab() {
  PrefabCandidate coat;
  coat.source_id = "s2";
  coat.path = "Assets/Coat/Coat.prefab";
  coat.name = "Coat";
  coat.has_skinned_mesh = true;
  return coat;
}

// An object of a garment's fit, moved `x` along the x axis.
inline FitObject fit_object(const std::string& path, double x) {
  // The rotation (0, 0, 0, 1) and the scale of one leave the object as it is, so x is the only
  // change a test has to reckon with.
  return {path, {x, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
}

// Makes `run` wear garment s2 ("Coat") on avatar s1 ("Mika"), observed at
// 2026-01-02T03:04:05.000Z: the line the fit store and the fit views expect.
inline void wear_coat_on_mika(ProductionRun& run) {
  // Sources, prefabs, selection and the observation time are replaced, not extended; the other
  // members of the line stay as the caller left them. One digest has the "sha256:" prefix and the
  // other has not, so the line holds both spellings.
  run.sources = {{"s1", SourceRole::Avatar, "Mika 1.2", "Mika", "sha256:aa", {}},
                 {"s2", SourceRole::Outfit, "Coat", "Coat Item", "bb", {}}};
  PrefabCandidate avatar;
  avatar.source_id = "s1";
  avatar.path = "Assets/Mika/Mika.prefab";
  avatar.is_avatar = true;
  run.prefabs = {avatar};
  OutfitSelection coat;
  coat.source_id = "s2";
  coat.prefab_path = "Assets/Coat/Coat.prefab";
  run.selection = AssemblySelection{"Assets/Mika/Mika.prefab", {coat}};
  run.observed_at = "2026-01-02T03:04:05.000Z";
}

}  // namespace production_run_fixtures
