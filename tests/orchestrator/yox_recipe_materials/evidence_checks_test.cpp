// The bridge evidence checks: recipe inspection receipts, menu paths,
// outfit-removal inventories and their verification, and the manual-replay
// probe of the work project.
#include "orchestrator/yox_recipe_materials/evidence_checks.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "orchestrator/yox_production/production_run_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "orchestrator/yox_recipe/recipe_fixtures.hpp"
#include "support/file_system_traits.hpp"

namespace evidence_checks_test {

using namespace kiv::orchestrator;
using kiv::json::Value;

using recipe_fixtures::detail_text;

// The index makes the paths distinct, so a long list can be refused for its length but not for
// repeated entries.
inline Value material_paths(std::size_t n) {
  Value paths = Value::array();
  for (std::size_t i = 0; i < n; ++i) paths.push_back("Assets/M/" + std::to_string(i) + ".mat");
  return paths;
}

// Covers the limits of the receipt and the shapes it lets through. Whatever is wrong, the caller
// gets the same code and the same text.
TEST(RecipeInspectionReceipt, Bounds) {
  struct Case {
    std::string name;
    Value facts;
    bool accepted;
  };
  Value paths_4097 = Value::object();
  paths_4097["materialPaths"] = material_paths(4097);
  Value paths_4096 = Value::object();
  paths_4096["materialPaths"] = material_paths(4096);
  // One prefab with an empty list, filled by the loop to one more than the limit.
  Value objects_2049 = Value::parse(R"({"prefabs":[{"objectPaths":[]}]})");
  for (int i = 0; i < 2049; ++i) objects_2049["prefabs"][0]["objectPaths"].push_back("o" + std::to_string(i));
  // A copy of the 2049 entries; erasing index 2048 removes the last one and leaves exactly the
  // accepted 2048.
  Value objects_2048 = objects_2049;
  objects_2048["prefabs"][0]["objectPaths"].erase(2048);
  // Both have 32 characters, so the case of the letters is the one thing that differs between the
  // two guid rows.
  const std::string lower_guid(32, 'a');
  const std::string upper_guid(32, 'A');
  // Absent and malformed are treated differently. A prefab without a guid passes, but a null guid
  // is refused. Entries that are not objects, and a "prefabs" that is no array, are let through,
  // while "materialPaths" must be an array when present. An empty object path is allowed, since it
  // means the root.
  const std::vector<Case> table = {
      {"nothing", Value::object(), true},
      {"material paths as text", Value::parse(R"({"materialPaths":"Assets/a.mat"})"), false},
      {"4096 material paths", paths_4096, true},
      {"4097 material paths", paths_4097, false},
      {"two equal paths", Value::parse(R"({"materialPaths":["Assets/a.mat","Assets/a.mat"]})"), false},
      {"upper-case extension", Value::parse(R"({"materialPaths":["Assets/a.MAT"]})"), false},
      {"empty segment", Value::parse(R"({"materialPaths":["Assets//a.mat"]})"), false},
      {"lower-case guid", Value::parse(R"({"prefabs":[{"prefabGuid":")" + lower_guid + R"("}]})"), true},
      {"upper-case guid", Value::parse(R"({"prefabs":[{"prefabGuid":")" + upper_guid + R"("}]})"), false},
      {"null guid", Value::parse(R"({"prefabs":[{"prefabGuid":null}]})"), false},
      {"non-object prefab", Value::parse(R"({"prefabs":[1,"x"]})"), true},
      {"prefabs not an array", Value::parse(R"({"prefabs":"x"})"), true},
      {"2048 object paths", objects_2048, true},
      {"2049 object paths", objects_2049, false},
      {"root object path", Value::parse(R"({"prefabs":[{"objectPaths":["","A"]}]})"), true},
      {"object path not text", Value::parse(R"({"prefabs":[{"objectPaths":[1]}]})"), false},
      {"repeated object path", Value::parse(R"({"prefabs":[{"objectPaths":["A","A"]}]})"), false},
  };
  for (const Case& c : table) {
    const auto result = parse_recipe_inspection_receipt(c.facts);
    EXPECT_EQ(result.has_value(), c.accepted) << c.name;
    // The error is read just for refused facts, because an accepted receipt has none.
    if (!result.has_value()) {
      EXPECT_EQ(result.error().code, "kiv.yox_production.receipt_invalid") << c.name;
      EXPECT_EQ(detail_text(result.error()), "Invalid Recipe prefab or material inspection evidence.") << c.name;
    }
  }
}

// A valid path starts with "Tools/" and has no empty segment. The " _g" ending and the '#' are
// refused because Unity reads them in a menu path as shortcut notation. For the length, "Tools/"
// has 6 characters, so 394 more give the accepted 400 and 395 more give 401.
TEST(UnityMenuPath, Forms) {
  const std::vector<std::pair<std::string, bool>> table = {
      {"Tools/Patch", true},         {"Tools/Patch _g", false},  {"GameObject/Patch", false},
      {"Patch", false},              {"Tools//Patch", false},    {"Tools/Patch/", false},
      {"Tools/Pa#tch", false},       {"Tools/Pa\x01tch", false}, {"VRChat SDK/Patch", false},
      {"Tools/" + std::string(394, 'a'), true},                  {"Tools/" + std::string(395, 'a'), false}};
  for (const auto& [text, expected] : table) EXPECT_EQ(is_valid_unity_menu_path(text), expected) << text;
}

// The first number limits the length of a text and the second the number of entries: with 1 and 2,
// "ab" is too long and three entries are too many. Empty texts, repeats and control characters
// such as DEL are refused whatever the limits.
TEST(DistinctTextList, Bounds) {
  EXPECT_TRUE(is_bounded_distinct_text_list({"a", "b"}, 1, 2));
  EXPECT_FALSE(is_bounded_distinct_text_list({"a", "b", "c"}, 1, 2));
  EXPECT_FALSE(is_bounded_distinct_text_list({"a", "a"}, 1, 2));
  EXPECT_FALSE(is_bounded_distinct_text_list({""}, 1, 2));
  EXPECT_FALSE(is_bounded_distinct_text_list({"ab"}, 1, 2));
  EXPECT_FALSE(is_bounded_distinct_text_list({"\x7f"}, 1, 2));
}

// A valid inventory on which the cases below each make one change. Both roots point by id to
// entries in objects, and those two are GameObjects; the third entry is a component and is no
// root.
inline OutfitRemoval complete_removal() {
  OutfitRemoval r;
  r.source_id = "coat";
  r.avatar_global_object_id = "GlobalObjectId_V1-avatar";
  r.roots = {{"outfit", "g-root"}, {"menu", "g-menu"}};
  r.objects = {{"g-root", "Mika/Coat", "UnityEngine.GameObject", false},
               {"g-menu", "Mika/Menu", "UnityEngine.GameObject", false},
               {"g-mesh", "Mika/Coat/Mesh", "UnityEngine.SkinnedMeshRenderer", true}};
  return r;
}

// Checks the inventory by itself, without a line. An inventory is valid when it is complete, or
// when it says with a known reason why it is not.
TEST(OutfitRemovalInventory, CompletenessAndBounds) {
  struct Case {
    std::string name;
    std::function<void(OutfitRemoval&)> change;
    bool valid;
  };
  // Roots are one "outfit" and at most one "menu", each found among the objects. Object ids must
  // be distinct and must not include the avatar itself, which would otherwise be listed for
  // removal along with its outfit.
  const std::vector<Case> table = {
      {"complete", [](OutfitRemoval&) {}, true},
      {"root not a GameObject", [](OutfitRemoval& r) { r.objects[0].type_name = "UnityEngine.Transform"; }, false},
      {"blocked, no objects",
       [](OutfitRemoval& r) {
         // With this reason the object list may be empty, even though the roots still name ids
         // that are no longer in it. Without a reason such a root is refused, as the "root not
         // among objects" case shows.
         r.blocked_reason = "inventory_limit";
         r.objects.clear();
       },
       true},
      {"unknown blocked reason", [](OutfitRemoval& r) { r.blocked_reason = "other"; }, false},
      {"two outfit roots", [](OutfitRemoval& r) { r.roots[1].kind = "outfit"; }, false},
      {"no outfit root", [](OutfitRemoval& r) { r.roots.erase(r.roots.begin()); }, false},
      {"three roots", [](OutfitRemoval& r) { r.roots.push_back({"menu", "g-mesh"}); }, false},
      {"root of another kind", [](OutfitRemoval& r) { r.roots[1].kind = "mesh"; }, false},
      {"root not among objects", [](OutfitRemoval& r) { r.roots[1].global_object_id = "g-none"; }, false},
      {"avatar among objects", [](OutfitRemoval& r) { r.objects[2].global_object_id = r.avatar_global_object_id; },
       false},
      {"repeated object id", [](OutfitRemoval& r) { r.objects[2].global_object_id = "g-root"; }, false},
      {"empty source", [](OutfitRemoval& r) { r.source_id.clear(); }, false},
      {"source of 256 characters", [](OutfitRemoval& r) { r.source_id = std::string(256, 's'); }, true},
      {"source of 257 characters", [](OutfitRemoval& r) { r.source_id = std::string(257, 's'); }, false},
      {"path with NUL", [](OutfitRemoval& r) { r.objects[2].path = std::string("a\0b", 3); }, false},
      {"8193 objects",
       [](OutfitRemoval& r) {
         // The inventory starts with 3 objects, so 8190 more make 8193, one over the limit. The
         // ids "x0", "x1" and so on are distinct, so the count is what fails.
         for (int i = 0; i < 8190; ++i) r.objects.push_back({"x" + std::to_string(i), "", "T", false});
       },
       false},
      {"8192 objects",
       [](OutfitRemoval& r) {
         // 3 and 8189 make 8192, the largest accepted number. The entries have empty paths, so an
         // empty path is allowed.
         for (int i = 0; i < 8189; ++i) r.objects.push_back({"x" + std::to_string(i), "", "T", false});
       },
       true},
  };
  for (const Case& c : table) {
    // Built anew for each case, because the change edits it in place.
    OutfitRemoval removal = complete_removal();
    c.change(removal);
    EXPECT_EQ(is_valid_outfit_removal(removal), c.valid) << c.name;
  }
}

// Replaces the whole result of a new line, so the facts given here are the only ones the line has.
inline ProductionRun line_with_facts(const char* facts) {
  ProductionRun line = production_run_fixtures::new_line("n3-1");
  line.result = Value::parse(facts);
  return line;
}

// Before: coat and hat worn, two avatars in the scene; after: the hat is gone.
inline ProductionRun removal_before() {
  // The avatar being edited is marked with activeTarget and counts 2 outfits. The other one has no
  // such mark, and its entry must come through the removal unchanged.
  ProductionRun line = line_with_facts(R"({"facts":{"avatarGlobalObjectId":"g-av",
    "instances":[{"sourceId":"coat","globalObjectId":"g1"},{"sourceId":"hat","globalObjectId":"g2"}],
    "avatars":[{"globalObjectId":"g-av","activeTarget":true,"outfits":2},{"globalObjectId":"g-other","outfits":0}]}})");
  AssemblySelection selection;
  selection.avatar_prefab = "Assets/Mika.prefab";
  OutfitSelection coat;
  coat.source_id = "coat";
  coat.prefab_path = "Assets/Coat.prefab";
  coat.toggle_name = "Coat";
  // Copied from the coat, so the two differ in source and prefab alone.
  OutfitSelection hat = coat;
  hat.source_id = "hat";
  hat.prefab_path = "Assets/Hat.prefab";
  selection.outfits = {coat, hat};
  // The expected outfits come from the line's selection before the removal, not from an
  // observation, which is why a line without a selection cannot be verified.
  line.selection = selection;
  return line;
}

// The same scene without the hat: the observed selection and the instances hold the coat alone,
// and the active avatar's count drops from 2 to 1.
inline ProductionRun removal_after() {
  return line_with_facts(R"({"facts":{"avatarGlobalObjectId":"g-av",
    "observedSelection":{"avatarPrefab":"Assets/Mika.prefab","outfits":[
      {"sourceId":"coat","prefabPath":"Assets/Coat.prefab","mode":"merge_armature","bone":"","toggleName":"Coat",
       "active":false}]},
    "instances":[{"sourceId":"coat","globalObjectId":"g1"}],
    "avatars":[{"globalObjectId":"g-av","activeTarget":true,"outfits":1},{"globalObjectId":"g-other","outfits":0}]}})");
}

