// Face-tracking facts and outfit-removal evidence on both sides of their
// bounds, with facts written the way the editor reports them.
#include "orchestrator/yox_recipe_materials/facts_evidence.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace facts_evidence_test {

using namespace kiv::orchestrator;
using kiv::json::Value;

// Returns the error's "detail" parameter, or an empty string when the error has no parameters or
// no such key. std::get throws if "detail" holds something other than a string, so a change of its
// type fails the test with an exception.
inline std::string detail_text(const AppErrorV1& error) {
  if (!error.params) return "";
  const auto it = error.params->find("detail");
  return it == error.params->end() ? "" : std::get<std::string>(it->second);
}

// The order matters: the table below reaches profiles by index, with 1 for unified-core12-v1 and 2
// for arkit52-v1. The argument fills the matched list of the arkit profile alone; the other two
// stay empty.
inline Value profiles(Value arkit_matched = Value::array()) {
  return Value::array({Value{{"id", "sranipal-core12-v1"}, {"referenceCount", 12}, {"matched", Value::array()}},
                       Value{{"id", "unified-core12-v1"}, {"referenceCount", 12}, {"matched", Value::array()}},
                       Value{{"id", "arkit52-v1"}, {"referenceCount", 52}, {"matched", arkit_matched}}});
}

// The accepted baseline that the table's rows change one aspect at a time. Some rows count on its
// contents: one mesh, one parameter, one component, one patch menu and 8 synced bits.
inline Value valid_facts() {
  Value facts = Value::parse(R"({
    "schemaVersion":"0.1","evidence":"unity_source","observedAt":"2026-03-01T10:00:00.0000000Z",
    "state":"observed","runtime":"unknown","builtParameterBudget":"unknown","truncated":false,
    "manualReplayRequired":false,"expressionParametersObserved":true,"sourceSyncedParameterBits":8,
    "meshes":[],"parameters":["FT/v2/JawOpen"],"components":["VRCFaceTracking"],"patchMenus":[]})");
  // 60 shapes against one matched name leaves room under the rule that a profile can't match more
  // names than the mesh has shapes.
  facts["meshes"].push_back(
      Value{{"renderer", "Body"}, {"blendShapeCount", 60}, {"missingMesh", false}, {"profiles", profiles(Value::array({"jawOpen"}))}});
  // The id is 64 lower-case characters; the row with 64 capitals is refused, so case matters here,
  // while the script path's extension is accepted in capitals.
  facts["patchMenus"].push_back(Value{{"id", std::string(64, 'a')},
                                      {"sourceId", "ft-kit"},
                                      {"scriptPath", "Assets/FT/Editor/Patch.cs"},
                                      {"menuPath", "Tools/FT Kit/Apply"}});
  return facts;
}

// Two details separate two kinds of refusal: kBounds for a value out of range or in conflict with
// another, kUnreadable for an object whose set of keys is wrong, whether extra, missing or
// misspelt.
constexpr const char* kBounds = "Face tracking evidence exceeds its contract.";
constexpr const char* kUnreadable = "Invalid face tracking facts.";

