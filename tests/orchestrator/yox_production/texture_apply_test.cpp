// The apply of a reviewed texture plan: the refusals before the job (which
// leave the stored line as it was), the job's inputs and the line it leaves,
// the restore bookkeeping after a failed job, and the snapshot pruning at
// the end.
#include "orchestrator/yox_production/texture_memory/texture_apply.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/texture_memory/texture_plan.hpp"
#include "production_run_fixtures.hpp"
#include "production_service_fixture.hpp"
#include "support/fake_production_neighbours.hpp"
#include "support/fake_work_project_host.hpp"
#include "support/temp_dir.hpp"
#include "texture_report_fixtures.hpp"

namespace texture_apply_test {

namespace fs = std::filesystem;
using namespace kiv::orchestrator;
using kiv::json::Value;
using kiv::test::FakeProductionStepRunners;
using kiv::test::FakeWorkProjectHost;
using production_service_fixture::detail_of;
using texture_report_fixtures::facts_of;
using texture_report_fixtures::report;
using texture_report_fixtures::texture;
using Names = std::vector<std::string>;

// Drives apply_reviewed_texture_plan against a stored line and a project directory on disk, with
// fakes for the project host and the step runners. ApplyFixture stores a finished line, review()
// yields the digest and the planned paths, script_job() decides what the import does, and apply()
// hands digest and paths to the code under test. The review has to come first, because its digest
// is checked against the line as stored when the plan is applied. Outcomes are read back from the
// store and the snapshot directory, so the checks see what was persisted.
constexpr const char* kRun = "n3-tex";

std::string code_and_detail(const AppErrorV1& error) { return error.code + " " + detail_of(error); }

// What a texture import job does to the line and its work project before it
// fails or succeeds: a protecting snapshot, a recorded revision, changed
// import settings and a new inspection.
struct JobScript {
  bool protect = true;
  bool record_revision = true;
  std::optional<AppErrorV1> failure;
};

struct ApplyFixture {
  ApplyFixture()
      : host(std::make_shared<FakeWorkProjectHost>()),
        steps(std::make_shared<FakeProductionStepRunners>()),
        fixture(ProductionServiceParts{{}, host, {}, steps, {}, {}}) {
    ProductionRun line = fixture.line(kRun);
    // Task, error and recovery start filled, so a later check can tell a cleared or replaced field
    // from one that was never set.
    line.phase = "succeeded";
    line.revision = 7;
    line.task_id = "task-old";
    line.error = "an earlier failure";
    line.recovery = "restored";
    line.sources = {{"s1", SourceRole::Avatar, "Mika", "Mika", "0f3a", {"Assets/Mika/Mika.prefab"}}};
    line.prefabs = production_run_fixtures::full_line().prefabs;
    line.project_fingerprint = host->default_fingerprint;
    line.unity_fingerprint = "unity:before";
    // This id ties the line to one of the two snapshot directories made below; no field set here
    // names snap-stale, which makes it the one to prune.
    line.snapshot_id = "snap-kept";
    line.revisions = {production_run_fixtures::revision("rev-old")};
    const auto pc = report(TexturePlatform::Pc, {texture("Assets/a.png", 4096, "RGBA32"),
                                                 texture("Assets/b.png", 2048, "RGBA32")});
    line.result = {{"facts", {{"textureMemory", facts_of(pc, report(TexturePlatform::Android, {}))}}}};
    FakeWorkProjectHost::make_project(line.project_root);
    for (const char* id : {"snap-kept", "snap-stale"}) {
      fs::create_directories(fs::path(line.project_root) / ".kiv" / "snapshots" / id);
    }
    store(line);
  }

  void store(const ProductionRun& line) const {
    // A failed setup step aborts, since gtest's ASSERT macros only return from void functions and
    // could not stop the value-returning helpers or the constructor's caller.
    if (!save_production_run(*fixture.service, line)) std::abort();
  }
  ProductionRun stored() const { return *read_production_run(*fixture.service, kRun); }
  // The raw file text shows any rewrite of the stored line, even in a field that no test compares.
  std::string stored_text() const { return kiv::test_support::read_text(fixture.run_file(kRun)); }
  fs::path project() const { return fixture.line(kRun).project_root; }

