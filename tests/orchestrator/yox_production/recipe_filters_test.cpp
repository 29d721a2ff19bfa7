// Recipe matching filters: digest prefix handling, lighting resolution with
// its differences, product numbers and the package candidate filters.
#include "orchestrator/yox_production/recipes/recipe_filters.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace recipe_filters_test {

using namespace kiv::orchestrator;
using kiv::json::Value;

// Feeds small hand-built sources, resolutions, candidates and lighting entries to the filters and
// compares what survives, in order where several entries remain. The tests share this digest and
// the source() builder but no mutable state, so they can run in any order. The retain_ and remove_
// filters edit the caller's vector in place, so the tests inspect the same vector afterwards. The
// collect_ and select_ filters leave their input alone and are judged by the value they return.
constexpr const char* kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

PreparedSource source(const char* id, std::string sha256, std::vector<std::string> assets = {}) {
  PreparedSource s;
  s.source_id = id;
  s.sha256 = std::move(sha256);
  s.asset_paths = std::move(assets);
  return s;
}

TEST(RecipeFilters, DigestPrefixHandlingsDiffer) {
  const RecipeMaterial material{"m1", "p.zip", kDigest, {}};
  const std::vector<PreparedSource> sources = {
      source("plain", kDigest), source("once", std::string("sha256:") + kDigest),
      source("twice", std::string("sha256:sha256:") + kDigest), source("other", "sha256:ff")};
  // One leading "sha256:" is ignored here, so "twice" still carries a prefix after the strip and
  // does not equal the material's bare digest.
  EXPECT_EQ(collect_sources_with_material_digest(sources, material), (std::vector<std::string>{"plain", "once"}));
  // The trimmed variant removes the prefix repeatedly, which brings "twice" in as well. Swapping
  // the two functions would change which sources match.
  EXPECT_EQ(collect_sources_with_material_digest_trimmed(sources, material),
            (std::vector<std::string>{"plain", "once", "twice"}));

  // The fourth resolution stays without a resolved package, so the filter must pass over an empty
  // entry.
  std::vector<RecipeMaterialResolution> resolutions(4);
  resolutions[0].resolved = MaterialPackage{"plain", "p.zip", kDigest};
  resolutions[1].resolved = MaterialPackage{"twice", "p.zip", kDigest};
  resolutions[2].resolved = MaterialPackage{"other", "p.zip", "sha256:ff"};  // stored digest never stripped
  std::vector<PreparedSource> kept = sources;
  retain_sources_of_resolved_materials(kept, resolutions);
  // A source needs both its id and its digest confirmed by one resolution. "once" has the right
  // digest but no resolution names it. "twice" stays because the source side loses both prefixes.
  // "other" goes because its source digest becomes "ff" while the resolution still says
  // "sha256:ff".
  ASSERT_EQ(kept.size(), 2U);
  EXPECT_EQ(kept[0].source_id, "plain");
  EXPECT_EQ(kept[1].source_id, "twice");
}

TEST(RecipeFilters, LightingResolution) {
  const std::string path = "Assets/Avatar/Body.mat";
  struct Case {
    const char* name;
    std::optional<std::string> material_id;
    const char* facts;       // the line's result
    bool source_lists_path;  // the mapped source "s1" lists the path
    bool changed;            // the material id is in the changed set
    bool kept;
  };
  // A given id must be in the resolved map, and the source it maps to must list the path. An
  // observed materialPaths array must then contain the path as text. Without such an array, a
  // changed material is dropped and an unchanged one kept. Without an id, a listing in one of the
  // line's sources is enough.
  const std::vector<Case> cases = {
      {"id unresolved, path observed", "m-missing", R"({"facts": {"materialPaths": ["Assets/Avatar/Body.mat"]}})", true,
       false, false},
      {"id resolved, path observed", "m1", R"({"facts": {"materialPaths": ["Assets/Avatar/Body.mat"]}})", true, false,
       true},
      {"id resolved, source lacks the path", "m1", R"({"facts": {"materialPaths": ["Assets/Avatar/Body.mat"]}})", false,
       false, false},
      {"path only as a number", "m1", R"({"facts": {"materialPaths": [1]}})", true, false, false},
      {"observed list without the path", std::nullopt, R"({"facts": {"materialPaths": []}})", true, false, false},
      {"no facts, changed material", "m1", "null", true, true, false},
      {"no facts, unchanged material", "m1", "null", true, false, true},
      {"materialPaths as text counts as absent", std::nullopt, R"({"facts": {"materialPaths": "x"}})", true, false, true},
      {"no id, no facts, a source lists it", std::nullopt, "{}", true, false, true},
      {"no id, no facts, nobody lists it", std::nullopt, "{}", false, false, false},
  };
  for (const auto& c : cases) {
    ProductionRun line;
    // "s0" comes first and lists another asset, so a filter that looked at the first source
    // instead of following "m1" to "s1" would fail the kept cases.
    line.sources = {source("s0", kDigest, {"Assets/Other.mat"}),
                    source("s1", kDigest, c.source_lists_path ? std::vector<std::string>{path} : std::vector<std::string>{})};
    // The text "null" parses to a JSON null, not an object, so the filter must cope with a result
    // that has no members at all.
    line.result = Value::parse(c.facts);
    const ResolvedMaterialMap resolved = {{"m1", "s1"}};
    const ChangedMaterialSet changed = c.changed ? ChangedMaterialSet{"m1"} : ChangedMaterialSet{};
    std::vector<RecipeLighting> lighting = {RecipeLighting{c.material_id, path, "0.05", "1"}};
    std::vector<RecipeDifference> differences;
    retain_resolvable_recipe_lighting(lighting, resolved, changed, line, differences);
    EXPECT_EQ(lighting.size(), c.kept ? 1U : 0U) << c.name;
    // A kept entry must leave no difference behind; a dropped one must leave exactly one, checked
    // below.
    if (c.kept) {
      EXPECT_TRUE(differences.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(differences.size(), 1U) << c.name;
    const RecipeDifference& d = differences.front();
    EXPECT_EQ(d.kind, RecipeDifferenceKind::LightingMaterialMissing);
    // An entry without a material id is reported with an empty id, as in the "nobody lists it"
    // case.
    EXPECT_EQ(d.material_id, c.material_id.value_or("")) << c.name;
    EXPECT_EQ(d.before, path);
    EXPECT_FALSE(d.after);
    EXPECT_EQ(d.rule, "path");
    EXPECT_EQ(d.paths, std::vector<std::string>{path});
    EXPECT_EQ(d.count, 1U);
  }
}

TEST(RecipeFilters, ProductNumbers) {
  // Kept numbers have 1 to 20 ASCII digits and no leading zero. The 20-digit entry exceeds the
  // signed 64-bit maximum of 9223372036854775807, so a signed parse would lose it; the 21-digit
  // one is dropped. The entry with escaped bytes shows that a non-ASCII character does not count
  // as a digit.
  std::vector<std::string> ids = {"1", "12345678901234567890", "", "0", "0123", "123456789012345678901", "12a",
                                  "1\xef\xbc\x92", "42"};
  retain_product_numbers(ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "12345678901234567890", "42"}));
}

