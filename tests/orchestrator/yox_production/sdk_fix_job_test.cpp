// The SDK fix job: the fixable items of the last check, the gates that
// record nothing, and the undo after a failed fix.
#include "orchestrator/yox_production/jobs/sdk_fix_job.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "orchestrator/yox_production/production_error.hpp"
#include "production_job_fixture.hpp"

namespace sdk_fix_job_test {

using namespace kiv::orchestrator;
using kiv::json::Value;
using kiv::test::FakeWorkProjectHost;
using production_job_fixture::prepared_line;
using production_service_fixture::detail_of;
using Names = std::vector<std::string>;

constexpr const char* kRun = "n3-sdk";

// The argument is pasted in as raw JSON, so it must itself be valid JSON: `[]` puts an empty array
// at facts.sdkReview.issues.
Value issues_of(const std::string& issues) {
  return Value::parse(R"({"facts":{"sdkReview":{"issues":)" + issues + "}}}");
}

// numbered(3) gives "Fix 0", "Fix 1" and "Fix 2". The stored issues and the requested items both
// come from here, so their texts match exactly.
Names numbered(int count) {
  Names items;
  for (int i = 0; i < count; ++i) items.push_back("Fix " + std::to_string(i));
  return items;
}

// Each test starts from a stored line in phase succeeded, with one old revision and a known set of
// issues. A test that runs the fix itself calls script_fix before fix.
class SdkFixJobTest : public production_job_fixture::ProductionJobTest {
 protected:
  SdkFixJobTest() {
    ProductionRun line = prepared_line(f.line(kRun));
    line.phase = "succeeded";
    line.project_fingerprint = host->default_fingerprint;
    line.revisions = {production_run_fixtures::revision("rev-old")};
    Value issues = Value::array();
    // Seventeen fixable issues are one more than a request may hold, so asking for all of them is
    // refused for the count and not for an unknown text.
    for (const std::string& text : numbered(17)) issues.push_back(Value{{"canFix", true}, {"text", text}});
    // This issue and the next have a text but no boolean true in canFix, so asking for them by
    // name must be refused.
    issues.push_back(Value{{"canFix", false}, {"text", "Not fixable"}});
    issues.push_back(Value{{"canFix", "true"}, {"text", "Text flag"}});
    line.result = Value{{"facts", {{"sdkReview", {{"issues", issues}}}}}};
    FakeWorkProjectHost::make_project(line.project_root);
    store(line);
  }

  // Replaces the fix step with one that protects the project, adds a revision and then fails or
  // succeeds. The failure comes last, so there is a snapshot and a new revision to undo.
  void script_fix(std::optional<AppErrorV1> failure) {
    steps->sdk_fix = [this, failure](ProductionRun& line, ProtectedStepIds& ids) -> kiv::Result<void, AppErrorV1> {
      line.steps.push_back({"snapshot", "Protect the work project", "running", "", service().now_text(), std::nullopt});
      ids.snapshot_id = *host->protect_work_project(line);
      line.snapshot_id = ids.snapshot_id;
      ids.revision_id = "rev-sdk";
      line.revisions.insert(line.revisions.begin(), production_run_fixtures::revision("rev-sdk"));
      // The phase is left alone on this path, so the "failed" found in the stored line afterwards
      // is not set by the script.
      if (failure) return kiv::Err(*failure);
      line.phase = "succeeded";
      return kiv::ok;
    };
  }

