// Shared Recipes, source statements, origins and share plans: the untagged
// statement, the key sets and orders of the writers, the readers' refusals.
#include "orchestrator/yox_recipe/recipe_share.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "common/codec_io.hpp"
#include "orchestrator/records/reader_cases.hpp"
#include "orchestrator/yox_production/record_round_trip.hpp"
#include "recipe_fixtures.hpp"

namespace recipe_share_test {

using namespace kiv::orchestrator;
using reader_cases::Case;
using reader_cases::repeat_in;
using reader_cases::set;
using reader_cases::Value;

// Checks the JSON forms of source statements, shared Recipes, origins and share plans. A statement
// is either a bare product id string or a record with an optional shop name, and the reader picks
// the form from the shape of the input. The helpers below build statements and one complete shared
// Recipe, which the writer, reader and round-trip tests all use. The constant holds the one
// message given when neither form fits.
const std::string kUntagged = "data did not match any variant of untagged enum RecipeSourceStatement";

// Makes the record form of a statement; the bare string form has to be built directly from a
// std::string.
RecipeSourceStatement booth(std::string id, std::optional<std::string> shop = std::nullopt) {
  return RecipeSourceStatement{BoothRecipeSource{std::move(id), std::move(shop)}};
}

SharedRecipe shared() {
  SharedRecipe s;
  s.format_version = "0.6";
  s.recipe = recipe_fixtures::full_recipe();
  // m2 goes in before m1 on purpose: the writer test expects m1 first, so the output order cannot
  // come from insertion.
  s.sources.emplace("m2", booth("7654321"));
  s.sources.emplace("m1", booth("1234567", "Shop \"One\""));
  return s;
}

// When neither form fits, the reason found inside the record is lost and the general message is
// given. A missing shop is accepted, even in the array ["1"], but an explicit null shop is
// refused.
TEST(RecipeShareReader, SourceStatementIsUntagged) {
  const std::vector<Case<RecipeSourceStatement>> cases = {
      {"bare string", R"("1234567")", "",
       [](const auto& s) { EXPECT_EQ(std::get<std::string>(s.form), "1234567"); }},
      {"object", R"({"boothProductId":"1234567"})", "",
       [](const auto& s) { EXPECT_EQ(std::get<BoothRecipeSource>(s.form).booth_product_id, "1234567"); }},
      {"object with a shop", R"({"boothProductId":"1","shopName":"S"})", "",
       [](const auto& s) { EXPECT_EQ(std::get<BoothRecipeSource>(s.form).shop_name, "S"); }},
      {"array of one", R"(["1"])", "", [](const auto& s) { EXPECT_EQ(s, booth("1")); }},
      {"shop null", R"({"boothProductId":"1","shopName":null})", kUntagged},
      {"shop a number", R"({"boothProductId":"1","shopName":2})", kUntagged},
      {"third key", R"({"boothProductId":"1","shopName":"S","url":"u"})", kUntagged},
      {"repeated key", R"({"boothProductId":"1","boothProductId":"2"})", kUntagged},
      {"without product id", R"({"shopName":"S"})", kUntagged},
      {"empty array", R"([])", kUntagged},
      {"array of three", R"(["1","S","x"])", kUntagged},
      {"a number", R"(1234567)", kUntagged},
  };
  reader_cases::run<RecipeSourceStatement>(kiv::json::from_text<RecipeSourceStatement>, cases);

  // Read directly as the record type, the same kinds of input give their precise reason: an empty
  // array reports its length and an additional key is named.
  const std::vector<Case<BoothRecipeSource>> cases1 = {{"empty array", R"([])", "invalid length 0, expected struct BoothRecipeSource with 2 elements"},
       {"array of two", R"(["1","S"])", "", [](const auto& b) { EXPECT_EQ(b.shop_name, "S"); }},
       {"third key", R"({"boothProductId":"1","url":"u"})",
        "unknown field `url`, expected `boothProductId` or `shopName`"}};
  reader_cases::run<BoothRecipeSource>(kiv::json::from_text<BoothRecipeSource>, cases1);
}

TEST(RecipeShareWriter, KeysAndOrders) {
  // An absent shop is left out and not written as null, because the statement reader refuses a
  // null shop and could not read such output back.
  EXPECT_EQ(kiv::json::to_compact(booth("1")), R"({"boothProductId":"1"})");
  // A bare id stays a bare string and is not turned into an object.
  EXPECT_EQ(kiv::json::to_compact(RecipeSourceStatement{std::string("1")}), R"("1")");

  const Value value = kiv::json::to_value(shared());
  EXPECT_EQ(kiv::json::write_compact(value["sources"]),
            R"({"m1":{"boothProductId":"1234567","shopName":"Shop \"One\""},"m2":{"boothProductId":"7654321"}})");
  EXPECT_EQ(value.begin().key(), "formatVersion");

  RecipeOrigin origin;
  // Only the digest is set. The absent rename digest and the empty statements are left out, while
  // inputs and receivedSources are written as {} because they are not dropped when empty.
  origin.recipe_digest = "sha256:" + recipe_fixtures::hex64('e');
  EXPECT_EQ(kiv::json::to_compact(origin), "{\"recipeDigest\":\"sha256:" + recipe_fixtures::hex64('e') +
                                              R"(","inputs":{},"referencesObserved":false,"receivedSources":{}})");

  // Unlike the shop name, an absent selected product id is written as null.
  RecipeShareMaterial material{"m1", "Mika.unitypackage", {}, std::nullopt};
  EXPECT_EQ(kiv::json::to_compact(material),
            R"({"materialId":"m1","packageName":"Mika.unitypackage","candidates":[],"selectedProductId":null})");
}