// Pairs of rows pin a bound from both sides, such as 65536 bits accepted and 65537 refused, so
// moving a limit by one breaks a row.
TEST(FaceTrackingEvidence, BoundsAndForms) {
  struct Case {
    std::string name;
    std::function<void(Value&)> change;
    std::string expected;  // empty: accepted
  };
  const std::vector<Case> table = {
      {"valid", [](Value&) {}, ""},
      {"extra key", [](Value& f) { f["note"] = 1; }, kUnreadable},
      {"mesh key misspelt",
       [](Value& f) {
         // The value moves to a key that differs only in the case of one letter. The mesh keeps
         // the same number of keys, so counting them would not reveal the change; the names have
         // to be compared exactly.
         f["meshes"][0]["blendshapeCount"] = f["meshes"][0]["blendShapeCount"];
         f["meshes"][0].erase("blendShapeCount");
       },
       kUnreadable},
      {"missing key", [](Value& f) { f.erase("runtime"); }, kUnreadable},
      {"schema 0.2", [](Value& f) { f["schemaVersion"] = "0.2"; }, kBounds},
      {"observed and truncated", [](Value& f) { f["truncated"] = true; }, kBounds},
      {"partial and truncated",
       [](Value& f) {
         // Truncated facts need the state "partial". The row before sets truncated alone, leaves
         // the state at "observed" and is refused.
         f["state"] = "partial";
         f["truncated"] = true;
       },
       ""},
      {"observedAt empty", [](Value& f) { f["observedAt"] = ""; }, kBounds},
      {"observedAt of 65", [](Value& f) { f["observedAt"] = std::string(65, '1'); }, kBounds},
      {"bits without observed parameters", [](Value& f) { f["expressionParametersObserved"] = false; }, kBounds},
      {"no bits, no observed parameters",
       [](Value& f) {
         // Without observed expression parameters the bit count has to be 0. The baseline's 8 bits
         // are why switching the flag off alone is refused above.
         f["expressionParametersObserved"] = false;
         f["sourceSyncedParameterBits"] = 0;
       },
       ""},
      {"65536 bits", [](Value& f) { f["sourceSyncedParameterBits"] = 65536; }, ""},
      {"65537 bits", [](Value& f) { f["sourceSyncedParameterBits"] = 65537; }, kBounds},
      {"missing mesh without shapes",
       [](Value& f) {
         // A missing mesh has to report 0 shapes. profiles() without an argument matches nothing,
         // which is needed here because even one matched name would exceed 0 shapes.
         f["meshes"][0] = Value{{"renderer", "Body"}, {"blendShapeCount", 0}, {"missingMesh", true}, {"profiles", profiles()}};
       },
       ""},
      {"missing mesh with shapes",
       [](Value& f) {
         // Nothing is matched here either, so the 5 shapes on a missing mesh are the only conflict
         // in this row.
         f["meshes"][0] = Value{{"renderer", "Body"}, {"blendShapeCount", 5}, {"missingMesh", true}, {"profiles", profiles()}};
       },
       kBounds},
      {"arkit of 12 references", [](Value& f) { f["meshes"][0]["profiles"][2]["referenceCount"] = 12; }, kBounds},
      {"two profiles of one id", [](Value& f) { f["meshes"][0]["profiles"][1]["id"] = "sranipal-core12-v1"; }, kBounds},
      {"two profiles", [](Value& f) { f["meshes"][0]["profiles"].erase(0); }, kBounds},
      {"more matched than shapes", [](Value& f) { f["meshes"][0]["blendShapeCount"] = 0; }, kBounds},
      {"repeated matched", [](Value& f) { f["meshes"][0]["profiles"][2]["matched"].push_back("jawOpen"); }, kBounds},
      {"129 meshes", [](Value& f) { f["meshes"] = Value::array(); for (int i = 0; i < 129; ++i) f["meshes"].push_back(1); },
       kBounds},
      {"repeated parameter", [](Value& f) { f["parameters"].push_back("FT/v2/JawOpen"); }, kBounds},
      {"65 components",
       [](Value& f) {
         // 64 new names plus the baseline's "VRCFaceTracking" make 65. The numbering keeps them
         // distinct, so the row tests the list's length and not a repeated name.
         for (int i = 0; i < 64; ++i) f["components"].push_back("c" + std::to_string(i));
       },
       kBounds},
      {"script path in capitals", [](Value& f) { f["patchMenus"][0]["scriptPath"] = "Assets/FT/Patch.CS"; }, ""},
      {"script path outside Assets", [](Value& f) { f["patchMenus"][0]["scriptPath"] = "Packages/FT/Patch.cs"; },
       kBounds},
      {"menu with hotkey suffix", [](Value& f) { f["patchMenus"][0]["menuPath"] = "Tools/Apply _g"; }, kBounds},
      {"menu under GameObject", [](Value& f) { f["patchMenus"][0]["menuPath"] = "GameObject/Apply"; }, kBounds},
      {"menu without slash", [](Value& f) { f["patchMenus"][0]["menuPath"] = "Apply"; }, kBounds},
      {"menu id upper-case", [](Value& f) { f["patchMenus"][0]["id"] = std::string(64, 'A'); }, kBounds},
      {"two menus of one id", [](Value& f) { f["patchMenus"].push_back(f["patchMenus"][0]); }, kBounds},
  };
  for (const Case& c : table) {
    // Built anew for each row, since the changes edit the value in place and would otherwise add
    // up.
    Value facts = valid_facts();
    c.change(facts);
    // As the bridge's text reads: counts are unsigned JSON numbers.
    const auto result = read_face_tracking_evidence(Value::parse(facts.dump()));
    // On an unexpected refusal the message carries the reader's detail, which tells whether the
    // keys or the bounds were at fault.
    if (c.expected.empty()) {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << (result ? "" : detail_text(result.error()));
    } else {
      // An assertion rather than an expectation, because the next lines read error(), which a
      // successful result doesn't have. It also ends the test, so later rows don't run after this
      // failure.
      ASSERT_FALSE(result.has_value()) << c.name;
      // Both kinds of refusal share this code, so only the detail compared next can tell them
      // apart.
      EXPECT_EQ(result.error().code, "kiv.yox_production.receipt_invalid") << c.name;
      EXPECT_EQ(detail_text(result.error()), c.expected) << c.name;
    }
  }
}

