// Bridge text sanitisers, usual step durations, the snapshot coverage walk and
// the per-item rules of Recipe source choices, deployment observations and
// shared Recipe products.
#include "orchestrator/yox_production/steps/orchestration_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/hash.hpp"

namespace orchestration_text_test {

using namespace kiv::orchestrator;

TEST(OrchestrationText, DigestHexIsLowerCaseAndZeroPadded) {
  // The explicit length of 3 is needed because the first byte is zero; a view built from the bare
  // literal would end there and be empty. The bytes cover a zero, a value below 16 that needs
  // padding, and one above 0x7f that would go wrong if treated as a signed char.
  EXPECT_EQ(kiv::common::to_hex_lower(std::string_view("\x00\x0f\xa0", 3)), "000fa0");
}

TEST(OrchestrationText, IdSafeCharsCountOnlyKeptCharacters) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  // Letters, digits and hyphens stay, while underscores and spaces go. The limit applies to the
  // output: from "a_b-c 1" with a limit of 3 the underscore is skipped and "ab-" results, where
  // cutting the input first would have given "ab".
  const std::vector<Case> cases = {
      {"a_b-c 1", 3, "ab-"},
      {"a_b-c 1", 80, "ab-c1"},
      {"\xc3\xa9t\xc3\xa9-01", 80, "t-01"},  // non-ASCII letters dropped
      {"______abc", 2, "ab"},                // skipped characters do not count
      {"abc", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(keep_id_safe_chars(c.text, c.max), c.expected) << c.text;
}

TEST(OrchestrationText, ControlStripKeepsLineFeedsAndDropsC1) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  // Expected lengths are in Unicode scalars, not bytes: three tabs and three two-byte letters with
  // a limit of 2 give two letters, or four bytes. The string with a NUL needs its length spelled
  // out. The literal "\xc2\xa0" is split from "a" because a hex escape takes in every hex digit
  // that follows, and "a" is one.
  const std::vector<Case> cases = {
      {"a\nb", 10, "a\nb"},
      {"a\tb\rc", 10, "abc"},
      {std::string("a\x00z", 3), 10, "az"},
      {"x\x7f\xc2\x80\xc2\x9fy", 10, "xy"},          // U+007F, U+0080, U+009F dropped
      {"\xc2\xa0" "a", 10, "\xc2\xa0" "a"},            // U+00A0 is not a control
      {"\t\t\t\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9"},  // counts scalars, skipped ones not
      {"abc", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_control_chars_keep_newlines(c.text, c.max), c.expected);
}

TEST(OrchestrationText, MedianStepSeconds) {
  struct Case {
    std::vector<std::int64_t> durations;
    std::int64_t seconds;
  };
  // Three steps are at work: take the median of the sorted values, cut an average of two toward
  // zero, then round milliseconds to seconds with halves going up. {1499, 1500} averages 1499.5,
  // is cut to 1499 and gives 1, while {1000, 2000} gives 1500 and so 2. In {1000, 3000, 2000} the
  // element in the middle position is 3000, so 2 comes out only if the values are ordered first.
  const std::vector<Case> cases = {
      {{1000, 3000, 2000}, 2},
      {{1000, 2000}, 2},  // median 1500
      {{400}, 0},
      {{1499, 1500}, 1},  // median 1499, averaged toward zero
      {{1500}, 2},
      {{-3, 0}, 0},       // median -1 rounds toward zero
  };
  for (const auto& c : cases) {
    const auto [key, seconds] = median_step_seconds("assembly", c.durations);
    EXPECT_EQ(key, "assembly");
    // front() labels a failure and needs a non-empty list, which each case here has.
    EXPECT_EQ(seconds, c.seconds) << c.durations.front();
  }
}

TEST(OrchestrationText, LatestSnapshotOrChangeStep) {
  const auto steps = [](std::vector<std::string> keys) {
    std::vector<ProductionStep> out;
    for (auto& key : keys) out.push_back(ProductionStep{std::move(key), "", "succeeded", "", {}, {}});
    return out;
  };
  // The result depends on the later of the two kinds of step. A change after the snapshot is
  // reported, a snapshot after the change is not, and steps that are neither, such as "inspect",
  // are passed over. A change with no snapshot before it is reported as well.
  EXPECT_TRUE(find_latest_snapshot_or_change_step(steps({"snapshot", "texture_memory"})));
  EXPECT_FALSE(find_latest_snapshot_or_change_step(steps({"texture_memory", "snapshot"})));
  EXPECT_FALSE(find_latest_snapshot_or_change_step(steps({"materials", "inspect"})));
  EXPECT_TRUE(find_latest_snapshot_or_change_step(steps({"outfit_removal", "inspect"})));
  EXPECT_FALSE(find_latest_snapshot_or_change_step({}));
}

TEST(OrchestrationText, RecipeMaterialSourceChoiceRoles) {
  // Maps material ids to source ids. "m-avatar" is also listed among the outfits below, to create
  // the conflict that the first expectation settles. "m-shader" is resolved but is neither the
  // avatar nor an outfit, which leaves it the dependency role.
  const std::map<std::string, std::string> resolved = {{"m-avatar", "s1"}, {"m-coat", "s2"}, {"m-shader", "s3"}};
  const std::vector<RecipeOutfit> outfits = {RecipeOutfit{"m-coat", "Assets/Coat.prefab"},
                                             RecipeOutfit{"m-avatar", "Assets/Extra.prefab"}};
  const auto role_of = [&](const char* id) {
    return recipe_material_source_choice(RecipeMaterial{id, "p.zip", "aa", {}}, resolved, "m-avatar", outfits);
  };
  EXPECT_EQ(role_of("m-avatar"), (SourceChoice{"s1", SourceRole::Avatar}));  // avatar wins over outfit use
  EXPECT_EQ(role_of("m-coat"), (SourceChoice{"s2", SourceRole::Outfit}));
  EXPECT_EQ(role_of("m-shader"), (SourceChoice{"s3", SourceRole::Dependency}));
}

TEST(OrchestrationText, ObserveRequestedComponent) {
  // Two observations share one id and the first is the one returned, so the order of the list
  // matters. An id without an observation is no error: it yields a DetectionFailed entry carrying
  // the requested id and no path or version.
  const std::vector<DeploymentObservation> observed = {
      {"unity_hub", kiv::orchestrator::DeploymentReason::Verified, "C:\\Hub", "3.8.0"},
      {"unity_hub", kiv::orchestrator::DeploymentReason::Missing, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(observe_requested_component("unity_hub", observed), observed.front());
  const DeploymentObservation none = observe_requested_component("unity_editor", observed);
  EXPECT_EQ(none, (DeploymentObservation{"unity_editor", kiv::orchestrator::DeploymentReason::DetectionFailed,
                                         std::nullopt, std::nullopt}));
}

TEST(OrchestrationText, ShareMaterialProduct) {
  const SavedRecipeSourceChoices saved = {{"m1", {"d1", "111"}}, {"m2", {"other", "222"}}, {"m3", {"d3", std::nullopt}}};
  int lookups = 0;
  // Gives the three outcomes a caller has to tell apart: a product, a failure, and a success that
  // found nothing. Only the last one leads on to the saved choice.
  const ProductLookup lookup = [&](std::string_view digest) -> kiv::Result<std::optional<std::string>, AppErrorV1> {
    ++lookups;
    if (digest == "known") return std::optional<std::string>("999");
    if (digest == "broken") return kiv::Err(kiv::orchestrator::new_app_error("kiv.library.x", ErrorCategory::Internal, "k", "c"));
    return std::optional<std::string>();
  };
  struct Case {
    const char* material;
    const char* digest;
    const char* format;
    std::optional<std::string> product;
  };
  const std::vector<Case> cases = {
      {"m1", "known", "0.6", "999"},         // the lookup wins
      {"m1", "d1", "0.5", "111"},            // saved choice of the same digest
      {"m2", "d2", "0.6", std::nullopt},     // saved choice of another digest
      {"m3", "d3", "0.6", std::nullopt},     // saved choice without product
      {"m1", "d1", "0.4", std::nullopt},     // other formats carry nothing
  };
  for (const auto& c : cases) {
    auto entry = resolve_share_material_product(c.material, c.digest, c.format, lookup, saved);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry.value(), (ShareMaterialProduct{c.material, c.digest, c.product})) << c.material << c.digest;
  }
  // Five cases ran but only four lookups took place: the "0.4" format is turned away before the
  // lookup is asked.
  EXPECT_EQ(lookups, 4);
  // "m1" has a saved product, yet the failed lookup is passed on unchanged and does not fall back
  // to that choice.
  auto failed = resolve_share_material_product("m1", "broken", "0.6", lookup, saved);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "kiv.library.x");
}

}  // namespace orchestration_text_test
