// Outfit removal inventories, face-tracking patches, texture import changes
// and lane entries: every key written, and the removal readers' refusals.
#include "orchestrator/yox_production/work_records.hpp"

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

const Value kRemoval = Value::parse(R"({"sourceId":"s2","avatarGlobalObjectId":"g-avatar",
  "roots":[{"kind":"outfit","globalObjectId":"g-1"}],
  "objects":[{"globalObjectId":"g-1","path":"Coat","typeName":"UnityEngine.GameObject","manual":false}],
  "blockedReason":""})");

TEST(WorkRecords, OutfitRemovalReader) {
  const std::vector<Case<OutfitRemoval>> cases = {
      {"as reported", kRemoval.dump(), "", [](const auto& r) { EXPECT_EQ(r.objects.at(0).type_name, "UnityEngine.GameObject"); }},
      {"without blockedReason", erase(kRemoval, "/blockedReason").dump(), "missing field `blockedReason`"},
      {"further key", set(kRemoval, "/note", "x").dump(),
       "unknown field `note`, expected one of `sourceId`, `avatarGlobalObjectId`, `roots`, `objects`, `blockedReason`"},
      {"root with a further key", set(kRemoval, "/roots/0/path", "x").dump(),
       "unknown field `path`, expected `kind` or `globalObjectId`"},
      {"object without manual", erase(kRemoval, "/objects/0/manual").dump(), "missing field `manual`"},
  };
  reader_cases::run<OutfitRemoval>(kiv::json::from_text<OutfitRemoval>, cases);
}

TEST(WorkRecords, WritersPutEveryKey) {
  OutfitRemoval removal = kiv::json::from_value<OutfitRemoval>(kRemoval).value();
  EXPECT_EQ(kiv::json::to_value(removal), kRemoval);
  removal.blocked_reason = "inventory_limit";
  record_round_trip::expect_round_trips(removal);
  EXPECT_EQ(kiv::json::to_compact(FaceTrackingPatch{"menu-1", "g", false}),
            R"({"menuId":"menu-1","avatarGlobalObjectId":"g","confirmTrustedCode":false})");
  EXPECT_EQ(kiv::json::to_compact(TextureImportChange{"Assets/T.png", TexturePlatform::Android, 1024, "ASTC_4x4"}),
            R"({"path":"Assets/T.png","platform":"android","maxSize":1024,"format":"ASTC_4x4"})");
  EXPECT_EQ(kiv::json::to_compact(LaneEntry{"prod-1", "n3-1", "yox.production.assemble"}),
            R"({"taskId":"prod-1","runId":"n3-1","operation":"yox.production.assemble"})");
}

}  // namespace work_records_test
