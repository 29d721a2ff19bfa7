// Writing lighting limits: the reviewed apply (a subset changes only its
// files, the digest and the chosen materials are checked again, a failed
// recheck puts every written file back byte for byte and undoes the line)
// and the write-back of recorded limits (every record checked before the
// first write).
#include "orchestrator/yox_production/lighting/lighting_job.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "orchestrator/runtime/runtime_fixture.hpp"
#include "orchestrator/yox_production/lighting/lighting_plan.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/steps/production_steps.hpp"
#include "production_service_fixture.hpp"
#include "support/fake_work_project_host.hpp"
#include "support/material_files.hpp"
#include "support/temp_dir.hpp"

namespace lighting_job_test {

using namespace kiv::orchestrator;
using kiv::json::Value;
using kiv::test::FakeWorkProjectHost;
using kiv::test::MaterialFile;
using production_service_fixture::detail_of;
using production_service_fixture::ServiceFixture;
namespace rt = kiv::orchestrator::testing;

// Each test starts from a finished line, already saved in the store, and three materials on disk.
// Body is the avatar's body and gives the reference 0.05/1; Coat (0/1) and Hat (0.2/0.9) differ
// from it and become the plan's entries.
class LightingJobTest : public rt::RuntimeTest {
 protected:
  LightingJobTest()
      : host(std::make_shared<FakeWorkProjectHost>()),
        steps(std::make_shared<ProductionSteps>(ProductionStepsParts{
            std::make_shared<FakeClock>(production_service_fixture::fixture_time()),
            [this](const ProductionService&, ProductionRun& run, TaskContext&) -> kiv::Result<void, AppErrorV1> {
              // This runner stands in for the recheck of the write-back path. Counting its calls
              // shows which path ran: the reviewed apply leaves the count at zero.
              ++rechecks;
              // Overwriting Coat here happens after the limits were written and before they are
              // verified, which is the moment a reimport could change them.
              if (recheck_rewrites) FakeWorkProjectHost::write_file(root() / "Assets/M/Coat.mat", *recheck_rewrites);
              // A recheck moves the revision on, and with it the digest of any plan made earlier.
              run.revision += 1;
              return kiv::ok;
            },
            {},
            {}})),
        f(ProductionServiceParts{{}, host, {}, steps, {}, {}}) {
    line = f.line("n3-1");
    line.phase = "succeeded";
    line.revision = 3;
    // Taking the fingerprint from the host keeps the line in step with the project, so the drift
    // gate lets the plan through.
    line.project_fingerprint = host->default_fingerprint;
    line.unity_fingerprint = "unity-1";
    FakeWorkProjectHost::make_project(root());
    write("Body", MaterialFile{}.limits("0.05", "1").text());
    write("Coat", MaterialFile{}.limits("0", "1").text());
    // Hat has CRLF line ends so that the byte comparisons notice a rewrite that normalises them.
    write("Hat", MaterialFile{.line_end = "\r\n"}.limits("0.2", "0.9").text());
    line.result = Value::parse(R"({"facts":{"materialUse":[
        {"owner":"avatar","renderer":"Armature/BODY","material":"Assets/M/Body.mat"},
        {"owner":"s2","renderer":"Coat","material":"Assets/M/Coat.mat"},
        {"owner":"s2","renderer":"Hat","material":"Assets/M/Hat.mat"}]}})");
    // ASSERT macros return from the enclosing function and cannot be used in a constructor, so a
    // failed setup aborts. The save matters because the review and the apply find the line in the
    // store by its ID.
    if (!save_production_run(*f.service, line)) std::abort();
  }

  std::filesystem::path root() const { return line.project_root; }
  void write(const std::string& name, const std::string& text) const {
    FakeWorkProjectHost::write_file(root() / "Assets/M" / (name + ".mat"), text);
  }
  std::string material(const std::string& name) const {
    return kiv::test_support::read_text(root() / "Assets/M" / (name + ".mat"));
  }
  // The review reads the stored line and the materials on disk, so call this after both are in
  // their final state; a later change to the line's revision makes the digest stale.
  std::string reviewed_digest() const {
    auto review = build_lighting_limits_review(*f.service, "n3-1");
    if (!review) std::abort();
    return (*review)["planDigest"].get<std::string>();
  }
  // Reads the record from the store, since the apply works by run ID and leaves the fixture's own
  // copy in "line" as it was.
  ProductionRun stored() const { return *read_production_run(*f.service, "n3-1"); }

  // Declaration order is initialisation order: steps and the service f are built from host, and f
  // also from steps, so these three must stay in this sequence.
  std::shared_ptr<FakeWorkProjectHost> host;
  std::shared_ptr<ProductionSteps> steps;
  ServiceFixture f;
  ProductionRun line;
  int rechecks = 0;
  std::optional<std::string> recheck_rewrites;
};

