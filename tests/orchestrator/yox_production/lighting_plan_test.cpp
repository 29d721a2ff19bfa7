// The lighting plan of a finished line: its gates, the review's key order,
// the digest that moves with the line, and the choice of reviewed entries
// (order, duplicates, unknown materials, malformed proposed values).
#include "orchestrator/yox_production/lighting/lighting_plan.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "production_service_fixture.hpp"
#include "support/fake_production_neighbours.hpp"
#include "support/fake_work_project_host.hpp"
#include "support/material_files.hpp"

namespace lighting_plan_test {

using namespace kiv::orchestrator;
using kiv::json::Value;
using production_service_fixture::detail_of;
using production_service_fixture::ServiceFixture;

using kiv::test::liltoon_material_text;

// Body is the avatar's body and sets the reference 0.05/1. The service runs on fake steps, and the
// line goes straight to the analysis, so a test can alter a copy of it without saving.
struct LightingFixture {
  LightingFixture()
      : steps(std::make_shared<kiv::test::FakeProductionStepRunners>()),
        f(ProductionServiceParts{{}, std::make_shared<kiv::test::FakeWorkProjectHost>(), {}, steps, {}, {}}) {
    line = f.line("n3-1");
    // The analysis accepts a finished line; the Gates test shows the refusal for another phase.
    line.phase = "succeeded";
    line.revision = 3;
    const std::filesystem::path root = line.project_root;
    kiv::test::FakeWorkProjectHost::make_project(root);
    kiv::test::FakeWorkProjectHost::write_file(root / "Assets/M/Body.mat", liltoon_material_text("0.05", "1"));
    kiv::test::FakeWorkProjectHost::write_file(root / "Assets/M/Coat.mat", liltoon_material_text("0", "1"));
    kiv::test::FakeWorkProjectHost::write_file(root / "Assets/M/Hat.mat", liltoon_material_text("0.2", "0.9"));
    kiv::test::FakeWorkProjectHost::write_file(root / "Assets/M/Skirt.mat", liltoon_material_text("0.050", "1.0"));
    line.result = Value::parse(R"({"facts":{"materialUse":[
        {"owner":"avatar","renderer":"Armature/BODY","material":"Assets/M/Body.mat"},
        {"owner":"s2","renderer":"Coat","material":"Assets/M/Coat.mat"},
        {"owner":"s2","renderer":"Hat","material":"Assets/M/Hat.mat"},
        {"owner":"s2","renderer":"Skirt","material":"Assets/M/Skirt.mat"}]}})");
  }

  // Declared before f because f is built from it. The pointer is shared with the service, so a
  // test can replace a check on it after construction and the service sees the change.
  std::shared_ptr<kiv::test::FakeProductionStepRunners> steps;
  ServiceFixture f;
  ProductionRun line;
};

TEST(LightingPlan, ReviewOrderAndDigest) {
  LightingFixture x;
  auto plan = analyze_line_lighting(*x.f.service, x.line);
  ASSERT_TRUE(plan) << plan.error().code;
  const Value review = lighting_plan_review_json("n3-1", *plan);
  std::vector<std::string> keys;
  // The review has a fixed key order that is not alphabetical, so the JSON value has to keep keys
  // as they were inserted.
  for (const auto& [key, value] : review.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "runId", "planDigest", "reference", "referenceReason",
                                            "entries", "skipped"}));
  EXPECT_EQ(review["reference"], Value::parse(R"({"min":"0.05","max":"1"})"));
  // Without a reason the key is still present and holds null; it is not left out.
  EXPECT_TRUE(review["referenceReason"].is_null());
  // "0.050"/"1.0" equals the reference numerically: only Coat and Hat change.
  ASSERT_EQ(plan->analysis.entries.size(), 2U);
  EXPECT_EQ(plan->analysis.entries[0].material, "Assets/M/Coat.mat");
  EXPECT_EQ(plan->analysis.entries[1].material, "Assets/M/Hat.mat");
  EXPECT_EQ(plan->plan_digest.size(), 64U);

  // Files and facts stay the same here, so the different digest comes from the revision alone.
  // That is how a plan reviewed before a new inspection stops matching.
  ProductionRun bumped = x.line;
  bumped.revision += 1;
  auto moved = analyze_line_lighting(*x.f.service, bumped);
  ASSERT_TRUE(moved);
  EXPECT_NE(moved->plan_digest, plan->plan_digest);
}