  // The review the creator saw: its digest and the paths it proposed.
  std::pair<std::string, Names> review() const {
    // Platform and target must stay the same as in apply(), or the digest would belong to another
    // plan.
    auto answer = build_texture_memory_review(*fixture.service, kRun, TexturePlatform::Pc, TextureRank::Excellent);
    if (!answer) std::abort();
    Names paths;
    for (const auto& entry : (*answer)["plan"]["entries"]) paths.push_back(entry["proposed"]["path"].get<std::string>());
    return {(*answer)["planDigest"].get<std::string>(), paths};
  }

  void script_job(JobScript script) {
    // The lambda keeps a raw pointer to this fixture and its own copy of the script, so the
    // fixture must not be moved or copied once a job is set.
    steps->texture_import = [this, script](ProductionRun& line, ProtectedStepIds& ids) -> kiv::Result<void, AppErrorV1> {
      // The job leaves this step "running" on every path, so the "succeeded" or "failed" that the
      // tests find on it was set after the job returned.
      line.steps.push_back({"texture_memory", "Apply reviewed texture import settings", "running", "",
                            fixture.service->now_text(), std::nullopt});
      // Filling snapshot_id is how the job reports that there is something to restore; without it
      // the line ends with no recovery text.
      if (script.protect) ids.snapshot_id = *host->protect_work_project(line);
      if (script.record_revision) {
        ids.revision_id = "rev-job";
        // Revisions are kept newest first, so the job's one goes in front of rev-old, and the
        // counter goes from 7 to 8.
        line.revisions.insert(line.revisions.begin(), production_run_fixtures::revision("rev-job"));
        line.revision += 1;
      }
      // This file is the trace on disk: after a restore it must be gone, otherwise it stays.
      FakeWorkProjectHost::write_file(fs::path(line.project_root) / "Assets" / "a.png.meta", "maxTextureSize: 2048\n");
      // Each value overwritten from here on differs from what the constructor stored, so a line
      // that was not put back cannot pass for one that was.
      line.prefabs.clear();
      line.result = Value{{"facts", Value::object()}};
      line.project_fingerprint = "kiv-project-tree-v2:after";
      line.unity_fingerprint = "unity:after";
      // The failure is returned only after every change, so the caller has a fully altered line to
      // undo; the phase is still the old one here.
      if (script.failure) return kiv::Err(*script.failure);
      line.phase = "succeeded";
      return kiv::ok;
    };
  }

  kiv::Result<void, AppErrorV1> apply(const std::string& digest, const Names& paths) {
    TaskContext task{"task-7", nullptr};
    return apply_reviewed_texture_plan(*fixture.service, kRun, TexturePlatform::Pc, TextureRank::Excellent, digest,
                                       paths, task);
  }

