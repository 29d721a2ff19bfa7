// Texture memory records: the strict readers of the bridge's measurement,
// the writers' key order, and the halving planner over the texture record.
#include "orchestrator/yox_production/texture_memory/texture_memory_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "orchestrator/records/reader_cases.hpp"
#include "orchestrator/yox_production/texture_memory/texture_halving.hpp"
#include "record_round_trip.hpp"

namespace texture_memory_records_test {

using namespace kiv::orchestrator;
using reader_cases::Case;
using reader_cases::erase;
using reader_cases::kRaw;
using reader_cases::set;
using reader_cases::Value;
using reader_cases::with_raw;

// Checks the JSON form of the texture records in both directions, and that the halving planner
// accepts the same record. One valid texture, kTexture, is the base: the reader tables change one
// thing at a time in it and name the exact error expected, while the writer and planner tests use
// it as it stands. report_with wraps it in a report for the tests one level up.
const Value kTexture = Value::parse(R"({"id":"0123abcd:2800000","path":"Assets/Body/Skin.png","width":2048,
  "height":2048,"format":"BC7","mipmap":true,"faces":1,"estimatedBytes":5592405,"known":true,"maxSize":2048,
  "editable":true,"reason":""})");

Value report_with(const Value& texture) {
  // The total stays fixed whatever texture is passed in, so the readers' cases do not depend on it
  // matching the list.
  Value report = Value::parse(R"({"platform":"pc","textures":[],"totalBytes":5592405,"complete":true,
    "rank":"excellent"})");
  report["textures"].push_back(texture);
  return report;
}

TEST(TextureMemoryRecords, TextureInfoReader) {
  // Each case gives a name, the JSON text, the expected error and, for accepted input, a check of
  // the record; an empty error means the text must be read. Width is limited to 32 bits, so
  // 4294967296, one above the largest value, is refused, while estimatedBytes takes 5000000000. A
  // whole number written as 1024.0 is refused too, and is put in as raw text so that the reader
  // meets exactly that spelling.
  const std::vector<Case<TextureInfo>> cases = {
      {"as measured", kTexture.dump(), "", [](const TextureInfo& t) { EXPECT_EQ(t.max_size, 2048u); }},
      {"a thirteenth key", set(kTexture, "/guid", "0123abcd").dump(),
       "unknown field `guid`, expected one of `id`, `path`, `width`, `height`, `format`, `mipmap`, `faces`, "
       "`estimatedBytes`, `known`, `maxSize`, `editable`, `reason`"},
      {"editable without reason", erase(kTexture, "/reason").dump(), "missing field `reason`"},
      {"width with a fraction", with_raw(set(kTexture, "/width", std::string(reader_cases::kRawMarker)), "1024.0"),
       "invalid type: floating point `1024.0`, expected u32"},
      {"negative width", set(kTexture, "/width", -1).dump(), "invalid value: integer `-1`, expected u32"},
      {"width above 32 bits", set(kTexture, "/width", 4294967296ull).dump(),
       "invalid value: integer `4294967296`, expected u32"},
      {"estimate above 32 bits", set(kTexture, "/estimatedBytes", 5000000000ull).dump(), "",
       [](const TextureInfo& t) { EXPECT_EQ(t.estimated_bytes, 5000000000ull); }},
      {"null reason", set(kTexture, "/reason", nullptr).dump(), "invalid type: null, expected a string"},
      {"mipmap as a number", set(kTexture, "/mipmap", 1).dump(), "invalid type: integer `1`, expected a boolean"},
      {"not an object", "\"texture\"", "invalid type: string \"texture\", expected struct TextureInfo"},
  };
  reader_cases::run<TextureInfo>(kiv::json::from_text<TextureInfo>, cases);
}