// Compares the facts before and after the hat is taken off. What is kept must be the same on both
// sides, in the selection, the instances and the avatar list, and the hat must be gone from them.
TEST(OutfitRemovalVerification, RetainsExactlyTheOthers) {
  struct Case {
    std::string name;
    // The first argument is the line before the removal, the second the line after it.
    std::function<void(ProductionRun&, ProductionRun&)> change;
    bool verified;
  };
  const std::vector<Case> table = {
      {"as planned", [](ProductionRun&, ProductionRun&) {}, true},
      {"active avatar entry changed", [](ProductionRun&, ProductionRun& a) {
         // Any count is accepted for the active avatar, 7 included, since its entry is expected to
         // change when an outfit goes.
         a.result["facts"]["avatars"][0]["outfits"] = 7;
       }, true},
      {"other avatar changed", [](ProductionRun&, ProductionRun& a) {
         // An avatar that is not the target must keep its entry as it was; going from 0 to 1
         // outfits fails the check.
         a.result["facts"]["avatars"][1]["outfits"] = 1;
       }, false},
      {"avatar list shorter", [](ProductionRun&, ProductionRun& a) { a.result["facts"]["avatars"].erase(1); }, false},
      {"no avatars before", [](ProductionRun& b, ProductionRun& a) {
         // A list missing on both sides counts as unchanged.
         b.result["facts"].erase("avatars");
         a.result["facts"].erase("avatars");
       }, true},
      {"no selection before", [](ProductionRun& b, ProductionRun&) { b.selection.reset(); }, false},
      {"no observed selection", [](ProductionRun&, ProductionRun& a) { a.result["facts"].erase("observedSelection"); },
       false},
      {"retained outfit changed", [](ProductionRun&, ProductionRun& a) {
         a.result["facts"]["observedSelection"]["outfits"][0]["toggleName"] = "Jacket";
       }, false},
      {"other avatar prefab", [](ProductionRun&, ProductionRun& a) {
         a.result["facts"]["observedSelection"]["avatarPrefab"] = "Assets/Other.prefab";
       }, false},
      {"avatar identity changed", [](ProductionRun&, ProductionRun& a) {
         a.result["facts"]["avatarGlobalObjectId"] = "g-new";
       }, false},
      {"avatar identity absent on both", [](ProductionRun& b, ProductionRun& a) {
         // Likewise for the avatar's identity: it is compared between the two sides but not
         // required, so absent on both is equal.
         b.result["facts"].erase("avatarGlobalObjectId");
         a.result["facts"].erase("avatarGlobalObjectId");
       }, true},
      {"removed instance still there", [](ProductionRun&, ProductionRun& a) {
         // The coat's instance is turned into one of the hat, so the removed source is still
         // present and the kept one is lost.
         a.result["facts"]["instances"][0]["sourceId"] = "hat";
       }, false},
      {"retained instance changed", [](ProductionRun&, ProductionRun& a) {
         // The coat is still worn but as another object, so it was replaced and not retained.
         a.result["facts"]["instances"][0]["globalObjectId"] = "g9";
       }, false},
      {"instances missing", [](ProductionRun&, ProductionRun& a) { a.result["facts"].erase("instances"); }, false},
  };
  // Both lines are rebuilt for each case, since a change may edit either of them.
  for (const Case& c : table) {
    ProductionRun before = removal_before();
    ProductionRun after = removal_after();
    c.change(before, after);
    // "hat" is the source being removed; everything else in the two lines is expected to stay.
    const auto result = verify_outfit_removal_facts(before, after, "hat");
    EXPECT_EQ(result.has_value(), c.verified) << c.name;
    if (!result.has_value()) {
      EXPECT_EQ(result.error().code, "kiv.yox_production.outfit_removal_unverified") << c.name;
      EXPECT_EQ(detail_text(result.error()), "Unity did not retain exactly the other outfits and owned Avatars.");
    }
  }
}

