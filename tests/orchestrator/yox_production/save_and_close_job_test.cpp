// The save-and-close job: its gates, the live restore point bracketed by two
// fingerprints, and the undo after a failed save.
#include "orchestrator/yox_production/jobs/save_and_close_job.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "common/codec_io.hpp"
#include "orchestrator/runtime/runtime_fixture.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "production_service_fixture.hpp"
#include "support/fake_production_neighbours.hpp"
#include "support/fake_work_project_host.hpp"
#include "support/temp_dir.hpp"

namespace save_and_close_job_test {

using kiv::json::Value;
using kiv::orchestrator::AppErrorV1;
using kiv::orchestrator::EditorCloseResult;
using kiv::orchestrator::ProductionRun;
using production_service_fixture::detail_of;
using production_service_fixture::ServiceFixture;
namespace rt = kiv::orchestrator::testing;

// The one `saved` flag fills both scenesSaved and assetsSaved, and editorClosed starts false, so a
// step that models a completed close has to set `editor_closed` itself.
EditorCloseResult close_result(std::string outcome, bool saved, std::string reason) {
  return {"0.1", "n3-1", "c-1", std::move(outcome), saved, saved, false, std::move(reason), ""};
}

// Each test starts from a "ready" line whose fingerprint equals the host's default and whose
// project Unity holds. The constructor prepares that line in memory but does not store it, so a
// test calls `store()` before a job that has to read the run. The job then works on the stored
// copy, `line` stays as the test left it, and results are read back through `stored()` or
// `document()`.
class SaveAndCloseJobTest : public rt::RuntimeTest {
 protected:
  SaveAndCloseJobTest() {
    line = f.line("n3-1");
    line.phase = "ready";
    line.project_fingerprint = host->default_fingerprint;
    kiv::test::FakeWorkProjectHost::make_project(line.project_root);
    host->held_projects.insert(line.project_root);
  }

  // The host's call log grows over the whole test, so a loop has to compare two readings instead
  // of expecting an absolute count.
  std::size_t restore_count() {
    const auto calls = host->calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "restore_work_project_snapshot"));
  }
  // The store keeps a legacy entry for a restore point without a revision;
  // only the job's own revisions are counted.
  static std::size_t editor_save_revisions(const ProductionRun& run) {
    return static_cast<std::size_t>(std::count_if(run.revisions.begin(), run.revisions.end(), [](const auto& r) {
      return r.before == kiv::orchestrator::ProductionStepKind::EditorSave;
    }));
  }
  // Returns the raw file text, not the parsed run, so that a comparison also notices a change the
  // parser would hide, such as formatting.
  std::string document() { return kiv::test_support::read_text(f.run_file("n3-1")); }
  // A failed ASSERT in here returns from this helper alone; the calling test records the failure
  // and carries on.
  void store(const ProductionRun& run) { ASSERT_TRUE(kiv::orchestrator::save_production_run(*f.service, run)); }
  ProductionRun stored() { return kiv::orchestrator::read_production_run(*f.service, "n3-1").value(); }
  kiv::Result<Value, AppErrorV1> run_job(bool confirmed = true) {
    return kiv::orchestrator::save_and_close_unity_with_restore_point(*f.service, "n3-1", confirmed, task());
  }

  // The fakes are shared with the service inside `f`, so calls, queued answers and step handlers
  // set by a test reach the same objects the job uses. Both must stay declared above `f`, because
  // members are initialized in declaration order and `f` copies these pointers.
  std::shared_ptr<kiv::test::FakeWorkProjectHost> host = std::make_shared<kiv::test::FakeWorkProjectHost>();
  std::shared_ptr<kiv::test::FakeProductionStepRunners> steps = std::make_shared<kiv::test::FakeProductionStepRunners>();
  ServiceFixture f{kiv::orchestrator::ProductionServiceParts{{}, host, {}, steps, {}, {}}};
  ProductionRun line;
};

TEST_F(SaveAndCloseJobTest, GatesRefuseBeforeRecordingAnything) {
  auto unconfirmed = run_job(false);  // before the line is read: there is none yet
  ASSERT_FALSE(unconfirmed);
  EXPECT_EQ(unconfirmed.error().code, "kiv.yox_production.confirmation_required");
  EXPECT_EQ(detail_of(unconfirmed.error()), "Confirm saving the open scenes and assets and closing Unity.");

  // Not held: answered at once, the document stays byte for byte.
  host->held_projects.clear();
  store(line);
  const std::string before = document();
  // With no holder there is nothing to save or close, so the job succeeds with "already_closed"
  // and skips the save step.
  auto closed = run_job();
  ASSERT_TRUE(closed);
  EXPECT_EQ(kiv::json::write_compact(*closed),
            R"({"schemaVersion":"0.1","runId":"n3-1","outcome":"already_closed","editorClosed":true})");
  EXPECT_EQ(document(), before);
  // The log covers the unconfirmed attempt too. One entry in total means that attempt never
  // reached the host, and that this one asked who holds the project and then took neither a
  // fingerprint nor a snapshot.
  EXPECT_EQ(host->calls(), std::vector<std::string>{"is_project_held_by_unity"});

  // An interrupted restore still needs its restore point; "ready" does not.
  host->held_projects.insert(line.project_root);
  ProductionRun interrupted = line;
  interrupted.phase = "restoring";
  interrupted.snapshot_id = "snap-old";
  store(interrupted);
  const std::string interrupted_document = document();
  auto refused = run_job();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "kiv.yox_production.inspect_required");
  EXPECT_EQ(document(), interrupted_document);

  // The old snapshot id stays in place and the phase alone changes, which shows that the refusal
  // above came from "restoring" and not from having a restore point.
  interrupted.phase = "ready";
  store(interrupted);
  // Plays a successful editor close. The step itself puts the phase back to `kept`, the value the
  // job hands it.
  steps->save_and_close_step = [](const std::string& kept, ProductionRun& run) -> kiv::Result<void, AppErrorV1> {
    run.editor_close = close_result("saved", true, "");
    run.editor_close->editor_closed = true;
    run.phase = kept;
    return {};
  };
  EXPECT_TRUE(run_job());
}

