// The texture import's verification: retained settings per reviewed entry,
// the platform's report, and the budget check that only a complete plan
// promising its target must pass (android "good" holds 18 MiB exactly).
#include "orchestrator/yox_production/texture_memory/texture_import_checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "production_service_fixture.hpp"
#include "texture_report_fixtures.hpp"

namespace texture_import_checks_test {

using namespace kiv::orchestrator;
using kiv::json::Value;
using production_service_fixture::detail_of;
using texture_report_fixtures::facts_of;
using texture_report_fixtures::report;

// Feeds verify_texture_import hand-made measurements and checks which of its errors, if any, comes
// back. flat_texture builds a measured texture whose size can be worked out by hand, and entry_for
// turns it into a plan entry that this same texture satisfies. Each case then varies the measured
// textures, the selected entries, the plan's size or its promise. The last checks cover results
// that hold no usable report.
inline TextureInfo flat_texture(const std::string& path, std::uint32_t w, std::uint32_t h, const std::string& format) {
  TextureInfo t = texture_report_fixtures::texture(path, w, format);
  t.height = h;
  t.mipmap = false;
  // Takes the width as the longer side, which holds for the shapes used here.
  t.max_size = w;
  // Worked out after mipmaps are off and the height is set. The dereference needs a format and
  // sides the estimator knows, as it gives no value for others.
  t.estimated_bytes = *estimate_texture_bytes(w, h, false, format, 1);
  return t;
}

// The proposal repeats the measured settings, so an entry counts as retained unless a case reports
// something else for its path. It is always an Android change.
inline TexturePlanEntry entry_for(const TextureInfo& after) {
  TexturePlanEntry entry;
  entry.current = after;
  entry.proposed = {after.path, TexturePlatform::Android, after.max_size, after.format};
  entry.estimated_bytes = after.estimated_bytes;
  return entry;
}

TEST(TextureImportChecks, VerificationCases) {
  // 2048x2048 + 1024x512 RGBA32 without mipmaps: 18,874,368 bytes.
  const TextureInfo big = flat_texture("Assets/a.png", 2048, 2048, "RGBA32");
  const TextureInfo small = flat_texture("Assets/b.png", 1024, 512, "RGBA32");
  TextureInfo one_byte = flat_texture("Assets/c.png", 1, 1, "Alpha8");
  // Must be set before entry_for copies the texture, so that the proposal asks for 32 as well;
  // flat_texture would have left 1.
  one_byte.max_size = 32;
  // Path, format and size match, but Unity could not read it back.
  TextureInfo unknown = small;
  unknown.known = false;
  // With no bytes for this texture the sum is 16,777,216, below the budget, so the refusal must
  // come from the retention check.
  unknown.estimated_bytes = 0;
  unknown.editable = false;
  unknown.reason = "unreadable";
  const std::vector<TexturePlanEntry> all = {entry_for(big), entry_for(small)};
  const std::vector<TexturePlanEntry> three = {entry_for(big), entry_for(small), entry_for(one_byte)};
  const std::vector<TexturePlanEntry> first_only = {entry_for(big)};
  const std::string kNotRetained = "Unity did not retain the reviewed texture settings.";
  const std::string kMissed = "The complete reviewed texture plan did not reach its predicted target.";

  struct Case {
    const char* name;
    std::vector<TextureInfo> android;
    const std::vector<TexturePlanEntry>* selected;
    // Compared with the number of selected entries: 1 of 3 is a partial review, 3 of 3 a complete
    // one.
    std::size_t plan_count;
    bool reaches_target;
    std::string error;  // detail; empty for success
  };
  // The budget is inclusive: 16,777,216 + 2,097,152 = 18,874,368 passes, and one byte more fails.
  // That same excess passes when only one of three entries was applied or when the plan promised
  // no target. Retention is checked even without a promise, as the last case shows.
  const std::vector<Case> cases = {
      {"complete at exactly 18 MiB", {big, small}, &all, 2, true, ""},
      {"complete one byte above", {big, small, one_byte}, &three, 3, true, kMissed},
      {"partial review skips the budget", {big, small, one_byte}, &first_only, 3, true, ""},
      {"a plan not reaching its target skips it", {big, small, one_byte}, &three, 3, false, ""},
      {"unknown texture not retained", {big, unknown}, &all, 2, true, kNotRetained},
      {"missing texture not retained", {big}, &all, 2, false, kNotRetained},
  };
  for (const Case& c : cases) {
    // The PC report stays empty, so a check that read the wrong platform would miss the selected
    // textures.
    const Value result = {{"facts", {{"textureMemory", facts_of(report(TexturePlatform::Pc, {}),
                                                                 report(TexturePlatform::Android, c.android))}}}};
    auto verified =
        verify_texture_import(result, TexturePlatform::Android, *c.selected, c.plan_count, c.reaches_target,
                              TextureRank::Good);
    // Success is turned into an empty string, so one comparison covers both outcomes.
    EXPECT_EQ(verified ? std::string() : detail_of(verified.error()), c.error) << c.name;
  }

  // An empty list of reports is readable but has nothing to verify, which gives a verification
  // error.
  auto no_avatar = verify_texture_import(Value{{"facts", {{"textureMemory", Value::array()}}}},
                                         TexturePlatform::Android, all, 2, true, TextureRank::Good);
  ASSERT_FALSE(no_avatar);
  EXPECT_EQ(no_avatar.error().code, "kiv.yox_production.texture_verification_failed");
  EXPECT_EQ(detail_of(no_avatar.error()), "The texture recheck has no active Avatar.");
  // No texture facts at all: the report reader's own error.
  auto no_facts = verify_texture_import(Value{{"facts", Value::object()}}, TexturePlatform::Android, all, 2, true,
                                        TextureRank::Good);
  ASSERT_FALSE(no_facts);
  // A different code from the one above keeps an unreadable result apart from a failed
  // verification.
  EXPECT_EQ(no_facts.error().code, "kiv.yox_production.result_invalid");
}

}  // namespace texture_import_checks_test
