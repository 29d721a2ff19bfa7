// The saved Recipe routes: the reads, the idle-lane rule of the store
// changes, the revision number rule and the order of the checks.
#include <gtest/gtest.h>

#include "routes_fixture.hpp"
#include "support/fake_production_neighbours.hpp"

namespace recipe_routes_test {

using routes_fixture::envelope_detail;
using routes_fixture::Gate;
using routes_fixture::RoutesFixture;
using routes_fixture::Value;

// The tests send recipe requests whose parameters break several rules at once and read from the
// error which check came first. Commands go through this helper, which adds the schema version so
// that the rows hold only the fields under test, while reads go through fixture.query. To make the
// lane busy, a test submits a job held by a Gate, checks the refusals, then opens the gate and
// waits until the lane is empty.
Value command(RoutesFixture& fixture, const std::string& method, const std::string& params) {
  Value value = Value::parse(params);
  value["schemaVersion"] = "0.1";
  return fixture.call(method, "command", value);
}

TEST(RecipeRoutes, ExpectedRevisionTakesOnlyWholeSafeNumbers) {
  RoutesFixture fixture;
  const std::string refused = "Expected a positive safe Recipe revision.";
  // The values are JSON text and are pasted into the request as they stand, so their JSON type is
  // kept: "1.0" arrives as a floating number and "\"3\"" as a string. 9007199254740991 is 2^53 -
  // 1, the largest integer below which doubles hold each whole number exactly; one more is
  // refused.
  const std::vector<std::pair<std::string, bool>> revisions = {
      {"1", true},    {"1.0", true},  {"9007199254740991", true}, {"0", false},    {"-1", false},
      {"1.5", false}, {"9007199254740992", false}, {"\"3\"", false}, {"true", false}, {"null", false},
  };
  for (const auto& [revision, accepted] : revisions) {
    SCOPED_TRACE(revision);
    const Value answer = command(fixture, "renameRecipe",
                                 R"({"recipeId":"recipe-1","title":"T","expectedRevision":)" + revision + "}");
    // Even the accepted revisions end in an error here, so success cannot separate the two groups.
    // Only the detail text does: an accepted value must fail for some other reason than the
    // revision rule.
    ASSERT_TRUE(answer.contains("error"));
    if (accepted) {
      EXPECT_NE(envelope_detail(answer), refused) << answer.dump();
    } else {
      EXPECT_EQ(envelope_detail(answer), refused);
    }
  }
}

TEST(RecipeRoutes, ChecksInOrderAndTheIdleLane) {
  RoutesFixture fixture;
  // The untouched store answers an empty list, so the errors below come from requests against a
  // store without recipes.
  EXPECT_EQ(fixture.query("listRecipes", Value::object())["value"],
            Value::parse(R"({"schemaVersion":"0.1","recipes":[]})"));
  struct Case {
    std::string method;
    std::string params;
    std::string code;
    std::string detail;
  };
  // Most rows carry more than one mistake, and the expected detail names the one that is checked
  // first. In the first row both the recipeId 42 and the revision 0 are wrong, and recipeId wins.
  // For exportRecipe the sources come before recipeId: an array or a number as a choice is
  // refused, while an empty object passes and the empty recipeId is reported next.
  const std::vector<Case> cases = {
      {"renameRecipe", R"({"recipeId":42,"title":"T","expectedRevision":0})", "params_invalid", "Missing recipeId."},
      {"deleteRecipe", R"({"recipeId":"","expectedRevision":1})", "params_invalid", "Missing recipeId."},
      {"renameRecipe", R"({"recipeId":"recipe-1","title":"","expectedRevision":1})", "params_invalid",
       "Missing title."},
      {"exportRecipe", R"({"recipeId":"","planDigest":"","sources":[]})", "recipe_sources_invalid",
       "Expected material source choices."},
      {"exportRecipe", R"({"recipeId":"","planDigest":"","sources":{"m1":5}})", "recipe_sources_invalid",
       "Expected material source choices."},
      {"exportRecipe", R"({"recipeId":"","planDigest":"","sources":{}})", "params_invalid", "Missing recipeId."},
      {"importRecipe", R"({"text":""})", "params_invalid", "Missing text."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.params);
    const Value answer = command(fixture, c.method, c.params);
    EXPECT_EQ(answer["error"]["code"], "kiv.yox_production." + c.code);
    EXPECT_EQ(envelope_detail(answer), c.detail);
  }
  EXPECT_EQ(envelope_detail(fixture.query("previewRecipeShare", Value::parse(R"({"text":""})"))), "Missing text.");
  const Value image = fixture.query("recipeImage", Value::parse(R"({"recipeId":"recipe-gone"})"));
  // A recipe that does not exist gives an error and no value, so a caller cannot take the answer
  // for an empty image.
  EXPECT_TRUE(image.contains("error"));
  EXPECT_FALSE(image.contains("value"));

  // While any line's Unity work waits, every store change is refused first.
  Gate gate;
  // The waiting work belongs to line r9, which none of the requests below names. The refusal
  // therefore depends on the lane as a whole, not on the line that a request is about.
  fixture.submit(gate, "r9", "yox.production.assemble");
  // Several of these parameters were refused above for their content. Here they get the busy
  // answer instead, which shows that the lane is tested before the parameters.
  for (const auto& [method, params] : std::vector<std::pair<std::string, std::string>>{
           {"renameRecipe", R"({"recipeId":42,"title":"T","expectedRevision":0})"},
           {"deleteRecipe", R"({"recipeId":"recipe-1","expectedRevision":1})"},
           {"importRecipe", R"({"text":""})"},
           {"exportRecipe", R"({"recipeId":"","planDigest":"","sources":[]})"},
           {"saveRecipe", R"({"runId":"","title":""})"}}) {
    SCOPED_TRACE(method);
    const Value busy = command(fixture, method, params);
    EXPECT_EQ(busy["error"]["code"], "kiv.yox_production.busy");
    EXPECT_EQ(envelope_detail(busy), "Wait for the current production operation to finish.");
  }
  // The reads do not wait for the lane.
  EXPECT_TRUE(fixture.query("listRecipes", Value::object()).contains("value"));
  gate.open();
  // Waits until nothing runs or is queued, so the held job has ended before the gate and the
  // fixture go out of scope.
  ASSERT_TRUE(fixture.lane_reaches(0, 0));
}

// The share and apply plans: "runId" before the busy line, the busy line
// before "recipeId", then the Recipe services' own answer.
TEST(RecipeRoutes, SharePlanAndApplyPlanChecksInOrder) {
  RoutesFixture fixture;
  // The fake services are set before reopen, so that the reopened routes work with them. Line r1
  // is saved after that, and line r2 is left unsaved on purpose.
  fixture.recipes = std::make_shared<kiv::test::FakeRecipeServices>();
  fixture.reopen();
  fixture.save(fixture.line("r1"));
  Gate gate;
  fixture.submit(gate, "r1", "yox.production.assemble");
  struct Case {
    std::string method;
    std::string params;
    std::string code;
    std::string detail;
  };
  // The rows for recipeApplyPlan move one check further each time. An empty runId is refused
  // first; r1 has held work, so it is busy although recipeId is empty; r2 is free and gets as far
  // as the missing recipeId; with a recipeId given, the unknown line r2 is reported before the
  // unknown recipe. recipeSharePlan names no line and is not stopped by the busy r1.
  const std::vector<Case> cases = {
      {"recipeSharePlan", R"({"recipeId":""})", "params_invalid", "Missing recipeId."},
      {"recipeSharePlan", R"({"recipeId":"recipe-gone"})", "recipe_missing", ""},
      {"recipeApplyPlan", R"({"runId":"","recipeId":""})", "params_invalid", "Missing runId."},
      {"recipeApplyPlan", R"({"runId":"r1","recipeId":""})", "busy", "This line has work running or waiting."},
      {"recipeApplyPlan", R"({"runId":"r2","recipeId":""})", "params_invalid", "Missing recipeId."},
      {"recipeApplyPlan", R"({"runId":"r2","recipeId":"recipe-gone"})", "run_not_found", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.params);
    const Value answer = fixture.query(c.method, Value::parse(c.params));
    EXPECT_EQ(answer["error"]["code"], "kiv.yox_production." + c.code) << answer.dump();
    // An empty detail in a row means that only the code is compared.
    if (!c.detail.empty()) {
      EXPECT_EQ(envelope_detail(answer), c.detail);
    }
  }
  gate.open();
  ASSERT_TRUE(fixture.lane_reaches(0, 0));
}

}  // namespace recipe_routes_test
