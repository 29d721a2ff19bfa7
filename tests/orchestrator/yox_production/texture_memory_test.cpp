// Texture byte estimates, rank budgets, the analyses' asset path rule and
// the import settings snapshot.
#include "orchestrator/yox_production/texture_memory/texture_memory.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "orchestrator/yox_production/lines/production_run.hpp"

namespace texture_memory_test {

namespace ko = kiv::orchestrator;
using kiv::json::Value;

// Pins down the pure rules that texture planning rests on, with tables of inputs and exact
// results. Sizes are estimated from dimensions and format, byte totals are ranked per platform,
// and asset paths are accepted or refused. The last test reads import settings out of a line's
// facts and compares two such snapshots.
TEST(TextureMemory, ByteEstimates) {
  struct Case {
    std::uint32_t width, height;
    bool mipmap;
    std::string format;
    std::uint32_t faces;
    // No value means that the input is refused, not that the texture takes no space.
    std::optional<std::uint64_t> bytes;
  };
  // Block formats round up to whole blocks: 100x60 in DXT1 is 25 x 15 blocks of 8 bytes, 3,000.
  // Small mip levels still cost a block each, so 4x1 BC7 takes 16 bytes for 4x1, 2x1 and 1x1, 48
  // in all. Faces multiply the whole chain: 87,408 x 6 = 524,448. The largest case needs more than
  // 32 bits. Format names are case-sensitive, faces may not be 2, and a side of 0 or 16385 is
  // refused.
  const std::vector<Case> cases = {
      {1024, 1024, true, "BC7", 1, 1'398'128},  {1024, 1024, false, "BC7", 1, 1'048'576},
      {100, 60, false, "DXT1", 1, 3'000},       {1, 1, false, "RGBA32", 1, 4},
      {4, 1, true, "BC7", 1, 48},               {256, 256, true, "BC7", 6, 524'448},
      {2048, 2048, true, "RGBA32", 1, 22'369'620}, {16, 16, false, "ASTC_12x12", 1, 64},
      {1024, 1024, false, "DXT5Crunched", 1, 1'048'576}, {1024, 1024, true, "bc7", 1, std::nullopt},
      {1024, 1024, true, "BC7", 2, std::nullopt}, {0, 1024, true, "BC7", 1, std::nullopt},
      {16385, 4, true, "BC7", 1, std::nullopt},  {16384, 16384, true, "RGBAFloat", 6, 34'359'738'336},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(ko::estimate_texture_bytes(c.width, c.height, c.mipmap, c.format, c.faces), c.bytes);
  }
}

TEST(TextureMemory, RankEdges) {
  using R = ko::TextureRank;
  using P = ko::TexturePlatform;
  // Each limit belongs to the better rank, and one byte more falls to the next. On PC the limits
  // are 40, 75, 110 and 150 MiB, on Android 10, 18, 25 and 40 MiB, so 41,943,040 bytes are
  // excellent on PC and poor on Android.
  const std::vector<std::tuple<std::uint64_t, P, R>> cases = {
      {0, P::Pc, R::Excellent},           {41'943'040, P::Pc, R::Excellent}, {41'943'041, P::Pc, R::Good},
      {78'643'200, P::Pc, R::Good},       {78'643'201, P::Pc, R::Medium},    {115'343'361, P::Pc, R::Poor},
      {157'286'400, P::Pc, R::Poor},      {157'286'401, P::Pc, R::VeryPoor}, {10'485'760, P::Android, R::Excellent},
      {18'874'368, P::Android, R::Good},  {26'214'400, P::Android, R::Medium}, {41'943'040, P::Android, R::Poor},
      {41'943'041, P::Android, R::VeryPoor},
  };
  for (const auto& [bytes, platform, rank] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(ko::texture_rank_for_bytes(bytes, platform), rank);
  }
  // The lowest rank has no upper limit, and an unknown rank has none to give.
  EXPECT_FALSE(ko::texture_rank_budget(R::VeryPoor, P::Pc));
  EXPECT_FALSE(ko::texture_rank_budget(R::Unknown, P::Android));
}

TEST(TextureMemory, AssetPaths) {
  // The length limit is 4096: "Assets/" has 7 characters, so 4089 more fit and 4090 do not. That
  // long name also shows that no image extension is required. The prefix must match in case, while
  // .META is refused in capitals too. Control characters are refused, including the two-byte
  // U+009F, but other non-ASCII text is accepted.
  const std::vector<std::pair<std::string, bool>> textures = {
      {"Assets/", false},          {"Assets/Tex/", false},        {"Assets/./a.png", false},
      {"Assets/../a.png", false},  {"Assets/a /b.png", false},    {"Assets/b.PNG.META", false},
      {"Assets/Tex/body.png", true}, {"assets/x.png", false},     {"Assets/a:b.png", false},
      {"Assets/a\x7f.png", false}, {"Assets/a\xC2\x9F.png", false}, {"Assets/x.", false},
      {"Assets/" + std::string(4089, 'a'), true}, {"Assets/" + std::string(4090, 'a'), false},
      {"Assets//a.png", false},    {"Assets/\xE9\x9D\xA2.png", true},
  };
  for (const auto& [path, valid] : textures) {
    SCOPED_TRACE(path.substr(0, 40));
    EXPECT_EQ(ko::is_valid_texture_asset_path(path), valid);
  }
  // The material extension is matched without regard to case, and it must come last.
  EXPECT_TRUE(ko::is_valid_material_asset_path("Assets/Body.MAT"));
  EXPECT_FALSE(ko::is_valid_material_asset_path("Assets/Body.mat.meta"));
  EXPECT_FALSE(ko::is_valid_material_asset_path("Assets/Body.png"));
}

TEST(TextureMemory, ImportSettingsSnapshot) {
  ko::ProductionRun line;
  EXPECT_FALSE(ko::read_texture_import_settings_from_facts(line));
  // An object where a list of reports is expected gives no snapshot, the same as a line with no
  // result.
  line.result = Value::parse(R"({"facts":{"textureMemory":{"pc":[]}}})");
  EXPECT_FALSE(ko::read_texture_import_settings_from_facts(line));
  // Mixes usable and unusable entries. The second Assets/Z.png replaces the first, so 256 is kept,
  // not 512. The path ending in a slash and the report whose textures are not a list add nothing,
  // and a report without a platform is filed under null.
  line.result = Value::parse(R"({"facts":{"textureMemory":[
    {"platform":"pc","textures":[
      {"path":"Assets/Z.png","width":512,"height":512,"format":"BC7","maxSize":512,"mipmap":true},
      {"path":"Assets/bad/","width":1},
      {"path":"Assets/A.png","width":64,"height":64,"format":"DXT1","mipmap":false},
      {"path":"Assets/Z.png","width":256,"height":256,"format":"BC7","maxSize":256,"mipmap":true}]},
    {"platform":"android","textures":{}},
    {"textures":[{"path":"Assets/A.png","width":1.0}]}]}})");
  auto snapshot = ko::read_texture_import_settings_from_facts(line);
  ASSERT_TRUE(snapshot);
  // Comparing the text also fixes the key order, A before Z although Z came first, the null for
  // each absent setting, and 1.0 staying 1.0.
  EXPECT_EQ(kiv::json::write_compact(*snapshot),
            R"({"\"pc\":Assets/A.png":{"width":64,"height":64,"format":"DXT1","maxSize":null,"mipmap":false},)"
            R"("\"pc\":Assets/Z.png":{"width":256,"height":256,"format":"BC7","maxSize":256,"mipmap":true},)"
            R"("null:Assets/A.png":{"width":1.0,"height":null,"format":null,"maxSize":null,"mipmap":null}})");

  // Only keys found in both snapshots are compared, so "only" and "new" do not count as changes.
  // For a shared key, 1 against 1.0 is a change although the numbers are equal. A current value
  // that is not an object reports no change.
  const Value recorded = Value::parse(R"({"k":{"maxSize":1},"only":{"maxSize":1}})");
  EXPECT_FALSE(ko::texture_settings_changed(recorded, Value::parse(R"({"k":{"maxSize":1},"new":2})")));
  EXPECT_TRUE(ko::texture_settings_changed(recorded, Value::parse(R"({"k":{"maxSize":1.0}})")));
  EXPECT_TRUE(ko::texture_settings_changed(recorded, Value::parse(R"({"k":{"maxSize":2}})")));
  EXPECT_FALSE(ko::texture_settings_changed(recorded, Value::parse("[]")));
}

}  // namespace texture_memory_test
