/*
 * Checks how a download batch reaches its final state: through its adoption task, through
 * transfers that all ended, or through cancellation. Most tests drive the batch by service calls
 * and then read its status and its stored task. Some play the adoption task themselves by writing
 * its events straight into the task store, which fixes their order. Reopening the service over the
 * same store stands for a restart, after which a running batch counts as interrupted and follows
 * other rules.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "acquisition/library_download/batch_methods.hpp"
#include "batch_methods_fixture.hpp"
#include "common/codec_io.hpp"
#include "orchestrator/sqlite_task_store/cancellation.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"

namespace batch_completion_test {

namespace dl = kiv::acquisition::library_download;
namespace orch = kiv::orchestrator;
using batch_methods_fixture::BatchMethodsTest;
using batch_methods_fixture::Kind;
using dl::FilePhase;
using kiv::json::Value;
using orch::TaskState;

// The part before "c1" matters: ids that do not have this form are not treated as batches by the
// cancel call.
constexpr const char* kBatch = "library-download-c1";

std::string code_of(const kiv::Result<Value, std::string>& answer) { return answer ? "ok" : answer.error(); }

// Adds helpers that write an adoption task's life into the store by hand: its start, its reports
// on files and its end. No real adoption runs behind them, so a test decides what the batch gets
// to see and when.
class BatchCompletionTest : public BatchMethodsTest {
 protected:
  // A running batch of 11 and 12 whose files were downloaded and handed to
  // the adoption task `adoption` (written straight into the task store).
  void batch_with_adoption(const std::string& adoption) {
    ASSERT_TRUE(call("library.beginDownload", begin_params(kBatch, {11, 12})));
    auto checkpoint = dl::load_download_checkpoint(*service, kBatch);
    ASSERT_TRUE(checkpoint);
    for (auto& file : checkpoint->files) file.phase = FilePhase::Downloaded;
    // This id is the link by which the batch finds its adoption task, so it is saved in the
    // checkpoint along with the phases.
    checkpoint->adoption_task_id = adoption;
    ASSERT_TRUE(dl::save_download_checkpoint(*service, *checkpoint, sink));
    ASSERT_TRUE(orch::create_stored_task(*tasks, {adoption, kBatch, "t"}));
    // A stored task starts out queued and is taken through Preparing to Running one step at a
    // time, as a real one would be.
    update(adoption, orch::TaskUpdate{orch::TaskUpdate::StateChange{Value(), TaskState::Preparing}});
    update(adoption, orch::TaskUpdate{orch::TaskUpdate::StateChange{Value(), TaskState::Running}});
  }

  // Reads the task anew before each write, because an update names the revision it builds on and
  // that changes with every event. A failed ASSERT here leaves this helper but not the test that
  // called it.
  void update(const std::string& task_id, const orch::TaskUpdate& update) {
    auto task = orch::read_stored_task(*tasks, task_id);
    ASSERT_TRUE(task && *task);
    auto updated = orch::update_stored_task_state(*tasks, task_id, (*task)->revision, "t", update);
    ASSERT_TRUE(updated) << updated.error().to_string();
  }

  void report(const std::string& adoption, std::int64_t id, FilePhase phase,
              std::optional<std::string> error = std::nullopt) {
    dl::File file{id, id == 11 ? "a.zip" : "b.zip", phase};
    file.error_code = std::move(error);
    // The batch recognises a report by the "libraryFile" member, whose value is the whole file
    // record and not just the phase.
    update(adoption, orch::TaskUpdate{orch::TaskUpdate::Progress{Value{{"libraryFile", kiv::json::to_value(file)}}}});
  }

  void end(const std::string& adoption, TaskState state) {
    update(adoption, orch::TaskUpdate{orch::TaskUpdate::Complete{std::nullopt, Value::object(), state}});
  }
};

TEST_F(BatchCompletionTest, CompletionRules) {
  struct Report {
    std::int64_t id;
    FilePhase phase;
    std::optional<std::string> error;
  };
  struct Case {
    const char* name;
    std::vector<Report> reports;
    TaskState adoption_end;
    std::string batch_state;
    std::vector<std::string> phases;
  };
  // The files decide the batch state, not the adoption's own verdict. In the third case the
  // adoption ends as Succeeded, but file 12 was last seen inspecting, so it becomes unconfirmed
  // and the batch gets warnings. With no file stored the batch fails. A cancelled adoption cancels
  // the files that had not finished.
  const std::vector<Case> cases = {
      {"all stored", {{11, FilePhase::Stored, {}}, {12, FilePhase::Stored, {}}}, TaskState::Succeeded, "succeeded",
       {"stored", "stored"}},
      {"stored with a warning",
       {{11, FilePhase::Stored, {}}, {12, FilePhase::Stored, "kiv.library.staging_cleanup_failed"}},
       TaskState::SucceededWithWarnings, "succeeded_with_warnings", {"stored", "stored"}},
      {"one unreported", {{11, FilePhase::Stored, {}}, {12, FilePhase::Inspecting, {}}}, TaskState::Succeeded,
       "succeeded_with_warnings", {"stored", "unconfirmed"}},
      {"none stored", {{11, FilePhase::Failed, "kiv.library.source_changed"}}, TaskState::Succeeded, "failed",
       {"failed", "unconfirmed"}},
      {"adoption cancelled", {{11, FilePhase::Inspecting, {}}}, TaskState::Cancelled, "cancelled",
       {"cancelled", "cancelled"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string adoption = "adopt-" + std::to_string(++n);
    // The cases share one store, so each needs its own ids. They also ask for the same two items
    // again, which works because the batch before has completed by then.
    const std::string batch = std::string(kBatch) + "-" + std::to_string(n);
    ASSERT_TRUE(call("library.beginDownload", begin_params(batch, {11, 12})));
    auto checkpoint = dl::load_download_checkpoint(*service, batch);
    for (auto& file : checkpoint->files) file.phase = FilePhase::Downloaded;
    checkpoint->adoption_task_id = adoption;
    ASSERT_TRUE(dl::save_download_checkpoint(*service, *checkpoint, sink));
    ASSERT_TRUE(orch::create_stored_task(*tasks, {adoption, batch, "t"}));
    update(adoption, orch::TaskUpdate{orch::TaskUpdate::StateChange{Value(), TaskState::Preparing}});
    update(adoption, orch::TaskUpdate{orch::TaskUpdate::StateChange{Value(), TaskState::Running}});
    for (const auto& r : c.reports) report(adoption, r.id, r.phase, r.error);

    // Reports alone are folded in; the batch waits for the adoption's end.
    ASSERT_TRUE(dl::advance_download_batch_on_event(*service, batch, sink));
    // True for the last three cases, where a file has no report or none that is final.
    if (c.reports.size() < 2 || c.phases[1] == "unconfirmed") {
      EXPECT_EQ(status(batch)["state"], "running");
    }
    end(adoption, c.adoption_end);
    // The end was written directly into the store, so nothing has told the batch yet; this second
    // call is what completes it.
    ASSERT_TRUE(dl::advance_download_batch_on_event(*service, batch, sink));
    const Value done = status(batch);
    EXPECT_EQ(done["state"], c.batch_state);
    for (std::size_t i = 0; i < c.phases.size(); ++i) EXPECT_EQ(done["files"][i]["phase"], c.phases[i]) << i;
    if (c.phases[1] == "unconfirmed") {
      EXPECT_EQ(done["files"][1]["errorCode"], "kiv.library.inspection_unconfirmed");
      EXPECT_EQ(done["recoveryDisposition"], "inspect_required");
    }
    if (c.batch_state == "cancelled") {
      EXPECT_EQ(done["files"][1]["errorCode"], nullptr);
    }
    auto stored = orch::read_stored_task(*tasks, batch);
    // The result holds the revision of the very write that stores it, so it has to be built with
    // the number the task will have afterwards.
    EXPECT_EQ((*stored)->result->at("revision"), (*stored)->revision);
    EXPECT_EQ((*stored)->result->at("state"), c.batch_state);
    // A stored error goes with "failed" alone; a cancelled batch or one with warnings has none.
    EXPECT_EQ((*stored)->error.has_value(), c.batch_state == "failed");
  }
}

// With no downloaded file there is nothing to adopt, so the answer to the last observation already
// shows the batch ended.
TEST_F(BatchCompletionTest, AllTransfersEndedWithoutAdoption) {
  ASSERT_TRUE(call("library.beginDownload", begin_params(kBatch, {11, 12})));
  ASSERT_TRUE(call("library.observeDownload", observe_params(kBatch, 11, "cancelled")));
  auto done = call("library.observeDownload", observe_params(kBatch, 12, "cancelled"));
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["state"], "cancelled");
  auto stored = orch::read_stored_task(*tasks, kBatch);
  EXPECT_FALSE((*stored)->error);
}

TEST_F(BatchCompletionTest, CancellingARunningBatch) {
  ASSERT_TRUE(call("library.beginDownload", begin_params(kBatch, {11, 12})));
  history("dl-1", 11, {Kind::Started});
  ASSERT_TRUE(call("library.observeDownload", observe_params(kBatch, 11, "started", "dl-1")));
  // Cancelling takes two steps: the request is recorded on the task, then the batch call acts on
  // it. While a transfer is still running, that call changes no file and sends no event.
  ASSERT_TRUE(orch::request_stored_task_cancellation(*tasks, "cancel-1", "{}", kBatch, std::nullopt, "t"));
  const auto before = sunk.size();
  ASSERT_TRUE(dl::cancel_library_download_batch(*service, kBatch, sink));
  EXPECT_EQ(sunk.size(), before);
  Value running = status(kBatch);
  EXPECT_EQ(running["state"], "running");
  EXPECT_EQ(running["cancellationRequested"], true);
  EXPECT_EQ(running["files"][0]["phase"], "downloading");
  // A transfer that finishes after the request counts as cancelled.
  history("dl-1", 11, {Kind::Completed});
  ASSERT_TRUE(call("library.observeDownload", observe_params(kBatch, 11, "settled", "dl-1")));
  auto done = call("library.observeDownload", observe_params(kBatch, 12, "cancelled"));
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["state"], "cancelled");
  EXPECT_EQ((*done)["files"][0]["phase"], "cancelled");
  // Since the late file counts as cancelled, nothing is handed over and no adoption task is
  // created.
  EXPECT_EQ(adoption_task_of(kBatch), "");

  // Task ids of other kinds are not batches.
  EXPECT_TRUE(dl::cancel_library_download_batch(*service, "library-download", sink));
  EXPECT_TRUE(dl::cancel_library_download_batch(*service, "task-1", sink));
}

TEST_F(BatchCompletionTest, CancellingStopsTheAdoptionTask) {
  ASSERT_TRUE(call("library.beginDownload", begin_params(kBatch, {11})));
  // A helper thread holds `copy_writes` (as a delivery elsewhere would), so
  // the adoption task cannot deliver until the batch has been cancelled.
  history("dl-1", 11, {Kind::Started, Kind::Completed});
  // `held` tells the test that the lock is taken, and `release` lets the helper thread give it up.
  // The settled observation must wait for the first, or the adoption could deliver before the
  // cancellation.
  std::promise<void> held, release;
  std::thread holder([&] {
    auto hold = service->lock_copy_writes();
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  // From here to the join the checks are EXPECT and not ASSERT: returning early would destroy a
  // thread that is still joinable, which ends the whole process.
  EXPECT_TRUE(call("library.observeDownload", observe_params(kBatch, 11, "settled", "dl-1")));
  const std::string adoption = adoption_task_of(kBatch);
  EXPECT_FALSE(adoption.empty());
  EXPECT_TRUE(orch::request_stored_task_cancellation(*tasks, "cancel-1", "{}", kBatch, std::nullopt, "t"));
  EXPECT_TRUE(dl::cancel_library_download_batch(*service, kBatch, sink));
  auto snapshot = orch::read_task_snapshot(*runtime, adoption);
  // The request was made for the batch; the batch call has to pass it on to the adoption task.
  EXPECT_TRUE(snapshot && snapshot->cancellation_requested);
  // The batch completes only through its adoption task: still running while
  // the task waits for the lock, or already cancelled when the task saw the
  // request before it reached the lock (the thread decides which).
  const Value meanwhile = status(kBatch)["state"];
  EXPECT_TRUE(meanwhile == "running" || meanwhile == "cancelled") << meanwhile.dump();
  // Must come before the join and the wait below, since the helper thread would otherwise hold the
  // lock for good.
  release.set_value();
  holder.join();
  follow_until_completed(adoption_task_of(kBatch));
  const Value done = status(kBatch);
  EXPECT_EQ(done["state"], "cancelled");
  EXPECT_EQ(done["files"][0]["phase"], "cancelled");
}

TEST_F(BatchCompletionTest, BatchesLeftByAnEarlierRun) {
  ASSERT_TRUE(call("library.beginDownload", begin_params(kBatch, {11, 12})));
  history("dl-1", 11, {Kind::Started, Kind::Completed});
  ASSERT_TRUE(call("library.observeDownload", observe_params(kBatch, 11, "settled", "dl-1")));
  // Builds the service again over the same task store. The batch was still running there, so it is
  // listed as interrupted and takes no further observations.
  open_service();  // the process starts again
  EXPECT_EQ(service->interrupted_batches, std::set<std::string>{kBatch});
  EXPECT_EQ(code_of(call("library.observeDownload", observe_params(kBatch, 12, "cancelled"))), "inspect_required");
  const Value shown = status(kBatch);
  EXPECT_EQ(shown["recoveryDisposition"], "inspect_required");
  EXPECT_EQ(shown["revision"], 4);  // the status never advances it
  ASSERT_TRUE(dl::advance_download_batch_on_event(*service, kBatch, sink));
  // Advancing an interrupted batch succeeds but writes nothing, so the revision stays at 4.
  EXPECT_EQ(status(kBatch)["revision"], 4);

  // Cancelling completes it at once: downloaded and queued files cancelled.
  EXPECT_TRUE(dl::cancel_library_download_batch(*service, kBatch, sink));  // not asked yet: nothing
  EXPECT_EQ(status(kBatch)["state"], "running");
  ASSERT_TRUE(orch::request_stored_task_cancellation(*tasks, "cancel-1", "{}", kBatch, std::nullopt, "t"));
  ASSERT_TRUE(dl::cancel_library_download_batch(*service, kBatch, sink));
  const Value done = status(kBatch);
  EXPECT_EQ(done["state"], "cancelled");
  // No adoption had begun, so nothing can have reached the library and the downloaded file is
  // plainly cancelled.
  EXPECT_EQ(done["files"][0]["phase"], "cancelled");
  EXPECT_EQ(done["files"][1]["phase"], "cancelled");
  EXPECT_EQ(done["recoveryDisposition"], "inspect_required");
  auto stored = orch::read_stored_task(*tasks, kBatch);
  // Ended by cancellation after a restart, the task keeps neither result nor error, unlike a batch
  // completed through its adoption task.
  EXPECT_FALSE((*stored)->result);
  EXPECT_FALSE((*stored)->error);
}

// Here an adoption task had already been given the files and may have stored some of them before
// the restart. Cancelling therefore marks them unconfirmed, although the batch itself ends as
// cancelled.
TEST_F(BatchCompletionTest, InterruptedBatchWithAdoptionLeavesFilesUnconfirmed) {
  batch_with_adoption("adopt-x");
  open_service();
  ASSERT_TRUE(orch::request_stored_task_cancellation(*tasks, "cancel-1", "{}", kBatch, std::nullopt, "t"));
  ASSERT_TRUE(dl::cancel_library_download_batch(*service, kBatch, sink));
  const Value done = status(kBatch);
  EXPECT_EQ(done["state"], "cancelled");
  EXPECT_EQ(done["files"][0]["phase"], "unconfirmed");
  EXPECT_EQ(done["files"][0]["errorCode"], "kiv.library.inspection_unconfirmed");
}

TEST_F(BatchCompletionTest, BeginCutOffBeforeItsCheckpoint) {
  // The task exists, queued, without any checkpoint.
  ASSERT_TRUE(orch::create_stored_task(*tasks, {kBatch, kBatch, "t"}));
  EXPECT_EQ(code_of(call("library.downloadStatus", Value{{"schemaVersion", "0.1"}, {"batchId", kBatch}})),
            "batch_not_found");
  // Another begin does not see it as holding files.
  ASSERT_TRUE(call("library.beginDownload", begin_params("library-download-other", {12})));
  // A begin with the id of the queued task takes that task up instead of failing because it
  // exists.
  auto resumed = call("library.beginDownload", begin_params(kBatch, {11}));
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ((*resumed)["state"], "running");
  EXPECT_EQ((*resumed)["revision"], 3);

  // Cancelling such a task ends it.
  const std::string cut = "library-download-cut";
  ASSERT_TRUE(orch::create_stored_task(*tasks, {cut, cut, "t"}));
  ASSERT_TRUE(orch::request_stored_task_cancellation(*tasks, "cancel-1", "{}", cut, std::nullopt, "t"));
  // Without a checkpoint there are no files to settle, so the task itself is ended directly.
  ASSERT_TRUE(dl::cancel_library_download_batch(*service, cut, sink));
  auto stored = orch::read_stored_task(*tasks, cut);
  EXPECT_EQ((*stored)->state, TaskState::Cancelled);
}

}  // namespace batch_completion_test
