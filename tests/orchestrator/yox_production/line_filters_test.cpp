// Revision history, error parameter texts, applied SDK fixes, role filters
// and the lighting vote filters.
#include "orchestrator/yox_production/lines/line_filters.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace line_filters_test {

using namespace kiv::orchestrator;

// Feeds small hand-made lists and tables to the filters and compares what is left, in order. No
// service or files are involved, so each test stands alone and needs no set-up. Several filters
// answer with pointers or string views instead of copies, which is why the inputs sit in named
// variables that outlive the results. The cases lean on repeated entries, letter case and empty
// input, where a filter could easily keep too much or too little.
TEST(LineFilters, RevisionRemovalAndFixes) {
  std::vector<ProductionRevision> revisions(3);
  revisions[0].id = "rev-1";
  revisions[1].id = "rev-2";
  revisions[2].id = "rev-1";
  remove_entries_with_id(revisions, "rev-9");
  EXPECT_EQ(revisions.size(), 3U);
  // Both entries with the id go, not just the first match, which leaves one of three.
  remove_entries_with_id(revisions, "rev-1");
  ASSERT_EQ(revisions.size(), 1U);
  EXPECT_EQ(revisions[0].id, "rev-2");

  ProductionRun line;
  // With no fix applied the list comes back as it was; the repeated "A" shows that the filter does
  // not remove duplicates.
  EXPECT_EQ(exclude_applied_sdk_fixes({"A", "A"}, line), (std::vector<std::string>{"A", "A"}));
  line.sdk_fixes_applied = {"FixA"};
  // Names are compared exactly, so "fixa" is not taken for the applied "FixA".
  EXPECT_EQ(exclude_applied_sdk_fixes({"FixA", "fixa", "FixB"}, line), (std::vector<std::string>{"fixa", "FixB"}));
}

TEST(LineFilters, TextErrorParamsInKeyOrder) {
  EXPECT_TRUE(format_text_error_params({{"count", ParamValue(3)}, {"flag", ParamValue(true)}}).empty());
  ParamMap params;
  params.emplace("path", ParamValue("Assets/A.mat"));
  params.emplace("detail", ParamValue("Broken."));
  params.emplace("count", ParamValue(2));
  // "path" was added before "detail" but comes after it, because the texts follow key order. The
  // number under "count" is left out, as parameters that are not text are skipped.
  EXPECT_EQ(format_text_error_params(params), (std::vector<std::string>{"detail: Broken.", "path: Assets/A.mat"}));
}

TEST(LineFilters, RoleFilters) {
  std::vector<PreparedSource> sources(4);
  const SourceRole roles[] = {SourceRole::Auto, SourceRole::Avatar, SourceRole::Outfit, SourceRole::Dependency};
  for (std::size_t i = 0; i < 4; ++i) {
    sources[i].source_id = "s" + std::to_string(i);
    sources[i].role = roles[i];
  }
  // Auto counts for both sides: s0 is listed here and again by collect_auto_or_outfit_source_ids,
  // but not by the filter for the Outfit role alone. The Dependency source s3 is in none of the
  // three lists.
  const auto avatars = select_avatar_role_sources(sources);
  ASSERT_EQ(avatars.size(), 2U);
  EXPECT_EQ(avatars[0]->source_id, "s0");
  EXPECT_EQ(avatars[1]->source_id, "s1");
  EXPECT_EQ(collect_outfit_role_source_ids(sources), (std::vector<std::string_view>{"s2"}));
  EXPECT_EQ(collect_auto_or_outfit_source_ids(sources), (std::vector<std::string_view>{"s0", "s2"}));
}

TEST(LineFilters, LightingVotes) {
  const AvatarMaterialLimits avatar = {{"Assets/Body.mat", {"0.05", "1"}}, {"Assets/Hair.mat", {"0", "0.8"}}};
  // An entry counts when its owner is exactly "avatar", the last path segment is "body" in any
  // letter case, and the material is in the avatar table. "Body1", " Body" and the empty segment
  // after "Mesh/Body/" fail the second condition.
  const std::vector<RendererFact> renderers = {
      {"avatar", "Armature/Body", "Assets/Body.mat"},
      {"Avatar", "Body", "Assets/Body.mat"},          // owner is case-sensitive
      {"avatar", "Mesh/BODY", "Assets/Hair.mat"},     // segment compared without case
      {"avatar", "Body1", "Assets/Body.mat"},
      {"avatar", "Mesh/ Body", "Assets/Body.mat"},
      {"avatar", "Mesh/Body/", "Assets/Body.mat"},    // empty last segment
      {"avatar", "Body", "Assets/Unknown.mat"},       // not an avatar material
      {"avatar", "body", "Assets/Body.mat"},
  };
  // The first, third and last renderers pass. The first and last share Body.mat and still give one
  // result each, so a material weighs as often as it is used.
  const auto limits = collect_body_material_limits(renderers, avatar);
  ASSERT_EQ(limits.size(), 3U);
  EXPECT_EQ(*limits[0], (LightingLimits{"0.05", "1"}));
  EXPECT_EQ(*limits[1], (LightingLimits{"0", "0.8"}));
  EXPECT_EQ(*limits[2], (LightingLimits{"0.05", "1"}));

  const std::map<std::string, int, std::less<>> others = {{"Assets/Hair.mat", 1}, {"Assets/Coat.mat", 1}};
  // Only Hair.mat is in both tables: Body.mat is not used elsewhere, and Coat.mat is no avatar
  // material.
  const auto shared = select_avatar_materials_used_elsewhere(avatar, others);
  ASSERT_EQ(shared.size(), 1U);
  EXPECT_EQ(*shared[0].first, "Assets/Hair.mat");

  EXPECT_TRUE(select_top_voted_pairs({}, 1).empty());
  const LightingVoteTable votes = {{{"0", "1"}, 2}, {{"0.05", "1"}, 1}, {{"0.1", "1"}, 2}};
  // Two pairs tie at 2 votes and both are returned, in table order. The pair between them has 1
  // vote and is dropped.
  const auto top = select_top_voted_pairs(votes, 2);
  ASSERT_EQ(top.size(), 2U);
  EXPECT_EQ(top[0]->min, "0");
  EXPECT_EQ(top[1]->min, "0.1");
}

}  // namespace line_filters_test
