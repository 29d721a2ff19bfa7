// Fit references and plan entries, the merge of chosen fits, and prepared
// sources as Recipe material candidates.
#include "orchestrator/yox_production/fits/plan_fit_helpers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "common/hash.hpp"

namespace plan_fit_helpers_test {

using namespace kiv::orchestrator;

TEST(PlanFitHelpers, ReferencesAndPlanEntries) {
  const FitObject hood{"Coat/Hood", {0, 0.5, 0}, {0, 0, 0, 1}, {1, 1, 1}};
  // The second fit has no id, name or objects, which covers the null and empty side of both
  // conversions.
  const std::vector<AppliedFit> fits = {{"s2", "fit-1", "Loose", {hood}}, {"s3", std::nullopt, std::nullopt, {}}};

  // References carry the source, id and name and leave the objects out; an absent id or name is
  // written as null.
  const auto refs = fit_refs_to_json_values(fits);
  ASSERT_EQ(refs.size(), 2U);
  EXPECT_EQ(kiv::json::write_compact(refs[0]), R"({"sourceId":"s2","fitId":"fit-1","name":"Loose"})");
  EXPECT_EQ(kiv::json::write_compact(refs[1]), R"({"sourceId":"s3","fitId":null,"name":null})");

  const auto entries = plan_fit_entries(fits);
  ASSERT_EQ(entries.size(), 2U);
  // The hash covers this exact text, in which whole numbers keep their decimal part. Writing 0 in
  // place of 0.0 would give a different hash.
  const std::string objects_text =
      R"([{"path":"Coat/Hood","localPosition":{"x":0.0,"y":0.5,"z":0.0},)"
      R"("localRotation":{"x":0.0,"y":0.0,"z":0.0,"w":1.0},"localScale":{"x":1.0,"y":1.0,"z":1.0}}])";
  EXPECT_EQ(kiv::json::write_compact(entries[0]), R"({"sourceId":"s2","fitId":"fit-1","name":"Loose","objectsSha256":")" +
                                                      kiv::common::sha256_hex(objects_text) + R"("})");
  EXPECT_EQ(entries[1]["objectsSha256"], kiv::common::sha256_hex("[]"));
}

TEST(PlanFitHelpers, AppendingChosenFits) {
  std::vector<AppliedFit> line_fits = {{"s1", "old", std::nullopt, {}}};
  const std::vector<AppliedFit> fits = {{"s2", "a", {}, {}}, {"s3", "b", {}, {}}, {"s2", "c", {}, {}}};
  // The existing fit of s1 stays first, and the fit of s3 is left out because its source is not
  // chosen. Both fits of s2 are added in their order, without merging, so 1 + 2 gives 3.
  append_applied_fits_of_sources(line_fits, fits, {"s2"});
  ASSERT_EQ(line_fits.size(), 3U);
  EXPECT_EQ(line_fits[1].fit_id, "a");
  EXPECT_EQ(line_fits[2].fit_id, "c");
}

TEST(PlanFitHelpers, PreparedSourcesAsPackages) {
  // The package name is what follows the last separator, either / or \. A "sha256:" prefix is
  // removed, a hash without one passes unchanged, and an empty hash stays empty without dropping
  // the source. Avatar and outfit sources are both listed.
  const std::vector<PreparedSource> sources = {
      {"s1", SourceRole::Avatar, "Mika/Mika_v1.2.unitypackage", "Mika", "sha256:" + std::string(64, 'a'), {}},
      {"s2", SourceRole::Outfit, "Coat\\Coat.unitypackage", "Coat", "0f3b", {}},
      {"s3", SourceRole::Outfit, "plain.unitypackage", "Plain", "", {}},
  };
  const std::vector<RecipeMaterialCandidate> expected = {
      {"s1", "Mika_v1.2.unitypackage", std::string(64, 'a'), {}},
      {"s2", "Coat.unitypackage", "0f3b", {}},
      {"s3", "plain.unitypackage", "", {}},
  };
  EXPECT_EQ(list_prepared_sources_as_packages(sources), expected);
}

}  // namespace plan_fit_helpers_test
