// Recipe origins: the record of a Recipe saved from a line, the counting
// rule, the product ids a received share fills in, and the import of a
// shared Recipe.
#include "orchestrator/yox_recipe_share/recipe_origins.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../yox_production/production_service_fixture.hpp"
#include "../yox_production/saved_recipe_fixtures.hpp"
#include "orchestrator/yox_recipe/recipe_digest.hpp"
#include "orchestrator/yox_recipe_share/share_text.hpp"

namespace recipe_origins_test {

using namespace kiv::orchestrator;
using kiv::json::Value;
using kiv::test_support::read_text;
using kiv::test_support::write_text;
using production_service_fixture::detail_of;
using production_service_fixture::ServiceFixture;
using saved_recipe_fixtures::document_path;
using saved_recipe_fixtures::saved_recipe;
using saved_recipe_fixtures::saved_recipe_v04;
using saved_recipe_fixtures::shared_recipe;
using saved_recipe_fixtures::write_document;
using saved_recipe_fixtures::write_recipe;
namespace fs = std::filesystem;

// Expected when the Recipe has no origin record at all. The text below it belongs to a record that
// exists but does not count, either because references were not observed or because its digest is
// of other content.
constexpr std::string_view kEstablish =
    "Reinspect the source project and save this Recipe again to establish its referenced materials.";
constexpr std::string_view kBeforeSharing = "Reinspect the source project and save this Recipe again before sharing.";

// Sets just the id and the hash, the two values that matching a source to a material depends on
// here. The other fields keep their defaults.
PreparedSource source(std::string id, std::string sha256) {
  PreparedSource s;
  s.source_id = std::move(id);
  s.sha256 = std::move(sha256);
  return s;
}

// Follows one origin record through its states: absent, recorded without observed references,
// recorded with them, then two digests during a title change, and last a damaged file. Each stage
// builds on the file the one before it left.
TEST(RecipeOrigins, SavedFromALineAndCountedForSharing) {
  kiv::test_support::TempDir dir;
  const fs::path data = dir.path();
  const ProductionRecipe recipe = saved_recipe("r1");
  auto missing = load_recipe_origin_for_share(data, recipe);
  ASSERT_FALSE(missing);
  EXPECT_EQ(detail_of(missing.error()), kEstablish);

  // Two sources carry the same hash, one bare and one with "sha256:" in front, and the third has a
  // hash that belongs to no material. Both spellings must reach material-1, and the third must
  // appear nowhere.
  ProductionRun line;
  line.sources = {source("s-plain", std::string(64, 'a')), source("s-prefixed", "sha256:" + std::string(64, 'a')),
                  source("s-other", std::string(64, 'e'))};
  // The facts lack usedSourceIds, so the record is written but says that references were not
  // observed. Recording succeeds all the same; it is sharing that is refused afterwards.
  line.result = {{"facts", {{"avatarName", "Mika"}}}};
  ASSERT_TRUE(record_saved_recipe_origin(data, line, recipe));
  auto origin = read_recipe_origin_json(read_text(recipe_origin_file_path(data, "r1")));
  ASSERT_TRUE(origin);
  EXPECT_FALSE(origin->references_observed);
  EXPECT_EQ(origin->inputs.at("material-1"), (std::vector<std::string>{"s-plain", "s-prefixed"}));
  // A material without a matching source still gets an entry with an empty list. If the key were
  // left out, at() would throw.
  EXPECT_TRUE(origin->inputs.at("material-2").empty());
  EXPECT_EQ(origin->recipe_digest, compute_recipe_digest(recipe));
  // The pending file belongs to the write in progress and must be gone once the record is in
  // place.
  EXPECT_FALSE(fs::exists(data / "recipe-origins" / "r1.pending"));
  auto unshareable = load_recipe_origin_for_share(data, recipe);
  ASSERT_FALSE(unshareable);
  EXPECT_EQ(unshareable.error().code, "kiv.yox_production.recipe_reinspect_for_share");
  EXPECT_EQ(detail_of(unshareable.error()), kBeforeSharing);

  // An empty array is enough to count as observed. What matters is that the key is present, not
  // that it lists a source.
  line.result["facts"]["usedSourceIds"] = Value::array();
  ASSERT_TRUE(record_saved_recipe_origin(data, line, recipe));
  EXPECT_TRUE(load_recipe_origin_for_share(data, recipe));

  // A title change under way: the pending digest counts as well, and the
  // returned origin carries the Recipe's current digest.
  ProductionRecipe retitled = recipe;
  retitled.title = "Renamed";
  // Takes the Recipe before and after the change. From here on the one record answers for two
  // digests, so an interruption between updating the origin and the Recipe leaves either content
  // shareable.
  ASSERT_TRUE(read_recipe_origin_record(data, recipe, retitled));
  auto during = load_recipe_origin_for_share(data, retitled);
  ASSERT_TRUE(during);
  EXPECT_EQ(during->recipe_digest, compute_recipe_digest(retitled));
  EXPECT_TRUE(load_recipe_origin_for_share(data, recipe));
  // This title was never passed to the record, so its digest is neither the current nor the
  // pending one. The matching recipe id does not help.
  ProductionRecipe edited = recipe;
  edited.title = "Edited elsewhere";
  EXPECT_EQ(detail_of(load_recipe_origin_for_share(data, edited).error()), kBeforeSharing);

  // A record with an unknown key, or without "inputs", does not read.
  for (const std::string& text :
       {std::string(R"({"recipeDigest":"x","inputs":{},"referencesObserved":true,"receivedSources":{},"more":1})"),
        std::string(R"({"recipeDigest":"x","referencesObserved":true,"receivedSources":{}})")}) {
    // Each text replaces the good record. Both must end in a store failure and not in the request
    // to reinspect, since a record that cannot be read differs from one that does not count.
    write_text(recipe_origin_file_path(data, "r1"), text);
    auto broken = load_recipe_origin_for_share(data, recipe);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code, "kiv.yox_production.recipe_store_failed");
  }
}