TEST(TextureMemoryRecords, ReportReader) {
  const Value report = report_with(kTexture);
  // Values without keys, in field order: platform, textures, totalBytes, complete, rank.
  Value positional = Value::array({"android", Value::array(), 0, true, "excellent"});
  Value short_array = positional;
  // Drops the rank at index 4, leaving four values where five are needed.
  short_array.erase(4);
  // Enum names must match in case, though a one-key object holding null also names a variant. An
  // error inside a texture comes out with the texture reader's own words. The repeated key is
  // spliced into the text, because a parsed object holds each key once and would hide it.
  const std::vector<Case<TextureMemoryReport>> cases = {
      {"as measured", report.dump(), "",
       [](const TextureMemoryReport& r) {
         EXPECT_EQ(r.platform, TexturePlatform::Pc);
         EXPECT_EQ(r.rank, TextureRank::Excellent);
         // Stops this check before textures[0] is read from an empty list.
         ASSERT_EQ(r.textures.size(), 1u);
         EXPECT_EQ(r.textures[0].path, "Assets/Body/Skin.png");
       }},
      {"platform with a capital", set(report, "/platform", "Android").dump(),
       "unknown variant `Android`, expected `pc` or `android`"},
      {"platform as a one-key object", set(report, "/platform", Value::parse(R"({"android":null})")).dump(), "",
       [](const TextureMemoryReport& r) { EXPECT_EQ(r.platform, TexturePlatform::Android); }},
      {"unknown rank", set(report, "/rank", "bad").dump(),
       "unknown variant `bad`, expected one of `excellent`, `good`, `medium`, `poor`, `very_poor`, `unknown`"},
      {"a texture failing", set(report, "/textures/0/faces", "1").dump(),
       "invalid type: string \"1\", expected u32"},
      {"positional", positional.dump(), "",
       [](const TextureMemoryReport& r) { EXPECT_EQ(r.platform, TexturePlatform::Android); }},
      {"positional too short", short_array.dump(),
       "invalid length 4, expected struct TextureMemoryReport with 5 elements"},
      {"repeated key", reader_cases::repeat_in(report, "", R"("totalBytes":1)"), "duplicate field `totalBytes`"},
  };
  reader_cases::run<TextureMemoryReport>(kiv::json::from_text<TextureMemoryReport>, cases);
}

TEST(TextureMemoryRecords, WritersPutEveryKeyInOrder) {
  const TextureInfo info = kiv::json::from_value<TextureInfo>(kTexture).value();
  EXPECT_EQ(kiv::json::to_value(info), kTexture);
  const TextureMemoryReport report = kiv::json::from_value<TextureMemoryReport>(report_with(kTexture)).value();
  record_round_trip::expect_round_trips(report);

  TextureMemoryPlan plan;
  // The plan is for Android while the report inside it is for PC, so the text shows that each
  // level writes its own platform.
  plan.platform = TexturePlatform::Android;
  plan.target_rank = TextureRank::Good;
  plan.current = report;
  // The only entry, so its 1398101 bytes are also the plan's total below; the writer is given both
  // numbers.
  plan.entries.push_back({info, TextureImportChange{info.path, TexturePlatform::Android, 1024, "ASTC_4x4"}, 1398101});
  plan.estimated_total_bytes = 1398101;
  plan.estimated_rank = TextureRank::Excellent;
  plan.reaches_target = true;
  // Key order is checked on the text itself, in three pieces: the start, the first entry, and the
  // run from the proposal to the closing brace.
  const std::string compact = kiv::json::to_compact(plan);
  EXPECT_TRUE(compact.starts_with(R"({"platform":"android","targetRank":"good","current":{"platform":"pc",)")) << compact;
  EXPECT_NE(compact.find(R"("entries":[{"current":{"id":"0123abcd:2800000")"), std::string::npos) << compact;
  EXPECT_NE(compact.find(R"("proposed":{"path":"Assets/Body/Skin.png","platform":"android","maxSize":1024,)"
                         R"("format":"ASTC_4x4"},"estimatedBytes":1398101}],"estimatedTotalBytes":1398101,)"
                         R"("estimatedRank":"excellent","reachesTarget":true})"),
            std::string::npos)
      << compact;
}

TEST(TextureMemoryRecords, HalvingPlannerTakesTheTextureRecord) {
  const TextureInfo info = kiv::json::from_value<TextureInfo>(kTexture).value();
  // Counts one byte per pixel and ignores mipmaps, format and faces, so the expected saving is
  // plain: 2048x2048 is 4,194,304 bytes and 1024x1024 is 1,048,576.
  const TextureBytesEstimate estimate = [](std::uint32_t w, std::uint32_t h, bool, std::string_view,
                                           std::uint32_t) -> std::optional<std::uint64_t> {
    return std::uint64_t{w} * h;
  };
  // With no changes planned yet, the halving starts from the record's own maxSize of 2048.
  auto proposal = propose_texture_halving(PlannedTextureChanges{}, info, estimate);
  ASSERT_TRUE(proposal);
  // The proposal points at the caller's record instead of holding a copy, so the record must
  // outlive it.
  EXPECT_EQ(proposal->texture, &info);
  EXPECT_EQ(proposal->new_max_size, 1024u);
}

}  // namespace texture_memory_records_test
