// The texture facts reader, the texture-memory planner with its two passes,
// the plan digest and review checks, and the choice of reviewed entries.
#include "orchestrator/yox_production/texture_memory/texture_plan.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/texture_memory/texture_memory.hpp"
#include "texture_report_fixtures.hpp"

namespace texture_plan_test {

namespace ko = kiv::orchestrator;
using kiv::json::Value;
using ko::TexturePlatform;
using ko::TextureRank;

using texture_report_fixtures::facts_of;
using texture_report_fixtures::report;
using texture_report_fixtures::texture;

// Builds texture reports in memory, reads them back through the facts reader, and checks which
// import changes the planner proposes to meet a target rank. Planning runs in two passes: textures
// are first compressed to the platform's format, then halved in size while the total is still over
// budget. LineFixture wraps a report in a finished run, so the later tests cover the digest that
// binds a plan to its run and the refusals that come before planning. The last test picks entries
// out of such a plan by path.
TEST(TextureFacts, ReaderRules) {
  const auto pc = report(TexturePlatform::Pc, {texture("Assets/A.png", 1024, "BC7")});
  const auto android = report(TexturePlatform::Android, {});
  ASSERT_TRUE(ko::read_texture_memory_report(facts_of(pc, android)));
  // An empty list reads as no reports at all and is not an error, while the empty object at the
  // end of this test is refused.
  EXPECT_TRUE(ko::read_texture_memory_report(Value::array())->empty());

  using Spoiler = void (*)(ko::TextureMemoryReport&);
  // The spoilers try to break one rule and keep the rest consistent. In the first, the estimate
  // and the total both grow by one byte, so the sum still agrees and the check against the
  // estimate formula has to notice. Others rebuild the report through report() so that total and
  // rank follow the change. The "same id" case also turns editable off, which keeps the duplicate
  // path rule out of the way.
  const std::vector<std::pair<std::string, Spoiler>> spoilers = {
      {"estimate one byte off", [](auto& r) { r.textures[0].estimated_bytes += 1; r.total_bytes += 1; }},
      {"unknown with bytes", [](auto& r) { r.textures[0].known = false; r.complete = false; r.rank = TextureRank::Unknown; }},
      {"not a power of two", [](auto& r) { r.textures[0] = texture("Assets/A.png", 1000, "RGBA32"); r = report(r.platform, r.textures); }},
      {"editable cubemap", [](auto& r) { r.textures[0].faces = 6; r.textures[0].estimated_bytes *= 6; r = report(r.platform, r.textures); }},
      {"max size 16", [](auto& r) { r.textures[0].max_size = 16; }},
      {"same editable path", [](auto& r) { auto t = r.textures[0]; t.id = "other"; r = report(r.platform, {r.textures[0], t}); }},
      {"same id", [](auto& r) { auto t = r.textures[0]; t.editable = false; r = report(r.platform, {r.textures[0], t}); }},
      {"wrong rank", [](auto& r) { r.rank = TextureRank::Good; }},
      {"claims complete", [](auto& r) { r.textures[0].known = false; r.textures[0].editable = false; r.textures[0].estimated_bytes = 0; r.total_bytes = 0; }},
      {"reason too long", [](auto& r) { r.textures[0].reason = std::string(129, 'r'); }},
  };
  for (const auto& [name, spoil] : spoilers) {
    // A fresh copy for each case keeps one spoiler's damage out of the next.
    auto broken = pc;
    spoil(broken);
    auto read = ko::read_texture_memory_report(facts_of(broken, android));
    ASSERT_FALSE(read) << name;
    // The cases share one detail text, so the case name in the assertion above is what tells them
    // apart.
    EXPECT_EQ(std::get<std::string>(read.error().params->at("detail")), "Texture memory facts are malformed.");
  }

  // Two non-editable textures may share a path; an unknown texture makes
  // the report incomplete with the rank unknown.
  auto shared = texture("Assets/A.png", 4, "Mystery", 4, false);
  // The fixture marks textures as known and gives them an estimate, so both are overridden here.
  // An unknown texture counts as 0 bytes in the total.
  shared.known = false;
  shared.estimated_bytes = 0;
  auto other = shared;
  // The fixture derives the id from the path, so the copy needs its own id; ids stay unique even
  // where paths may repeat.
  other.id = "second";
  EXPECT_TRUE(ko::read_texture_memory_report(facts_of(report(TexturePlatform::Pc, {shared, other}), android)));

  // A non-empty list needs both platforms, PC first and Android second. One report alone is
  // refused, and so is the swapped pair on the next line.
  EXPECT_FALSE(ko::read_texture_memory_report(Value::array({kiv::json::to_value(pc)})));
  EXPECT_FALSE(ko::read_texture_memory_report(facts_of(android, pc)));
  Value extra = facts_of(pc, android);
  // A key the reader does not know is refused, not ignored, even deep inside a texture.
  extra[0]["textures"][0]["guid"] = "x";
  EXPECT_FALSE(ko::read_texture_memory_report(extra));
  EXPECT_FALSE(ko::read_texture_memory_report(Value::object()));
}

TEST(TexturePlan, FirstPassCompressesUntilWithinBudget) {
  // 40 MiB on PC: the first RGBA32 texture compressed to BC7 is enough, so
  // the second keeps its format.
  const auto r = report(TexturePlatform::Pc, {texture("Assets/B.png", 2048, "RGBA32"), texture("Assets/A.png", 2048, "RGBA32"),
                                              texture("Assets/C.png", 1024, "DXT1"), texture("Assets/D.png", 1024, "BC7")});
  // A 2048 RGBA32 texture with its mip chain is 4 x (4^12 - 1) / 3 = 22,369,620 bytes. The four
  // add up to 46,836,432, which is over the 41,943,040 bytes of 40 MiB.
  ASSERT_EQ(r.total_bytes, 22'369'620u * 2 + 699'064 + 1'398'128);
  auto plan = ko::plan_texture_memory(r, TextureRank::Excellent);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->entries.size(), 1u);
  // B comes before A in the report and both would save the same, so list order and not the path
  // decides here. The size stays at 2048, since this pass changes the format alone.
  EXPECT_EQ(plan->entries[0].proposed, (ko::TextureImportChange{"Assets/B.png", TexturePlatform::Pc, 2048, "BC7"}));
  EXPECT_EQ(plan->entries[0].estimated_bytes, 5'592'432u);
  // The saving is 16,777,188 bytes, which leaves 30,059,244 and ends the pass before A is touched.
  EXPECT_EQ(plan->estimated_total_bytes, r.total_bytes - (22'369'620 - 5'592'432));
  EXPECT_EQ(plan->estimated_rank, TextureRank::Excellent);
  EXPECT_TRUE(plan->reaches_target);

  // Already within the budget: nothing planned.
  auto poor = ko::plan_texture_memory(r, TextureRank::Poor);
  // With no entries the estimate and the rank are those of the report itself.
  EXPECT_TRUE(poor->entries.empty());
  EXPECT_EQ(poor->estimated_total_bytes, r.total_bytes);
  EXPECT_EQ(poor->estimated_rank, r.rank);

  // These two ranks cannot serve as a target, so the planner returns an error instead of an empty
  // plan.
  for (TextureRank bad : {TextureRank::VeryPoor, TextureRank::Unknown}) {
    auto refused = ko::plan_texture_memory(r, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "kiv.yox_production.params_invalid");
  }
}

TEST(TexturePlan, HalvingStopsAt512AndBreaksTiesByPath) {
  // Android excellent is 10 MiB; two ASTC_4x4 textures of 2048 with equal
  // savings: the smaller path is halved first.
  const auto r = report(TexturePlatform::Android,
                        {texture("Assets/b.png", 2048, "ASTC_4x4"), texture("Assets/a.png", 2048, "ASTC_4x4")});
  auto plan = ko::plan_texture_memory(r, TextureRank::Excellent);
  ASSERT_TRUE(plan);
  // 2 x 5,592,432 = 11,184,864 > 10 MiB: one halving of a.png to 1024 is
  // enough, and the first pass proposes nothing (the format is already the
  // target's).
  ASSERT_EQ(plan->entries.size(), 1u);
  // The excess is 11,184,864 - 10,485,760 = 699,104 bytes, and halving one texture saves
  // 4,194,304. The report lists b.png first, so choosing a.png shows that the path breaks the tie.
  EXPECT_EQ(plan->entries[0].proposed,
            (ko::TextureImportChange{"Assets/a.png", TexturePlatform::Android, 1024, "ASTC_4x4"}));
  EXPECT_EQ(plan->estimated_total_bytes, 5'592'432u + 1'398'128u);

  // Nothing can reach the budget: both end at 512 and the plan says so.
  const auto big = report(TexturePlatform::Android, {texture("Assets/a.png", 2048, "RGBAFloat")});
  // For this single texture compression is enough: ASTC_4x4 at 2048 takes 5,592,432 bytes, under
  // 10 MiB, so no halving follows and the size stays at 2048.
  auto capped = ko::plan_texture_memory(big, TextureRank::Excellent);
  ASSERT_EQ(capped->entries.size(), 1u);
  EXPECT_EQ(capped->entries[0].proposed, (ko::TextureImportChange{"Assets/a.png", TexturePlatform::Android, 2048, "ASTC_4x4"}));
  // The second texture is not editable and by itself exceeds 10 MiB: its top level is 4096 x 4096
  // x 16 = 268,435,456 bytes. The planner therefore keeps halving the first one, 4096 to 2048 to
  // 1024 to 512, and stops at that floor.
  const auto rgba = report(TexturePlatform::Android, {texture("Assets/a.png", 4096, "RGBAFloat", 4096),
                                                      texture("Assets/n.png", 4096, "RGBAFloat", 4096, false)});
  auto floor = ko::plan_texture_memory(rgba, TextureRank::Excellent);
  // The locked texture gets no entry, although it holds nearly all of the memory.
  ASSERT_EQ(floor->entries.size(), 1u);
  EXPECT_EQ(floor->entries[0].proposed.max_size, 512u);
  EXPECT_EQ(floor->entries[0].proposed.format, "ASTC_4x4");
  // Missing the target is not an error; the plan is still returned with its best entries and the
  // flag cleared.
  EXPECT_FALSE(floor->reaches_target);
  EXPECT_EQ(floor->estimated_rank, TextureRank::VeryPoor);

  // A 1024 x 512 texture with max size 4096 halves to 512 x 256.
  auto wide = texture("Assets/w.png", 1024, "RGBA32", 4096);
  wide.height = 512;
  // The fixture's estimate was for a 1024 x 1024 square, so it is worked out again after the
  // height changes.
  wide.estimated_bytes = *ko::estimate_texture_bytes(1024, 512, true, "RGBA32", 1);
  // The locked 2048 RGBAFloat texture keeps the total over budget, which forces the halving of the
  // wide one.
  const auto w = report(TexturePlatform::Android, {wide, texture("Assets/x.png", 2048, "RGBAFloat", 2048, false)});
  auto halved = ko::plan_texture_memory(w, TextureRank::Excellent);
  ASSERT_EQ(halved->entries.size(), 1u);
  // Halving starts from the real longer edge of 1024, not from the max size of 4096. Going from
  // 4096 to 2048 would not shrink the texture at all.
  EXPECT_EQ(halved->entries[0].proposed.max_size, 512u);
  // The estimate uses the new size and the new format together, with the height scaled along with
  // the width.
  EXPECT_EQ(halved->entries[0].estimated_bytes, *ko::estimate_texture_bytes(512, 256, true, "ASTC_4x4", 1));
}

TEST(TexturePlan, IncompleteReportNeverReachesTarget) {
  auto unknown = texture("Assets/u.png", 4, "Mystery", 4, false);
  unknown.known = false;
  unknown.estimated_bytes = 0;
  // In BC7 the 4096 texture drops from 89,478,484 to 22,369,648 bytes, well inside 40 MiB. The
  // target still counts as missed, because the unknown texture's real size is not in the total.
  const auto r = report(TexturePlatform::Pc, {texture("Assets/a.png", 4096, "RGBA32"), unknown});
  auto plan = ko::plan_texture_memory(r, TextureRank::Excellent);
  EXPECT_FALSE(plan->entries.empty());
  EXPECT_EQ(plan->estimated_rank, TextureRank::Unknown);
  EXPECT_FALSE(plan->reaches_target);
}

// A succeeded run whose facts hold both reports. Tests change the line or the equal flag and call
// plan() again, which reads them afresh on each call.
struct LineFixture {
  LineFixture() {
    line.run_id = "n3-a";
    line.revision = 7;
    line.project_root = "/projects/n3-a";
    line.phase = "succeeded";
    // The PC total is 111,848,104 bytes. Compressing a.png alone leaves 44,739,268, still over
    // 41,943,040, so b.png is compressed too and the plan has two entries.
    const auto pc = report(TexturePlatform::Pc, {texture("Assets/a.png", 4096, "RGBA32"), texture("Assets/b.png", 2048, "RGBA32")});
    line.result = {{"facts", {{"textureMemory", facts_of(pc, report(TexturePlatform::Android, {}))}}}};
  }
  kiv::Result<ko::TexturePlanWithDigest, ko::AppErrorV1> plan(TexturePlatform platform = TexturePlatform::Pc) const {
    // The callback stands in for the fingerprint comparison of the work project: equal decides
    // whether the project counts as unchanged, and the text goes into the digest.
    return ko::plan_texture_memory_for_run(line, platform, TextureRank::Excellent, [this](const ko::ProductionRun&) {
      return kiv::Result<ko::FingerprintComparison, ko::AppErrorV1>(ko::FingerprintComparison{equal, "sha256:fp"});
    });
  }
  ko::ProductionRun line;
  bool equal = true;
};

// Joins code and detail so that one comparison pins both. It needs an error whose params hold a
// text under "detail".
std::string code_and_detail(const ko::AppErrorV1& error) {
  return error.code + " " + std::get<std::string>(error.params->at("detail"));
}

TEST(TexturePlan, LinePlanDigestAndChecks) {
  LineFixture f;
  auto first = f.plan();
  ASSERT_TRUE(first) << code_and_detail(first.error());
  EXPECT_EQ(first->digest.size(), 64u);
  EXPECT_EQ(f.plan()->digest, first->digest);
  // The bound object is rebuilt by hand, which pins the keys and values that go into the digest.
  // Adding, dropping or renaming one in the planner changes the digest and fails this test.
  Value bound = Value::object();
  bound["operation"] = "texture_memory";
  bound["runId"] = "n3-a";
  bound["revision"] = 7;
  bound["projectRoot"] = "/projects/n3-a";
  bound["projectFingerprint"] = "sha256:fp";
  bound["plan"] = kiv::json::to_value(first->plan);
  EXPECT_EQ(first->digest, kiv::common::sha256_hex(kiv::json::write_compact(bound)));
  // The plan itself is the same at revision 8, but its digest differs, so a digest reviewed at
  // revision 7 no longer matches.
  f.line.revision = 8;
  EXPECT_NE(f.plan()->digest, first->digest);

  EXPECT_TRUE(f.plan(TexturePlatform::Android));  // an empty Android report plans nothing
  f.equal = false;
  EXPECT_EQ(code_and_detail(f.plan().error()),
            "kiv.yox_production.project_drift Reinspect changed work before planning textures.");
  f.equal = true;
  // Three states of the facts give three answers: an empty list means nothing was measured, an
  // object is malformed, and a missing key asks for a new inspection.
  f.line.result["facts"]["textureMemory"] = Value::array();
  EXPECT_EQ(code_and_detail(f.plan().error()),
            "kiv.yox_production.inspect_required Inspect an assembled Avatar to measure texture memory.");
  f.line.result["facts"]["textureMemory"] = Value::object();
  EXPECT_EQ(code_and_detail(f.plan().error()), "kiv.yox_production.result_invalid Texture memory facts are malformed.");
  f.line.result["facts"].erase("textureMemory");
  EXPECT_EQ(code_and_detail(f.plan().error()),
            "kiv.yox_production.inspect_required Reinspect the work project to measure texture memory.");
  // The texture facts are still missing at this point, yet the phase error is the one returned, so
  // the phase is checked before the facts.
  f.line.phase = "assembling";
  EXPECT_EQ(code_and_detail(f.plan().error()),
            "kiv.yox_production.result_not_ready Assemble the Avatar before tuning textures.");
}

TEST(TexturePlan, ChoosingReviewedEntries) {
  LineFixture f;
  // The plan is copied out because the result that holds it is a temporary.
  const ko::TextureMemoryPlan plan = f.plan()->plan;
  ASSERT_GE(plan.entries.size(), 1u);
  const std::string a = plan.entries[0].proposed.path;
  auto chosen = ko::select_reviewed_texture_entries(plan, {a});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->at(0), plan.entries[0]);
  // A repeated path is refused, not merged, and one path outside the plan refuses the whole choice
  // even though the other path is valid.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
      {{a, a}, "Name each reviewed texture once."},
      {{a, "Assets/x.png"}, "Choose reviewed texture entries."},
      {{}, "Choose at least one reviewed texture."},
  };
  for (const auto& [paths, detail] : refusals) {
    auto refused = ko::select_reviewed_texture_entries(plan, paths);
    ASSERT_FALSE(refused) << detail;
    EXPECT_EQ(code_and_detail(refused.error()), "kiv.yox_production.textures_invalid " + detail);
  }
}

}  // namespace texture_plan_test