// Received ids are laid over the Recipe while it loads, and just under two conditions: the
// origin's digest matches the stored content, and the material has no id of its own.
TEST(RecipeOrigins, LoadWithOriginFillsReceivedProductIds) {
  kiv::test_support::TempDir dir;
  const fs::path data = dir.path();
  ProductionRecipe recipe = saved_recipe("r1");
  write_recipe(data, recipe, 1);
  // No origin has been written yet, so loading must work without one and return the Recipe
  // unchanged.
  auto unchanged = load_recipe_with_origin(data, "r1");
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(*unchanged, recipe);

  RecipeOrigin origin;
  origin.recipe_digest = compute_recipe_digest(recipe);
  // material-1 already names 1234567, so "999" must lose, while material-2 names nothing and takes
  // "42". material-3 is left out and keeps what it has.
  origin.received_sources = {{"material-1", "999"}, {"material-2", "42"}};
  ASSERT_TRUE(write_recipe_origin_record(data, "r1", origin));
  auto filled = load_recipe_with_origin(data, "r1");
  ASSERT_TRUE(filled);
  EXPECT_EQ(filled->materials[0].booth_product_id, "1234567");  // its own id is kept
  EXPECT_EQ(filled->materials[1].booth_product_id, "42");
  EXPECT_EQ(filled->materials[2].booth_product_id, "1234567");

  // An origin of other content leaves the Recipe as stored.
  origin.recipe_digest = "sha256:" + std::string(64, '0');
  ASSERT_TRUE(write_recipe_origin_record(data, "r1", origin));
  EXPECT_EQ(*load_recipe_with_origin(data, "r1"), recipe);

  // A "0.4" Recipe loses every product id.
  const ProductionRecipe old = saved_recipe_v04("r4");
  write_recipe(data, old, 1);
  // The digest matches and an id is on offer for the first material, so the empty ids below come
  // from the format version and not from an origin that was passed over.
  origin.recipe_digest = compute_recipe_digest(old);
  origin.received_sources = {{old.materials[0].id, "5"}};
  ASSERT_TRUE(write_recipe_origin_record(data, "r4", origin));
  auto loaded = load_recipe_with_origin(data, "r4");
  ASSERT_TRUE(loaded);
  for (const RecipeMaterial& m : loaded->materials) EXPECT_FALSE(m.booth_product_id);

  auto gone = load_recipe_with_origin(data, "nothing");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "kiv.yox_production.recipe_missing");
}