TEST(LightingPlan, Gates) {
  LightingFixture x;
  ProductionRun running = x.line;
  // The phase is the single difference from the fixture's line. This part runs before the
  // fingerprint check is replaced below, so drift plays no part in the refusal.
  running.phase = "assembling";
  auto not_ready = analyze_line_lighting(*x.f.service, running);
  ASSERT_FALSE(not_ready);
  EXPECT_EQ(detail_of(not_ready.error()), "Assemble the Avatar before aligning material lighting.");

  // The comparison now reports a mismatch with a new fingerprint, so a finished line is refused
  // because the project changed since it was recorded.
  x.steps->fingerprint_check = [](const ProductionRun&) {
    return kiv::Result<FingerprintComparison, AppErrorV1>(FingerprintComparison{false, "kiv-project-tree-v2:new"});
  };
  auto drifted = analyze_line_lighting(*x.f.service, x.line);
  ASSERT_FALSE(drifted);
  EXPECT_EQ(drifted.error().code, "kiv.yox_production.project_drift");
}

TEST(LightingPlan, ChoosingReviewedEntries) {
  // The plan is put together by hand: choosing entries works on the plan and the names given to
  // it, with no project on disk.
  LightingPlan plan;
  plan.analysis.entries = {{"Assets/M/Coat.mat", "s2", {"0", "1"}, {"0.05", "1"}},
                           {"Assets/M/Hat.mat", "s2", {"0.2", "0.9"}, {"0.05", "1"}}};
  LightingPlan tampered = plan;
  // A line break in the proposed value would add a property line to the material file, so the
  // value is checked again at the choice and not just when the plan is made.
  tampered.analysis.entries[1].proposed.max = "1\n    - _Other: 5";

  struct Case {
    const char* name;
    const LightingPlan* plan;
    std::vector<std::string> materials;
    std::string error;  // code and detail; empty: success
    std::vector<std::string> chosen;
  };
  // The result follows the order of the request, not that of the plan: Hat before Coat comes back
  // as Hat before Coat. A path that is both unknown and repeated is reported as unknown, and an
  // empty choice is an error, not a request for everything.
  const std::vector<Case> cases = {
      {"given order kept", &plan, {"Assets/M/Hat.mat", "Assets/M/Coat.mat"}, "",
       {"Assets/M/Hat.mat", "Assets/M/Coat.mat"}},
      {"a subset", &plan, {"Assets/M/Coat.mat"}, "", {"Assets/M/Coat.mat"}},
      {"named twice before unknown", &plan, {"Assets/X.mat", "Assets/X.mat"},
       "kiv.yox_production.materials_invalid Assets/X.mat is not a reviewed lighting entry.", {}},
      {"duplicate", &plan, {"Assets/M/Coat.mat", "Assets/M/Coat.mat"},
       "kiv.yox_production.materials_invalid Name each material once.", {}},
      {"empty", &plan, {}, "kiv.yox_production.materials_invalid Choose at least one reviewed material.", {}},
      {"malformed proposed value", &tampered, {"Assets/M/Hat.mat"},
       "kiv.yox_production.material_invalid A recorded lighting value is malformed: Assets/M/Hat.mat", {}},
  };
  for (const Case& c : cases) {
    auto chosen = choose_reviewed_lighting_entries(*c.plan, c.materials);
    // Success turns into an empty text, so one comparison checks both the outcome and the exact
    // error.
    EXPECT_EQ(chosen ? std::string() : chosen.error().code + " " + detail_of(chosen.error()), c.error) << c.name;
    std::vector<std::string> names;
    if (chosen) {
      for (const LightingEntry& entry : *chosen) names.push_back(entry.material);
    }
    // After a refusal the names stay empty, which matches the empty list of the error cases.
    EXPECT_EQ(names, c.chosen) << c.name;
  }
}

}  // namespace lighting_plan_test