  Names snapshots_left() const {
    Names names;
    for (const auto& entry : fs::directory_iterator(project() / ".kiv" / "snapshots")) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted before they are compared
    // with a list.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are initialised in the order declared, and the service fixture takes copies of host
  // and steps, so both must stay above it.
  std::shared_ptr<FakeWorkProjectHost> host;
  std::shared_ptr<FakeProductionStepRunners> steps;
  production_service_fixture::ServiceFixture fixture;
};

TEST(TextureApply, ASucceededJobClosesTheTaskAndPrunesSnapshots) {
  ApplyFixture f;
  const auto [digest, paths] = f.review();
  ASSERT_EQ(paths, (Names{"Assets/a.png", "Assets/b.png"}));
  f.script_job({});

  // The reverse of the plan's order, so that a selection rebuilt in plan order would fail the
  // checks on selected.
  const Names chosen = {"Assets/b.png", "Assets/a.png"};
  auto applied = f.apply(digest, chosen);
  ASSERT_TRUE(applied) << code_and_detail(applied.error());

  const auto call = f.steps->last_texture_import();
  ASSERT_TRUE(call);
  ASSERT_EQ(call->selected.size(), 2u);
  EXPECT_EQ(call->selected[0].proposed.path, "Assets/b.png");  // in the order chosen
  EXPECT_EQ(call->selected[1].proposed.path, "Assets/a.png");
  EXPECT_EQ(call->platform, TexturePlatform::Pc);
  EXPECT_EQ(call->target, TextureRank::Excellent);
  EXPECT_EQ(call->plan_entries.size(), 2u);

  // Read again from the store: the job changed a line in memory, and only a saved result counts.
  const ProductionRun line = f.stored();
  EXPECT_EQ(line.task_id, "task-7");
  EXPECT_EQ(line.phase, "succeeded");
  EXPECT_FALSE(line.error);
  EXPECT_FALSE(line.recovery);
  EXPECT_EQ(line.steps.back().state, "succeeded");
  EXPECT_EQ(line.revisions.front().id, "rev-job");
  EXPECT_EQ(line.project_fingerprint, "kiv-project-tree-v2:after");
  // Only the line's restore point survives: the stale one and the job's own
  // protecting snapshot are pruned.
  EXPECT_EQ(f.snapshots_left(), (Names{"snap-kept"}));
}

// Each case gets its own fixture and a job that would succeed if reached, so a refusal can only
// come from the checks ahead of it. The error text tells which check refused.
TEST(TextureApply, RefusalsBeforeTheJobLeaveTheLineAsItWas) {
  struct Case {
    const char* name;
    bool stale_digest;        // review, then a new line revision
    bool wrong_digest;
    Names paths;              // "a" and "b" stand for the two planned paths
    int drift_on_call;        // 0: never; n: the n-th fingerprint comparison finds a change
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"another digest", false, true, {"a"}, 0,
       "kiv.yox_production.plan_drift Review the changed texture plan again."},
      {"line revised after the review", true, false, {"a"}, 0,
       "kiv.yox_production.plan_drift Review the changed texture plan again."},
      {"a path twice", false, false, {"a", "a"}, 0,
       "kiv.yox_production.textures_invalid Name each reviewed texture once."},
      {"a path not planned", false, false, {"a", "Assets/x.png"}, 0,
       "kiv.yox_production.textures_invalid Choose reviewed texture entries."},
      {"no path", false, false, {}, 0, "kiv.yox_production.textures_invalid Choose at least one reviewed texture."},
      {"project changed before the plan", false, false, {"a"}, 1,
       "kiv.yox_production.project_drift Reinspect changed work before planning textures."},
      {"project changed after the plan", false, false, {"a"}, 2,
       "kiv.yox_production.project_drift The project changed. Reinspect it before assembly."},
  };
  for (const Case& c : cases) {
    ApplyFixture f;
    auto [digest, planned] = f.review();
    if (c.stale_digest) {
      ProductionRun line = f.stored();
      // The revision goes from 7 to 8 after the digest was taken, and that alone makes the digest
      // stale.
      line.revision += 1;
      f.store(line);
    }
    if (c.wrong_digest) digest = std::string(64, '0');
    Names paths;
    for (const auto& p : c.paths) paths.push_back(p == "a" ? planned[0] : p == "b" ? planned[1] : p);
    // Installed after review(), so the count covers only the comparisons made by apply().
    int comparisons = 0;
    f.steps->fingerprint_check = [&](const ProductionRun& line) -> kiv::Result<FingerprintComparison, AppErrorV1> {
      ++comparisons;
      // The first value is true for a match. With drift_on_call 2, call 1 gives 1 != 2, a match,
      // and call 2 gives 2 != 2, a change. With 0 every call matches, as the count starts at 1.
      return FingerprintComparison{comparisons != c.drift_on_call, line.project_fingerprint};
    };
    f.script_job({});
    // Taken after the stale case has stored its own change, which must not count as a write by
    // apply().
    const std::string before = f.stored_text();

    auto applied = f.apply(digest, paths);
    ASSERT_FALSE(applied) << c.name;
    EXPECT_EQ(code_and_detail(applied.error()), c.expected) << c.name;
    EXPECT_EQ(f.stored_text(), before) << c.name;
    EXPECT_FALSE(f.steps->last_texture_import()) << c.name;
    // Even the stale snapshot is still there: a refusal does not reach the pruning.
    EXPECT_EQ(f.snapshots_left(), (Names{"snap-kept", "snap-stale"})) << c.name;
  }