TEST_F(LightingJobTest, ReviewedSubsetChangesOnlyItsFiles) {
  const std::string body = material("Body");
  const std::string coat = material("Coat");
  const std::string hat = material("Hat");
  const std::string digest = reviewed_digest();

  // Coat is an entry of the same plan but is not named, so it must stay as it is.
  auto applied = apply_reviewed_lighting_plan(*f.service, "n3-1", digest, {"Assets/M/Hat.mat"}, task());
  ASSERT_TRUE(applied) << applied.error().code << " " << detail_of(applied.error());

  EXPECT_EQ(material("Body"), body);
  EXPECT_EQ(material("Coat"), coat);
  std::string expected_hat = hat;
  // The replaced length 19 is the 14 characters of the property name, two for the colon and blank,
  // and three for 0.9 or 0.2. The new values are Body's pair.
  expected_hat.replace(expected_hat.find("_LightMaxLimit: 0.9"), 19, "_LightMaxLimit: 1");
  expected_hat.replace(expected_hat.find("_LightMinLimit: 0.2"), 19, "_LightMinLimit: 0.05");
  EXPECT_EQ(material("Hat"), expected_hat);  // only the two values; CRLF kept

  const ProductionRun after = stored();
  EXPECT_EQ(after.phase, "succeeded");
  EXPECT_FALSE(after.confirmed_digest);
  EXPECT_FALSE(after.recovery);
  EXPECT_EQ(after.task_id, task().task_id);
  std::vector<std::string> keys;
  // All steps must have ended, and their order carries the protection: the snapshot comes before
  // the lighting write, and the inspection follows it.
  for (const ProductionStep& step : after.steps) {
    keys.push_back(step.key);
    EXPECT_EQ(step.state, "succeeded") << step.key;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"snapshot", "lighting", "inspect"}));
  // A successful apply leaves one revision, marked as taken before the lighting step. The ASSERT
  // also guards the front() below.
  ASSERT_EQ(after.revisions.size(), 1U);
  EXPECT_EQ(after.revisions.front().before, ProductionStepKind::Lighting);
  EXPECT_EQ(rechecks, 0);  // the apply rechecks with the Unity inspection itself
  const std::vector<std::string> calls = host->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "inspect_work_project"), 1);
}

