// The saved fit routes: the list, saving a garment's reviewed adjustments,
// rename and delete, and the order of their parameter checks.
#include <gtest/gtest.h>

#include "orchestrator/yox_production/fits/fits.hpp"
#include "orchestrator/yox_production/fits/saved_fits.hpp"
#include "routes_fixture.hpp"

namespace fit_routes_test {

using routes_fixture::envelope_detail;
using routes_fixture::Gate;
using routes_fixture::RoutesFixture;
using routes_fixture::Value;
using production_run_fixtures::fit_object;
namespace ko = kiv::orchestrator;
namespace fs = std::filesystem;

// A line that wears garment s2 on avatar s1 and whose editor reported one
// moved object, as the fit store expects it.
struct FitFixture {
  RoutesFixture routes;
  // Kept after it is written to disk, because line_digest has to work on the same content that the
  // route reads.
  ko::FitChangesFile report;

  FitFixture() {
    // The line has to be saved after the phase and the garment are set; the routes are given only
    // its run id and find the rest in the store.
    ko::ProductionRun line = routes.line("n3-a");
    line.phase = "succeeded";
    production_run_fixtures::wear_coat_on_mika(line);
    routes.save(line);
    const fs::path project = line.project_root;
    // The baseline holds two objects of s2, the root with an empty path and Sleeve, while the
    // report below holds only Sleeve with a changed value. That gap lets the list test tell a
    // whole saved fit from the moved part alone.
    const ko::FitBaseline baseline{"0.1", "n3-a", {{"s2", "own", {fit_object("", 0), fit_object("Sleeve", 0)}}}};
    report = {"0.1", "n3-a", "2026-01-02T03:04:05.0000001Z", {{"s2", {fit_object("Sleeve", 2)}, {}}}};
    // ASSERT macros return from the function and cannot be used in a constructor, so a failed
    // setup ends the program before a test can run on missing files.
    if (!ko::write_fit_baseline(project / ".kiv/yox-fit-baseline.json", baseline)) std::abort();
    if (!ko::write_fit_changes_file(project / ".kiv/bridge/yox-fit-changes.json", report)) std::abort();
  }
  // The digest a client would send after reviewing the changes: it covers the run, the garment and
  // that garment's changes.
  std::string line_digest() const { return ko::fit_changes_digest("n3-a", "s2", report.fit_changes[0]); }
  // Takes the parameters by value and adds the schema version, so a caller can send the same
  // object again.
  Value command(const std::string& method, Value params) {
    params["schemaVersion"] = "0.1";
    return routes.call(method, "command", params);
  }
  // The run id can be replaced so that a test can send an empty one; the garment is fixed to s2.
  Value save(const std::string& digest, const std::string& name, const std::string& run_id = "n3-a") {
    Value params = Value::object();
    params["runId"] = run_id;
    params["sourceId"] = "s2";
    params["name"] = name;
    params["changesDigest"] = digest;
    return command("saveFit", params);
  }
};

// Follows one fit from an empty list through saving, renaming and deleting, and ends with the list
// empty again.
TEST(FitRoutes, SaveListRenameAndDelete) {
  FitFixture fixture;
  const Value empty = fixture.routes.query("listFits", Value::object());
  EXPECT_EQ(empty["value"], Value::parse(R"({"schemaVersion":"0.1","fits":[]})"));

  // 64 lower-case letters have the form of a digest but match no reported changes, so the answer
  // is plan_drift and not a complaint about the parameter.
  const Value drift = fixture.save(std::string(64, 'a'), "Coat");
  EXPECT_EQ(drift["error"]["code"], "kiv.yox_production.plan_drift");
  const Value saved = fixture.save(fixture.line_digest(), "Coat fit");
  ASSERT_TRUE(saved.contains("value")) << saved.dump();
  // The keys are compared in order, so the reply may neither gain a field nor move one.
  std::vector<std::string> keys;
  for (const auto& [key, item] : saved["value"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "fitId", "name", "createdAt", "updatedAt"}));
  const std::string fit_id = saved["value"]["fitId"];