// The id of an imported Recipe is derived from the content of the share. That makes a repeated
// import find its own document, a changed share become a new Recipe, and a local edit show up as a
// conflict.
TEST(RecipeImport, StoresOnceUnderTheShareDigest) {
  ServiceFixture f;
  const fs::path data = f.service->data_folder();
  const SharedRecipe shared = shared_recipe();
  const std::string text = *encode_recipe_share_text(shared);
  auto imported = import_shared_recipe(*f.service, text);
  ASSERT_TRUE(imported) << detail_of(imported.error());
  const std::string digest = compute_shared_recipe_digest(shared);
  // substr(7) drops the seven characters of "sha256:", and "shared-" is seven characters as well,
  // so 7 + 64 hex digits gives the 71 checked next.
  const std::string id = "shared-" + digest.substr(7);
  EXPECT_EQ(id.size(), 71u);
  EXPECT_EQ(imported->revision, 1u);
  EXPECT_EQ(imported->recipe["recipeId"], id);
  auto origin = read_recipe_origin_json(read_text(recipe_origin_file_path(data, id)));
  ASSERT_TRUE(origin);
  // The origin keeps the product ids as a flat map for filling in on load, and next to it the full
  // statements as they were received.
  EXPECT_EQ(origin->received_sources,
            (TextMap{{"material-1", "1234567"}, {"material-2", "42"}, {"material-3", "1234567"}}));
  EXPECT_EQ(origin->received_statements, shared.sources);
  // An import has seen no source project. The references are therefore not observed, and no local
  // source is tied to a material.
  EXPECT_FALSE(origin->references_observed);
  EXPECT_TRUE(origin->inputs.empty());

  // Again: the stored document, unchanged.
  f.clock->advance(std::chrono::seconds(5));
  auto again = import_shared_recipe(*f.service, text);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *imported);

  // Other statements: another Recipe.
  SharedRecipe other = shared;
  // Only the statement for material-2 changes, from 42 to 43. The digest covers statements as well
  // as the Recipe, so this alone gives another id.
  other.sources["material-2"] = RecipeSourceStatement{BoothRecipeSource{"43", std::nullopt}};
  auto second = import_shared_recipe(*f.service, *encode_recipe_share_text(other));
  ASSERT_TRUE(second);
  EXPECT_NE((*second).recipe["recipeId"], id);

  // The stored Recipe edited: a conflict. A number of another kind counts
  // as an edit; a different member order does not.
  Value reordered = Value::object();
  Value stored = imported->recipe;
  // Walks the members backwards and inserts them again, which gives the same content built in the
  // opposite order.
  for (auto it = stored.rbegin(); it != stored.rend(); ++it) reordered[it.key()] = it.value();
  write_document(data, id, reordered, 1, imported->updated_at);
  EXPECT_TRUE(import_shared_recipe(*f.service, text));
  stored["title"] = "Edited";
  // The edited document is stored under the id the share maps to. The import must refuse here,
  // because overwriting would lose the user's edit.
  write_document(data, id, stored, 2, imported->updated_at);
  auto conflict = import_shared_recipe(*f.service, text);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code, "kiv.yox_production.recipe_import_conflict");
  EXPECT_EQ(detail_of(conflict.error()),
            "An existing imported Recipe has changed. Keep it and import a revised declaration.");

  // A refused text writes nothing.
  ServiceFixture clean;
  EXPECT_FALSE(import_shared_recipe(*clean.service, "kivr0.6.YR"));
  EXPECT_FALSE(fs::exists(clean.service->data_folder() / "recipe-origins"));
  EXPECT_FALSE(fs::exists(clean.service->data_folder() / "recipes-v04"));
}

// Pins the comparison that decides between an unchanged import and a conflict: member order is
// ignored, array order is not, and numbers must agree in kind as well as in value.
TEST(RecipeImport, JsonEqualityByKind) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  // 18446744073709551615 is 2^64 - 1, the value that -1 becomes when converted to an unsigned
  // 64-bit integer. A comparison that casts first would call the two equal. Likewise 1 and 1.0
  // differ because one is an integer and the other a float.
  const std::vector<Case> cases = {
      {"1", "1", true},
      {"1", "1.0", false},
      {"1.5", "1.5", true},
      {"-1", "-1", true},
      {"-1", "18446744073709551615", false},
      {R"({"a":1,"b":[true,null]})", R"({"b":[true,null],"a":1})", true},
      {R"({"a":1})", R"({"a":1,"b":2})", false},
      {"[1,2]", "[2,1]", false},
      {R"("x")", R"("x")", true},
      {"null", "false", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(json_equal_by_kind(*kiv::json::parse(c.a), *kiv::json::parse(c.b)), c.equal);
    // The same pair is compared the other way round, so an extra member is noticed whichever side
    // holds it.
    EXPECT_EQ(json_equal_by_kind(*kiv::json::parse(c.b), *kiv::json::parse(c.a)), c.equal);
  }
}

}  // namespace recipe_origins_test