TEST(RecipeShareReader, SharedRecipeAndOrigin) {
  const Value doc = kiv::json::to_value(shared());
  // Repeats are treated differently by level. A second formatVersion is refused as a duplicate
  // field, but sources is a map, so a second "m1" replaces the first: the booth record gives way
  // to the bare string "999". A faulty statement deep inside the document surfaces with the
  // untagged message.
  const std::vector<Case<SharedRecipe>> cases = {
      {"as written", doc.dump(), "", [](const auto& s) { EXPECT_EQ(s, shared()); }},
      {"repeated source keeps the later statement", repeat_in(doc, "/sources", R"("m1":"999")"), "",
       [](const auto& s) { EXPECT_EQ(s.sources.at("m1"), RecipeSourceStatement{std::string("999")}); }},
      {"unknown key", set(doc, "/note", 1).dump(),
       "unknown field `note`, expected one of `formatVersion`, `recipe`, `sources`"},
      {"repeated format", repeat_in(doc, "", R"("formatVersion":"0.5")"), "duplicate field `formatVersion`"},
      {"without sources", R"({"formatVersion":"0.5","recipe":{}})", "*"},
      {"a bad statement", set(doc, "/sources/m1", Value::parse(R"({"boothProductId":"1","shopName":null})")).dump(),
       kUntagged},
      {"array of three", Value::array({"0.5", kiv::json::to_value(recipe_fixtures::bare_recipe()), Value::object()}).dump(),
       ""},
      {"array of two", Value::array({"0.5", kiv::json::to_value(recipe_fixtures::bare_recipe())}).dump(),
       "invalid length 2, expected struct SharedRecipe with 3 elements"},
  };
  reader_cases::run<SharedRecipe>(read_shared_recipe_json, cases);

  // Has neither pendingRenameDigest nor receivedStatements, so the first case shows that an origin
  // without them still reads, with an empty map and no digest. Leaving out inputs is refused.
  const Value origin = Value::parse(R"({"recipeDigest":"sha256:x","inputs":{"m1":["a","b"]},
    "referencesObserved":true,"receivedSources":{"m1":"1"}})");
  const std::vector<Case<RecipeOrigin>> cases2 = {{"without statements", origin.dump(), "",
        [](const auto& o) {
          EXPECT_TRUE(o.received_statements.empty());
          EXPECT_FALSE(o.pending_rename_digest);
        }},
       {"with statements", set(origin, "/receivedStatements", Value::parse(R"({"m1":"1","m2":["2","S"]})")).dump(), "",
        [](const auto& o) { EXPECT_EQ(o.received_statements.at("m2"), booth("2", "S")); }},
       {"extra key", set(origin, "/revision", 1).dump(),
        "unknown field `revision`, expected one of `recipeDigest`, `pendingRenameDigest`, `inputs`, "
        "`referencesObserved`, `receivedSources`, `receivedStatements`"},
       {"repeated digest", repeat_in(origin, "", R"("recipeDigest":"sha256:y")"), "duplicate field `recipeDigest`"},
       {"without inputs", reader_cases::erase(origin, "/inputs").dump(), "missing field `inputs`"}};
  reader_cases::run<RecipeOrigin>(read_recipe_origin_json, cases2);
}

TEST(RecipeShareRoundTrip, EveryRecordInThreeForms) {
  record_round_trip::expect_round_trips(shared());
  record_round_trip::expect_round_trips(booth("1", "S"));
  record_round_trip::expect_round_trips(RecipeSourceStatement{std::string("1")});
  RecipeOrigin origin;
  origin.recipe_digest = "sha256:a";
  origin.pending_rename_digest = "sha256:b";
  origin.inputs = {{"m1", {"x", "y"}}};
  origin.references_observed = true;
  origin.received_sources = {{"m1", "1"}};
  // One statement of each form in the same map, so the round trip has to keep them apart.
  origin.received_statements = {{"m1", booth("1")}, {"m2", RecipeSourceStatement{std::string("2")}}};
  record_round_trip::expect_round_trips(origin);
  // The first material has candidates and a selection, the second has neither, which covers both
  // states in one plan.
  RecipeSharePlan plan{"recipe-1", 3, "Mika", {{"m1", "Mika.unitypackage", {"1", "2"}, "1"}, {"m2", "C", {}, {}}},
                       recipe_fixtures::hex64('f')};
  record_round_trip::expect_round_trips(plan);
  // The text field holds the pretty JSON of the same shared Recipe that the last field carries, so
  // JSON is nested here as an escaped string.
  record_round_trip::expect_round_trips(RecipeShareExport{"ABCDEFGHJKMN", kiv::json::to_pretty(shared()), shared()});
}

}  // namespace recipe_share_test