// One root and one object share the id "g-root", and the object's type is a GameObject. The row
// that turns the type into a Transform shows that a root has to point at a GameObject.
inline Value removal_entry(std::string source) {
  return Value{{"sourceId", std::move(source)},
               {"avatarGlobalObjectId", "g-av"},
               {"roots", Value::array({Value{{"kind", "outfit"}, {"globalObjectId", "g-root"}}})},
               {"objects", Value::array({Value{{"globalObjectId", "g-root"},
                                               {"path", "Mika/Coat"},
                                               {"typeName", "UnityEngine.GameObject"},
                                               {"manual", false}}})},
               {"blockedReason", ""}};
}

TEST(OutfitRemovalEvidence, InventoriesAndReceipts) {
  struct Case {
    std::string name;
    std::function<void(Value&)> change;
    // A flag is enough here, as the refusals in this table share one detail text.
    bool accepted;
  };
  // Declared before the table because the "two receipts" row captures it by reference, and it has
  // to outlive the calls in the loop below.
  const Value receipt = Value{{"sourceId", "coat"}, {"avatarGlobalObjectId", "g-av"},
                              {"deletedObjectIds", Value::array({"g-root"})}};
  // The first row empties the facts and is accepted, so both lists may be absent.
  const std::vector<Case> table = {
      {"nothing", [](Value& f) { f = Value::object(); }, true},
      {"one inventory and one receipt", [](Value&) {}, true},
      {"inventory not a list", [](Value& f) { f["outfitRemoval"] = removal_entry("coat"); }, false},
      {"inventory with an extra key", [](Value& f) { f["outfitRemoval"][0]["note"] = 1; }, false},
      {"two inventories of one source", [](Value& f) { f["outfitRemoval"].push_back(removal_entry("coat")); }, false},
      {"65 inventories",
       [](Value& f) {
         // 64 entries plus the baseline's "coat" make 65. The sources s0 to s63 differ from each
         // other and from "coat", so the duplicate-source rule isn't what refuses them.
         for (int i = 0; i < 64; ++i) f["outfitRemoval"].push_back(removal_entry("s" + std::to_string(i)));
       },
       false},
      {"root that is not a GameObject",
       [](Value& f) { f["outfitRemoval"][0]["objects"][0]["typeName"] = "UnityEngine.Transform"; }, false},
      {"blocked without objects",
       [](Value& f) {
         // With a blocked reason, the inventory may list a root that has no matching object.
         f["outfitRemoval"][0]["blockedReason"] = "inventory_limit";
         f["outfitRemoval"][0]["objects"] = Value::array();
       },
       true},
      {"two receipts", [&](Value& f) { f["outfitRemovalApplied"].push_back(receipt); }, false},
      {"receipt without deleted ids", [](Value& f) { f["outfitRemovalApplied"][0]["deletedObjectIds"] = Value::array(); },
       false},
      {"receipt with a repeated id", [](Value& f) { f["outfitRemovalApplied"][0]["deletedObjectIds"].push_back("g-root"); },
       false},
      {"8193 deleted ids",
       [](Value& f) {
         // 8192 new ids plus "g-root" make 8193, and all are distinct, so the length is what is
         // tested and not the rule against repeated ids.
         for (int i = 0; i < 8192; ++i) f["outfitRemovalApplied"][0]["deletedObjectIds"].push_back("x" + std::to_string(i));
       },
       false},
  };
  for (const Case& c : table) {
    Value facts{{"outfitRemoval", Value::array({removal_entry("coat")})},
                {"outfitRemovalApplied", Value::array({receipt})}};
    c.change(facts);
    const auto result = read_outfit_removal_evidence(Value::parse(facts.dump()));
    EXPECT_EQ(result.has_value(), c.accepted) << c.name;
    // Runs for each refusal, including one in a row that should have been accepted, so the detail
    // text is compared there too.
    if (!result.has_value()) {
      EXPECT_EQ(detail_text(result.error()), "Outfit removal inventory exceeds its contract.") << c.name;
    }
  }
}

}  // namespace facts_evidence_test