TEST_F(LightingJobTest, FailedRecheckRestoresEveryWrittenFileByteForByte) {
  struct Case {
    const char* name;
    bool restore_fails;
    std::string recovery;
    std::ptrdiff_t revisions;
  };
  // The second case makes the restore fail as well. Then the recovery text carries the restore's
  // error code and the job's revision stays on the line, while a restore that works takes the
  // revision away again.
  const std::vector<Case> cases = {
      {"restored", false, "restored", 0},
      {"restore failed", true, "restore_failed: kiv.yox_production.snapshot_missing", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The materials are written afresh for each case because a failed apply can leave them
    // changed. Body is not among the chosen materials and needs no reset.
    write("Coat", MaterialFile{}.limits("0", "1").text());
    write("Hat", MaterialFile{.line_end = "\r\n"}.limits("0.2", "0.9").text());
    const std::string coat = material("Coat");
    const std::string hat = material("Hat");
    ProductionRun before = line;
    before.steps.clear();
    before.revisions.clear();
    // Saving the starting line puts the phase back to "succeeded" after a case that left it
    // "failed". It has to come before the digest is taken, as the review reads the stored line.
    ASSERT_TRUE(save_production_run(*f.service, before));
    const std::string digest = reviewed_digest();
    // The queued error hits the inspection, which runs after the files were written, so there is
    // something to put back.
    host->inspections.push_error(FakeWorkProjectHost::error("bridge_failed", "Unity stopped."));
    if (c.restore_fails) {
      host->restores.push_error(FakeWorkProjectHost::error("snapshot_missing", "gone"));
    }

    auto applied =
        apply_reviewed_lighting_plan(*f.service, "n3-1", digest, {"Assets/M/Coat.mat", "Assets/M/Hat.mat"}, task());
    ASSERT_FALSE(applied);
    // The caller gets the inspection's error in both cases; a failed restore shows up in the
    // recovery field and does not replace it.
    EXPECT_EQ(applied.error().code, "kiv.yox_production.bridge_failed");
    if (!c.restore_fails) {
      EXPECT_EQ(material("Coat"), coat);
      EXPECT_EQ(material("Hat"), hat);
    } else {
      // With no restore, the new limits are still on disk, which also proves that the write had
      // happened before the inspection failed.
      EXPECT_NE(material("Coat"), coat);
    }
    const ProductionRun after = stored();
    EXPECT_EQ(after.recovery, c.recovery);
    // (A line read back also lists its protecting snapshot as a legacy
    // revision; only the job's own revision counts here.)
    EXPECT_EQ(std::count_if(after.revisions.begin(), after.revisions.end(),
                            [](const ProductionRevision& r) { return r.before == ProductionStepKind::Lighting; }),
              c.revisions);
    EXPECT_EQ(after.phase, "failed");
    ASSERT_FALSE(after.steps.empty());
    EXPECT_EQ(after.steps.back().key, "inspect");
    EXPECT_EQ(after.steps.back().state, "failed");
    // The failed job leaves the line's earlier outcome alone: prefabs, facts and both fingerprints
    // still describe the state before the apply, even when the restore failed.
    EXPECT_EQ(after.prefabs, before.prefabs);
    EXPECT_EQ(after.result, before.result);
    EXPECT_EQ(after.unity_fingerprint, before.unity_fingerprint);
    EXPECT_EQ(after.project_fingerprint, before.project_fingerprint);
    release_task();
  }
}

TEST_F(LightingJobTest, ApplyRefusesBeforeTouchingAnything) {
  const std::string digest = reviewed_digest();
  ProductionRun reinspected = line;
  // The materials on disk are the same, so the higher revision by itself is enough to make the
  // reviewed digest stale.
  reinspected.revision += 1;  // an inspection since the review

  struct Case {
    const char* name;
    std::string digest;
    std::vector<std::string> materials;
    bool reinspect;
    std::string error;
  };
  // Body is part of the facts but serves as the reference, so it is not an entry and cannot be
  // chosen. A repeated name is refused too, not merged into one.
  const std::vector<Case> cases = {
      {"another digest", std::string(64, '0'), {"Assets/M/Coat.mat"}, false,
       "kiv.yox_production.plan_drift The reviewed lighting plan changed. Review it again."},
      {"an inspection since the review", digest, {"Assets/M/Coat.mat"}, true,
       "kiv.yox_production.plan_drift The reviewed lighting plan changed. Review it again."},
      {"not an entry", digest, {"Assets/M/Body.mat"}, false,
       "kiv.yox_production.materials_invalid Assets/M/Body.mat is not a reviewed lighting entry."},
      {"named twice", digest, {"Assets/M/Coat.mat", "Assets/M/Coat.mat"}, false,
       "kiv.yox_production.materials_invalid Name each material once."},
  };
  const std::string coat = material("Coat");
  for (const Case& c : cases) {
    ASSERT_TRUE(save_production_run(*f.service, c.reinspect ? reinspected : line));
    // Read after the save above, so the comparison below covers the whole record: a refusal must
    // not add a step, change the phase or move the revision.
    const std::string stored_text = kiv::test_support::read_text(f.run_file("n3-1"));
    auto applied = apply_reviewed_lighting_plan(*f.service, "n3-1", c.digest, c.materials, task());
    ASSERT_FALSE(applied) << c.name;
    EXPECT_EQ(applied.error().code + " " + detail_of(applied.error()), c.error) << c.name;
    EXPECT_EQ(kiv::test_support::read_text(f.run_file("n3-1")), stored_text) << c.name;
    EXPECT_EQ(material("Coat"), coat) << c.name;
    release_task();
  }
}

TEST_F(LightingJobTest, RecordedLimitsAreAllCheckedBeforeTheFirstWrite) {
  // Bare lacks the minimum line and Twice has it two times; in either case it would be unclear
  // which line to rewrite.
  write("Bare", MaterialFile{.min = std::nullopt}.text());
  write("Twice", MaterialFile{.duplicate_min = true}.text());
  // This record is valid and comes first in every call. If each record were checked just before
  // its own write, Coat would already be changed when the second one is refused.
  const MaterialLighting coat{"Assets/M/Coat.mat", "0.1", "0.8"};
  struct Case {
    const char* name;
    MaterialLighting second;
    std::string error;
  };
  // The first value would close its own line and add a property to the material, so the text must
  // be a plain number. A path that climbs out of Assets is refused with the same message.
  const std::vector<Case> cases = {
      {"a value that adds a line", {"Assets/M/Hat.mat", "0.1", "1\n    - _Other: 5"},
       "kiv.yox_production.material_invalid A recorded lighting value is malformed: Assets/M/Hat.mat"},
      {"not a number", {"Assets/M/Hat.mat", "bright", "1"},
       "kiv.yox_production.material_invalid A recorded lighting value is malformed: Assets/M/Hat.mat"},
      {"a path out of the project", {"Assets/../../x.mat", "0.1", "1"},
       "kiv.yox_production.material_invalid A recorded lighting value is malformed: Assets/../../x.mat"},
      {"missing material", {"Assets/M/Gone.mat", "0.1", "1"}, "kiv.yox_production.material_unreadable"},
      {"no minimum line", {"Assets/M/Bare.mat", "0.1", "1"},
       "kiv.yox_production.material_invalid Assets/M/Bare.mat must carry exactly one _LightMinLimit and one "
       "_LightMaxLimit line."},
      {"the minimum line twice", {"Assets/M/Twice.mat", "0.1", "1"},
       "kiv.yox_production.material_invalid Assets/M/Twice.mat must carry exactly one _LightMinLimit and one "
       "_LightMaxLimit line."},
  };
  const std::string coat_text = material("Coat");
  for (const Case& c : cases) {
    // The write-back runs inside a step that the caller has already opened, so each case starts
    // with one running step.
    line.steps = {{"lighting", "Write back the recorded lighting values", "running", "", "t", std::nullopt}};
    auto applied = steps->apply_recorded_lighting_limits(*f.service, line, {coat, c.second}, task());
    ASSERT_FALSE(applied) << c.name;
    const std::string got = applied.error().code + " " + detail_of(applied.error());
    // The comparison is by prefix because the unreadable case lists just its error code here; its
    // detail text is left open.
    EXPECT_TRUE(got.starts_with(c.error)) << c.name << ": " << got;
    EXPECT_EQ(material("Coat"), coat_text) << c.name;
    EXPECT_EQ(rechecks, 0) << c.name;
    release_task();
  }
}

TEST_F(LightingJobTest, RecordedLimitsAreWrittenRecheckedAndVerified) {
  line.steps = {{"lighting", "Write back the recorded lighting values", "running", "", "t", std::nullopt}};
  // Hat holds 0.2 and 0.9 on disk. The recorded 0.90 is the same number in other digits and must
  // not cause a write.
  const std::vector<MaterialLighting> recorded = {{"Assets/M/Coat.mat", "0.1", "0.8"},
                                                  {"Assets/M/Hat.mat", "0.2", "0.90"}};
  const std::string hat = material("Hat");
  auto applied = steps->apply_recorded_lighting_limits(*f.service, line, recorded, task());
  ASSERT_TRUE(applied) << applied.error().code << " " << detail_of(applied.error());
  EXPECT_EQ(material("Coat"), MaterialFile{}.limits("0.1", "0.8").text());
  EXPECT_EQ(material("Hat"), hat);  // numerically equal already: not rewritten
  // One recheck covers all records together, not one for each material.
  EXPECT_EQ(rechecks, 1);
  EXPECT_EQ(line.steps.size(), 1U);  // inside the caller's step

  // Unity's reimport left other values behind: the check after the recheck
  // refuses.
  recheck_rewrites = MaterialFile{}.limits("0", "1").text();
  // Coat already holds 0.1/0.8 from the first call, yet the recheck still runs. It puts 0/1 back,
  // and the verification that follows reads the file again and finds the difference.
  auto unverified = steps->apply_recorded_lighting_limits(*f.service, line, recorded, task());
  ASSERT_FALSE(unverified);
  EXPECT_EQ(detail_of(unverified.error()), "Assets/M/Coat.mat does not hold the reviewed lighting limits.");
}

}  // namespace lighting_job_test