  kiv::Result<void, AppErrorV1> fix(const Names& items) { return run_sdk_fix_job(service(), kRun, items, task()); }
};

TEST(SdkFixItems, OnlyIssuesTheSdkCanFix) {
  ProductionRun line;
  // A and E pass. B has its flag as text, C is false, one text is a number, one is absent, and "D"
  // is not an object.
  line.result = issues_of(R"([{"canFix":true,"text":"A"},{"canFix":"true","text":"B"},{"canFix":false,"text":"C"},)"
                          R"({"canFix":true,"text":7},{"canFix":true},"D",{"canFix":true,"text":"E"}])");
  EXPECT_EQ(fixable_sdk_items(line), (Names{"A", "E"}));
  for (const char* text : {R"({"facts":{"sdkReview":{"issues":{}}}})", R"({"facts":{"sdkReview":{}}})",
                           R"({"facts":[]})", "null"}) {
    line.result = Value::parse(text);
    EXPECT_TRUE(fixable_sdk_items(line).empty()) << text;
  }
}

TEST_F(SdkFixJobTest, GatesRecordNothing) {
  struct Case {
    const char* name;
    Names items;
  };
  // Each request breaks a rule: at most sixteen items, at least one, no repeats, and a
  // case-sensitive match with a fixable text. All six get the same code and detail.
  const std::vector<Case> unavailable = {{"seventeen items", numbered(17)}, {"none", {}},
                                         {"duplicate", {"Fix 1", "Fix 1"}}, {"canFix false", {"Not fixable"}},
                                         {"canFix text", {"Text flag"}},   {"case differs", {"fix 1"}}};
  const std::string before = stored_text(kRun);
  for (const Case& c : unavailable) {
    SCOPED_TRACE(c.name);
    auto refused = fix(c.items);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "kiv.yox_production.sdk_fix_unavailable");
    EXPECT_EQ(detail_of(refused.error()),
              "Choose items the SDK's last check offers a fix for. Check the work project again if it changed.");
    EXPECT_EQ(stored_text(kRun), before);
  }

  // The check itself succeeds and reports a mismatch, so the refusal is drift and not a failed
  // check. The replacement stays in place for the rest of the test.
  steps->fingerprint_check = [](const ProductionRun&) -> kiv::Result<FingerprintComparison, AppErrorV1> {
    return FingerprintComparison{false, "kiv-project-tree-v2:other"};
  };
  EXPECT_EQ(fix({"Fix 1"}).error().code, "kiv.yox_production.project_drift");
  EXPECT_EQ(stored_text(kRun), before);

  ProductionRun failed = stored(kRun);
  failed.phase = "failed";
  failed.result = Value::object();  // the phase is refused before the choices are looked at
  store(failed);
  // The fingerprint still mismatches here, so inspect_required also shows that the phase is
  // checked before drift.
  auto refused = fix({"Fix 1"});
  EXPECT_EQ(refused.error().code, "kiv.yox_production.inspect_required");
  EXPECT_EQ(detail_of(refused.error()), "Check the work project again before fixing it with the SDK.");
}

TEST_F(SdkFixJobTest, SixteenItemsAreFixed) {
  script_fix(std::nullopt);
  ASSERT_TRUE(fix(numbered(16)));
  EXPECT_EQ(steps->sdk_fix_items(), numbered(16));
  const ProductionRun line = stored(kRun);
  EXPECT_EQ(line.phase, "succeeded");
  EXPECT_EQ(line.task_id, task().task_id);
  EXPECT_FALSE(line.recovery);
  EXPECT_EQ(line.revisions.front().id, "rev-sdk");
}

TEST_F(SdkFixJobTest, FailedFixIsUndone) {
  script_fix(FakeWorkProjectHost::error("bridge_failed", "Unity stopped."));
  auto failed = fix({"Fix 3"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "kiv.yox_production.bridge_failed");
  ProductionRun line = stored(kRun);
  EXPECT_EQ(line.phase, "failed");
  EXPECT_EQ(line.recovery, "restored");
  EXPECT_EQ(line.revisions.size(), 1U);
  EXPECT_EQ(line.revisions.front().id, "rev-old");

  // A failed line would be refused with inspect_required, so the phase is reset before the second
  // attempt.
  line.phase = "ready";
  store(line);
  script_fix(FakeWorkProjectHost::error("bridge_failed", "Unity stopped."));
  // The queued error makes the restore fail too, after the fix has already failed.
  host->restores.push_error(FakeWorkProjectHost::error("snapshot_failed", "The snapshot is gone."));
  ASSERT_FALSE(fix({"Fix 3"}));
  line = stored(kRun);
  // The recovery text carries the code of the restore error, not that of the fix. The revision
  // added by the fix stays first because nothing was put back.
  EXPECT_EQ(line.recovery, "restore_failed: kiv.yox_production.snapshot_failed");
  EXPECT_EQ(line.revisions.front().id, "rev-sdk");
}

}  // namespace sdk_fix_job_test