TEST_F(SaveAndCloseJobTest, CleanCloseKeepsTheLiveRestorePoint) {
  // Set beforehand so that the empty digest checked at the end proves the job cleared an earlier
  // confirmation.
  line.confirmed_digest = "abc";
  store(line);
  std::string kept_seen;
  // The expectations inside the step look at the run in mid-job: by now it is already "assembling"
  // and carries the task id, while the earlier phase travels separately as `kept`.
  steps->save_and_close_step = [&](const std::string& kept, ProductionRun& run) -> kiv::Result<void, AppErrorV1> {
    kept_seen = kept;
    EXPECT_EQ(run.phase, "assembling");
    EXPECT_EQ(run.task_id, task().task_id);
    run.editor_close = close_result("saved", true, "");
    run.editor_close->editor_closed = true;
    run.phase = kept;
    return {};
  };
  auto done = run_job();
  ASSERT_TRUE(done) << done.error().code;
  EXPECT_EQ(kept_seen, "ready");
  EXPECT_EQ(kiv::json::write_compact(*done),
            R"({"schemaVersion":"0.1","runId":"n3-1","closeId":"c-1","outcome":"saved","scenesSaved":true,)"
            R"("assetsSaved":true,"editorClosed":true,"reason":"","detail":""})");
  const ProductionRun after = stored();
  EXPECT_EQ(after.snapshot_id, "snap-1");
  EXPECT_FALSE(after.confirmed_digest);
  EXPECT_FALSE(after.recovery);
  // This has to be an ASSERT, because the next check indexes `revisions[0]` and an empty list must
  // end the test first.
  ASSERT_EQ(editor_save_revisions(after), 1u);
  EXPECT_TRUE(after.revisions[0].edited_in_unity);
}

// How a failed save is undone, by what the editor reported.
TEST_F(SaveAndCloseJobTest, FailedSavesAreUndoneByWhatTheEditorReported) {
  struct Case {
    const char* name;
    // Empty when the editor left no report, in which case the job cannot know whether anything was
    // written.
    std::optional<EditorCloseResult> receipt;
    bool restore_refused;
    bool expect_restore;
    std::optional<std::string> recovery;
    std::size_t revisions;
  };
  // A reported failure with nothing saved needs no undo and leaves no revision. A reported save
  // calls for a restore; when that is refused, the revision stays and `recovery` holds
  // "restore_failed: " plus the error code. With no receipt the job assumes files may have
  // changed, restores, and drops the revision after success.
  const Case cases[] = {
      {"refused before saving", close_result("failed", false, "untitled_scene"), false, false, std::nullopt, 0},
      {"saved but still held", close_result("saved", true, "timeout"), true, true,
       "restore_failed: kiv.yox_production.project_open", 1},
      {"no receipt after release", std::nullopt, false, true, "restored", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Host and stored run carry over between cases, so each round marks the project as held again
    // and overwrites the failed run with the untouched `line`.
    host->held_projects.insert(line.project_root);
    store(line);
    const std::size_t restores_before = restore_count();
    if (c.restore_refused) {
      // Queues a refusal for one restore; the next case, which queues none, expects its restore to
      // succeed.
      host->restores.push_error(kiv::orchestrator::new_yox_production_error(
          "project_open", "Close this project's Unity Editor, then reinspect before production."));
    }
    steps->save_and_close_step = [&](const std::string&, ProductionRun& run) -> kiv::Result<void, AppErrorV1> {
      run.editor_close = c.receipt;
      if (!c.receipt) {
        return kiv::Err(kiv::orchestrator::new_yox_production_error("project_unreadable", "gone"));
      }
      // The receipt's reason picks the error: "timeout" becomes editor_close_timeout, and
      // "untitled_scene" becomes editor_save_failed.
      return kiv::Err(kiv::orchestrator::new_yox_production_error(
          c.receipt->reason == "timeout" ? "editor_close_timeout" : "editor_save_failed", "x"));
    };
    auto failed = run_job();
    ASSERT_FALSE(failed);
    EXPECT_EQ(restore_count() - restores_before, c.expect_restore ? 1u : 0u);
    const ProductionRun after = stored();
    EXPECT_EQ(after.recovery, c.recovery);
    EXPECT_EQ(editor_save_revisions(after), c.revisions);
    EXPECT_EQ(after.phase, "failed");
    if (c.restore_refused) {
      // The kept revision and "restore_failed" block another save.
      auto again = run_job();
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().code, "kiv.yox_production.inspect_required");
    }
  }
}

TEST_F(SaveAndCloseJobTest, FilesChangedDuringTheSnapshotRefuseWithoutRecording) {
  store(line);
  // These answer the fingerprint reads on either side of the snapshot. As "a" and "b" differ, the
  // restore point might mix two states of the project, so the job refuses it.
  host->fingerprints.push("kiv-project-tree-v2:a");
  host->fingerprints.push("kiv-project-tree-v2:b");
  const std::string before = document();
  auto drift = run_job();
  ASSERT_FALSE(drift);
  EXPECT_EQ(drift.error().code, "kiv.yox_production.project_drift");
  EXPECT_EQ(document(), before);
  // The editor must not be asked to save once drift is found, because there would be no reliable
  // restore point to return to.
  EXPECT_TRUE(steps->calls().empty());
}

}  // namespace save_and_close_job_test