TEST(RecipeFilters, PackageCandidates) {
  const std::vector<LibraryPackageCandidate> candidates = {
      {"c1", "Coat.zip", kDigest, {}},
      {"c2", "Coat.zip", "ee", {"123", ""}},
      {"c3", "Coat v2.zip", "ff", {"123"}},
  };
  const RecipeMaterial without_product{"m1", "Coat.zip", kDigest, {}};
  // The digest alone decides: "c2" has the same package name but a different digest and stays out.
  EXPECT_EQ(collect_candidates_with_digest(candidates, without_product),
            (std::vector<MaterialPackage>{{"c1", "Coat.zip", kDigest}}));
  // A material without a product number matches no candidate, not even "c1", whose product list is
  // empty too.
  EXPECT_TRUE(collect_candidates_for_product(candidates, without_product).empty());
  // The digest "00" belongs to none of the candidates, so the two matches below rest on product
  // "123" alone. The exact name "Coat.zip" then narrows them to "c2", since "Coat v2.zip" differs.
  const RecipeMaterial with_product{"m1", "Coat.zip", "00", "123"};
  const auto by_product = collect_candidates_for_product(candidates, with_product);
  ASSERT_EQ(by_product.size(), 2U);
  const auto named = select_packages_with_name(by_product, with_product);
  ASSERT_EQ(named.size(), 1U);
  EXPECT_EQ(named.front()->source_id, "c2");
}

TEST(RecipeFilters, ResolvedPairsAndCandidateSelections) {
  std::vector<RecipeMaterialResolution> resolutions(3);
  resolutions[0].material_id = "m1";
  resolutions[0].resolved = MaterialPackage{"s1", "a.zip", "aa"};
  resolutions[1].material_id = "m2";  // not resolved
  resolutions[2].material_id = "m1";
  resolutions[2].resolved = MaterialPackage{"s2", "b.zip", "bb"};
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The unresolved "m2" is skipped, and both "m1" entries survive in input order. Collecting into
  // a map would lose one of them.
  EXPECT_EQ(collect_resolved_material_sources(resolutions), (Pairs{{"m1", "s1"}, {"m1", "s2"}}));
  EXPECT_EQ(collect_resolved_source_digests(resolutions), (Pairs{{"s1", "aa"}, {"s2", "bb"}}));

  PrefabCandidate with_guid;
  with_guid.path = "Assets/A.prefab";
  with_guid.prefab_guid = "g1";
  PrefabCandidate without_guid;
  without_guid.path = "Assets/A.prefab";
  // Both candidates share one path, so the guid alone can separate them. The vectors hold pointers
  // to these locals, and the expected result compares addresses, not contents.
  const std::vector<const PrefabCandidate*> refs = {&without_guid, &with_guid};
  EXPECT_EQ(select_candidates_with_guid(refs, "g1"), (std::vector<const PrefabCandidate*>{&with_guid}));
  // An empty guid selects nothing, even though one candidate never had a guid set.
  EXPECT_TRUE(select_candidates_with_guid(refs, "").empty());
  EXPECT_EQ(select_candidates_with_path(refs, "Assets/A.prefab").size(), 2U);

  std::vector<FitObject> objects(3);
  objects[0].path = "Armature/Hips";
  objects[1].path = "Armature/Chest";
  objects[2].path = "Armature/Hips";
  // Each object with a listed path goes, so both "Armature/Hips" entries disappear with one listed
  // path.
  remove_fit_objects_with_paths(objects, {"Armature/Hips"});
  ASSERT_EQ(objects.size(), 1U);
  EXPECT_EQ(objects[0].path, "Armature/Chest");
}

}  // namespace recipe_filters_test
