// Outfit removal inventories and receipts, face-tracking patches, texture
// import changes and lane entries: every key written, and the removal
// readers' refusals.
#include "orchestrator/yox_production/lines/work_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "orchestrator/records/reader_cases.hpp"
#include "record_round_trip.hpp"

namespace work_records_test {

using namespace kiv::orchestrator;
using reader_cases::Case;
using reader_cases::erase;
using reader_cases::set;
using reader_cases::Value;

// A complete removal inventory that the reader cases below alter one key at a time through erase
// and set. Each case gives a JSON text and the error expected, where an empty error means the text
// must read, with an optional check of the record. The readers are strict about keys, types and
// lengths but leave the meaning of values alone. Later tests send records back out and compare
// them with the exact JSON.
const Value kRemoval = Value::parse(R"({"sourceId":"s2","avatarGlobalObjectId":"g-avatar",
  "roots":[{"kind":"outfit","globalObjectId":"g-1"}],
  "objects":[{"globalObjectId":"g-1","path":"Coat","typeName":"UnityEngine.GameObject","manual":false}],
  "blockedReason":""})");

TEST(WorkRecords, OutfitRemovalReader) {
  // A record may also come as a plain array with its fields in order. All five are needed: four
  // values are reported as too short and six as too long. An unknown key is refused at the top
  // level as well as inside a root, and blockedReason must be present as a text, so an empty
  // string reads while null does not.
  const std::vector<Case<OutfitRemoval>> cases = {
      {"as reported", kRemoval.dump(), "", [](const auto& r) { EXPECT_EQ(r.objects.at(0).type_name, "UnityEngine.GameObject"); }},
      {"without blockedReason", erase(kRemoval, "/blockedReason").dump(), "missing field `blockedReason`"},
      {"further key", set(kRemoval, "/note", "x").dump(),
       "unknown field `note`, expected one of `sourceId`, `avatarGlobalObjectId`, `roots`, `objects`, `blockedReason`"},
      {"root with a further key", set(kRemoval, "/roots/0/path", "x").dump(),
       "unknown field `path`, expected `kind` or `globalObjectId`"},
      {"object without manual", erase(kRemoval, "/objects/0/manual").dump(), "missing field `manual`"},
      {"null blockedReason", set(kRemoval, "/blockedReason", nullptr).dump(), "invalid type: null, expected a string"},
      {"manual as a number", set(kRemoval, "/objects/0/manual", 0).dump(),
       "invalid type: integer `0`, expected a boolean"},
      {"manual as a text", set(kRemoval, "/objects/0/manual", "true").dump(),
       "invalid type: string \"true\", expected a boolean"},
      {"blocked with nothing collected",
       R"({"sourceId":"s2","avatarGlobalObjectId":"g","roots":[],"objects":[],"blockedReason":"inventory_limit"})",
       "", [](const auto& r) { EXPECT_EQ(r.blocked_reason, "inventory_limit"); }},
      {"root kind is not the reader's business", set(kRemoval, "/roots/0/kind", "Outfit").dump(), "",
       [](const auto& r) { EXPECT_EQ(r.roots.at(0).kind, "Outfit"); }},
      {"five values", R"(["s2","g",[],[],""])", "", [](const auto& r) { EXPECT_EQ(r.source_id, "s2"); }},
      {"four values", R"(["s2","g",[],[]])", "invalid length 4, expected struct OutfitRemoval with 5 elements"},
      {"six values", R"(["s2","g",[],[],"",1])", "invalid length 6, expected fewer elements in array"},
  };
  reader_cases::run<OutfitRemoval>(kiv::json::from_text<OutfitRemoval>, cases);
}

TEST(WorkRecords, OutfitRemovalAppliedReader) {
  const Value applied = Value::parse(R"({"sourceId":"s2","avatarGlobalObjectId":"g","deletedObjectIds":["g-1"]})");
  // An empty list of deleted ids is a valid receipt, but an id that is a number is not turned into
  // text.
  const std::vector<Case<OutfitRemovalApplied>> cases = {
      {"as reported", applied.dump(), "", [](const auto& r) { EXPECT_EQ(r.deleted_object_ids.at(0), "g-1"); }},
      {"nothing deleted still reads", set(applied, "/deletedObjectIds", Value::array()).dump(), ""},
      {"identity not a text", set(applied, "/deletedObjectIds/0", 1).dump(),
       "invalid type: integer `1`, expected a string"},
      {"further key", set(applied, "/count", 1).dump(),
       "unknown field `count`, expected one of `sourceId`, `avatarGlobalObjectId`, `deletedObjectIds`"},
      {"two values", R"(["s2","g"])", "invalid length 2, expected struct OutfitRemovalApplied with 3 elements"},
  };
  reader_cases::run<OutfitRemovalApplied>(kiv::json::from_text<OutfitRemovalApplied>, cases);
  // Writes the receipt and reads it again, so writer and reader must agree on the keys.
  record_round_trip::expect_round_trips(kiv::json::from_value<OutfitRemovalApplied>(applied).value());
}

// A bridge result is parsed into a JSON value first: a repeated key keeps
// its later value there, and the record reader sees it once.
TEST(WorkRecords, RepeatedKeyInAParsedResult) {
  auto parsed = kiv::json::parse(R"({"sourceId":"s1","avatarGlobalObjectId":"g","roots":[],"objects":[],)"
                                 R"("blockedReason":"","sourceId":"s2"})");
  ASSERT_TRUE(parsed);
  // Here sourceId appears as s1 and later as s2. By now the parsed value holds the key once, so
  // the reader finds no duplicate to refuse and s2 is what it gets.
  auto removal = kiv::json::from_value<OutfitRemoval>(*parsed);
  ASSERT_TRUE(removal) << removal.error().message;
  EXPECT_EQ(removal->source_id, "s2");
}

TEST(WorkRecords, WritersPutEveryKey) {
  OutfitRemoval removal = kiv::json::from_value<OutfitRemoval>(kRemoval).value();
  // The inventory holds a false and an empty string, and both must come back, so the writer may
  // not drop values that look like defaults.
  EXPECT_EQ(kiv::json::to_value(removal), kRemoval);
  // A blocked reason next to collected objects is kept as it is; neither side ties one to the
  // other.
  removal.blocked_reason = "inventory_limit";
  record_round_trip::expect_round_trips(removal);
  // Comparing text pins the key order as well as the names, and shows that false is written out.
  EXPECT_EQ(kiv::json::to_compact(FaceTrackingPatch{"menu-1", "g", false}),
            R"({"menuId":"menu-1","avatarGlobalObjectId":"g","confirmTrustedCode":false})");
  // The platform is written as a lower-case word and the size as a plain number.
  EXPECT_EQ(kiv::json::to_compact(TextureImportChange{"Assets/T.png", TexturePlatform::Android, 1024, "ASTC_4x4"}),
            R"({"path":"Assets/T.png","platform":"android","maxSize":1024,"format":"ASTC_4x4"})");
  EXPECT_EQ(kiv::json::to_compact(LaneEntry{"prod-1", "n3-1", "yox.production.assemble"}),
            R"({"taskId":"prod-1","runId":"n3-1","operation":"yox.production.assemble"})");
}

}  // namespace work_records_test