  ApplyFixture f;
  TaskContext task{"task-7", nullptr};
  // An unknown run is refused with its own code, although the digest comes from a valid review of
  // another line.
  auto missing = apply_reviewed_texture_plan(*f.fixture.service, "n3-none", TexturePlatform::Pc,
                                             TextureRank::Excellent, f.review().first, {"Assets/a.png"}, task);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "kiv.yox_production.run_not_found");
}

// The caller gets the job's own error in all three cases, also when the restore fails as well; the
// restore's outcome shows only in the line's recovery text.
TEST(TextureApply, AFailedJobIsUndoneAsFarAsTheRestoreAllows) {
  const AppErrorV1 kept_failure = new_yox_production_error(
      "texture_verification_failed", "Unity did not retain the reviewed texture settings.");
  struct Case {
    const char* name;
    JobScript job;
    bool restore_fails;
    std::optional<std::string> recovery;
    bool line_put_back;   // prefabs, result, fingerprints and revision as before the job
    bool revision_kept;   // the job's revision still on the line
    bool project_restored;
  };
  // After a restore the line goes back together with the project. If the restore fails, both keep
  // the job's changes and its revision, so the line still describes what is on disk. Without a
  // protecting snapshot nothing is restored, yet the revision the job recorded is dropped.
  const std::vector<Case> cases = {
      {"restored", {true, true, kept_failure}, false, "restored", true, false, true},
      {"restore failed", {true, true, kept_failure}, true, "restore_failed: kiv.yox_production.restore_failed",
       false, true, false},
      {"failed before protecting", {false, true, kept_failure}, false, std::nullopt, false, false, false},
  };
  for (const Case& c : cases) {
    ApplyFixture f;
    const ProductionRun before = f.stored();
    const auto [digest, paths] = f.review();
    f.script_job(c.job);
    // Queues one error for the next restore. Its code reaches the recovery text, its detail
    // "locked" does not.
    if (c.restore_fails) f.host->restores.push_error(FakeWorkProjectHost::error("restore_failed", "locked"));

    // One of the two planned paths, so a partial selection runs through the failure path.
    auto applied = f.apply(digest, {paths[0]});
    ASSERT_FALSE(applied) << c.name;
    EXPECT_EQ(code_and_detail(applied.error()), code_and_detail(kept_failure)) << c.name;

    const ProductionRun line = f.stored();
    EXPECT_EQ(line.recovery, c.recovery) << c.name;
    EXPECT_EQ(line.phase, "failed") << c.name;
    EXPECT_EQ(line.task_id, "task-7") << c.name;
    // The stored text joins code and detail in its own form, unlike code_and_detail, which puts a
    // space between them.
    EXPECT_EQ(line.error, "kiv.yox_production.texture_verification_failed \u2014 detail: Unity did not retain the "
                          "reviewed texture settings.")
        << c.name;
    EXPECT_EQ(line.steps.back().state, "failed") << c.name;
    // True only if all five values match, so an expected false says that at least one differs, not
    // which.
    const bool put_back = line.prefabs == before.prefabs && line.result == before.result &&
                          line.project_fingerprint == before.project_fingerprint &&
                          line.unity_fingerprint == before.unity_fingerprint && line.revision == before.revision;
    EXPECT_EQ(put_back, c.line_put_back) << c.name;
    const bool revision_kept = std::any_of(line.revisions.begin(), line.revisions.end(),
                                           [](const ProductionRevision& r) { return r.id == "rev-job"; });
    EXPECT_EQ(revision_kept, c.revision_kept) << c.name;
    EXPECT_EQ(line.revisions.back().id, "rev-old") << c.name;
    EXPECT_EQ(fs::exists(f.project() / "Assets" / "a.png.meta"), !c.project_restored) << c.name;
    // Pruning runs after a failed job too, and leaves only the line's restore point whether or not
    // the restore worked.
    EXPECT_EQ(f.snapshots_left(), (Names{"snap-kept"})) << c.name;
  }
}

}  // namespace texture_apply_test