  const Value listed = fixture.routes.query("listFits", Value::object());
  ASSERT_EQ(listed["value"]["fits"].size(), 1u);
  const Value& item = listed["value"]["fits"][0];
  keys.clear();
  for (const auto& [key, value] : item.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"fitId", "name", "createdAt", "updatedAt", "garment", "avatar",
                                            "objectCount"}));
  EXPECT_EQ(item["fitId"], fit_id);
  EXPECT_EQ(item["objectCount"], 2);  // the whole baseline, one object moved
  EXPECT_EQ(item["garment"]["prefabPath"], "Assets/Coat/Coat.prefab");

  Value rename = Value::object();
  rename["fitId"] = fit_id;
  // The spaces at both ends come back unchanged, so a name is not trimmed when it is stored.
  rename["name"] = " Long coat ";
  EXPECT_EQ(fixture.command("renameFit", rename)["value"],
            Value::parse(R"({"schemaVersion":"0.1","fitId":")" + fit_id + R"(","name":" Long coat "})"));
  Value remove = Value::object();
  remove["fitId"] = fit_id;
  EXPECT_EQ(fixture.command("deleteFit", remove)["value"],
            Value::parse(R"({"schemaVersion":"0.1","fitId":")" + fit_id + R"("})"));
  // Deleting a second time is an error and not a silent success.
  const Value again = fixture.command("deleteFit", remove);
  EXPECT_EQ(again["error"]["code"], "kiv.yox_production.fit_not_found");
  EXPECT_EQ(fixture.routes.query("listFits", Value::object())["value"]["fits"], Value::array());
}

TEST(FitRoutes, ParameterChecksInOrder) {
  FitFixture fixture;
  const std::string name_rule = "A fit name is a single line of 1-80 characters.";
  // 80 letters of three bytes each make 240 bytes. The limit counts characters, so this name
  // passes and one more letter is refused.
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "\xE3\x81\x82";  // a three-byte letter
  struct Case {
    std::string method;
    std::string fit_id;
    std::string name;
    std::string detail;
  };
  // A "no saved fit" answer means the parameters passed and the store was asked. With 72
  // characters after the prefix an id gets that far, with 73 it does not. The blank name is
  // refused although fit-a does not exist either, so the name is checked before the lookup.
  const std::vector<Case> cases = {
      {"renameFit", "fit-", "Coat", "Invalid fit identity."},
      {"renameFit", "fit-" + std::string(73, 'a'), "Coat", "Invalid fit identity."},
      {"renameFit", "Fit-a", "Coat", "Invalid fit identity."},
      {"renameFit", "fit-a.b", "Coat", "Invalid fit identity."},
      {"renameFit", "", "Coat", "Missing fitId."},
      {"renameFit", "fit-a", "   ", name_rule},
      {"renameFit", "fit-a", eighty + "\xE3\x81\x82", name_rule},
      {"renameFit", "fit-a", eighty, "There is no saved fit with this ID."},
      {"renameFit", "fit-" + std::string(72, 'a'), "Coat", "There is no saved fit with this ID."},
      {"deleteFit", "fit-", "", "Invalid fit identity."},
      {"deleteFit", "fit-b", "", "There is no saved fit with this ID."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.fit_id);
    Value params = Value::object();
    params["fitId"] = c.fit_id;
    if (c.method == "renameFit") params["name"] = c.name;
    EXPECT_EQ(envelope_detail(fixture.command(c.method, params)), c.detail);
  }

  // saveFit: digest, name, runId, busy, sourceId.
  EXPECT_EQ(envelope_detail(fixture.save(std::string(64, 'A'), "   ")), "A reviewed fit changes digest is required.");
  // Both the name and the run id are bad here; the answer about the name shows which is checked
  // first. The next call repairs the name and gets the answer about the run id.
  EXPECT_EQ(envelope_detail(fixture.save(fixture.line_digest(), "   ", "")), name_rule);
  EXPECT_EQ(envelope_detail(fixture.save(fixture.line_digest(), "Coat", "")), "Missing runId.");
  // A line break inside the name is refused under the code fit_invalid.
  const Value store_rule = fixture.save(fixture.line_digest(), "Coat\nfit");
  EXPECT_EQ(store_rule["error"]["code"], "kiv.yox_production.fit_invalid");
  // Keeps the submitted task from finishing, so the line is surely busy when saveFit is called.
  Gate gate;
  fixture.routes.submit(gate, "n3-a", "yox.production.reinspect");
  Value busy_params = Value::object();
  busy_params["runId"] = "n3-a";
  // Left empty on purpose: while the line is busy the answer is busy, and the same parameters give
  // "Missing sourceId." once it is free. That fixes the order of the two checks.
  busy_params["sourceId"] = "";
  busy_params["name"] = "Coat";
  busy_params["changesDigest"] = fixture.line_digest();
  const Value busy = fixture.command("saveFit", busy_params);
  EXPECT_EQ(busy["error"]["code"], "kiv.yox_production.busy");
  EXPECT_EQ(envelope_detail(busy), "This line has work running or waiting.");
  gate.open();
  // Waits until nothing runs or waits any more; without it the next call could still find the line
  // busy.
  ASSERT_TRUE(fixture.routes.lane_reaches(0, 0));
  EXPECT_EQ(envelope_detail(fixture.command("saveFit", busy_params)), "Missing sourceId.");
  // None of the refused saves may have left a fit behind.
  EXPECT_EQ(fixture.routes.query("listFits", Value::object())["value"]["fits"], Value::array());
}

}  // namespace fit_routes_test