// Two signs ask for a manual replay: the flag in the line's facts, or the marker in the project
// folder. Either one is enough.
TEST(ManualReplayProbe, FactsAndMarkerFile) {
  kiv::test_support::TempDir dir;
  ProductionRun line = production_run_fixtures::new_line("n3-1");
  line.project_root = dir.path().string();
  // No facts and an empty project folder: neither sign is there.
  EXPECT_FALSE(requires_face_tracking_manual_replay(line));

  line.result = Value::parse(R"({"facts":{"faceTracking":{"manualReplayRequired":true}}})");
  EXPECT_TRUE(requires_face_tracking_manual_replay(line));
  // The flag has to be the boolean true. The text "yes" does not count, and these facts stay in
  // place below, so from here on the marker alone decides.
  line.result = Value::parse(R"({"facts":{"faceTracking":{"manualReplayRequired":"yes"}}})");
  EXPECT_FALSE(requires_face_tracking_manual_replay(line));

  // "ProjectSettings" is a file: the marker cannot exist.
  kiv::test_support::write_text(dir.path() / "ProjectSettings", "x");
  EXPECT_FALSE(requires_face_tracking_manual_replay(line));
  // The file has to go first, or the folder of the same name could not be created for the next
  // step.
  std::filesystem::remove(dir.path() / "ProjectSettings");

  kiv::test_support::write_text(dir.path() / "ProjectSettings" / "KIV.FaceTracking.json", "{}");
  EXPECT_TRUE(requires_face_tracking_manual_replay(line));
  std::filesystem::remove_all(dir.path() / "ProjectSettings");
  // A folder at the marker's path counts too: what matters is that something exists there, not its
  // type or content.
  std::filesystem::create_directories(dir.path() / "ProjectSettings" / "KIV.FaceTracking.json");
  EXPECT_TRUE(requires_face_tracking_manual_replay(line));
}

// When the marker cannot be looked up, the answer leans towards a manual replay, because a false
// "no" would hide that one is needed. A file in place of the folder is different, as the test
// above shows: there the marker is known to be absent.
TEST(ManualReplayProbe, AFolderThatCannotBeReadCountsAsPresent) {
  kiv::test_support::TempDir dir;
  ProductionRun line = production_run_fixtures::new_line("n3-1");
  line.project_root = dir.path().string();
  // A folder link that loops: looking inside it fails with something other
  // than "does not exist".
  if (!kiv::test_support::make_symlink(dir.path() / "ProjectSettings", dir.path() / "ProjectSettings")) GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  // The line has no facts of its own, so the true comes from the failed lookup alone.
  EXPECT_TRUE(requires_face_tracking_manual_replay(line));
}

}  // namespace evidence_checks_test
