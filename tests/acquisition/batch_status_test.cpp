/*
 * Checks how download batches live as tasks in a task store: which batch references are accepted,
 * how a checkpoint is saved and read back, what status is built from it, and which batches matter
 * to a removal or to opening the service. The fixture's service works on the same store that
 * `events` holds, so a task created through `events` is found by the library's routines. A task
 * has to exist before a checkpoint can be saved for it. Events handed to the sink collect in
 * `sunk`, where tests count them.
 */
#include "acquisition/library_download/batch_status.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "acquisition_cases.hpp"
#include "orchestrator/sqlite_task_store/idempotency.hpp"

namespace batch_status_test {

namespace dl = kiv::acquisition::library_download;
namespace orch = kiv::orchestrator;
using kiv::json::Value;
using orch::TaskState;
using orch::TaskUpdate;

// An empty file list is replaced by one default file, so callers can rely on `files[0]` existing.
dl::Checkpoint checkpoint(const std::string& id, std::vector<dl::File> files = {}) {
  if (files.empty()) files.push_back(dl::File{11, "a.zip"});
  return dl::Checkpoint{"0.1", "library.download", id, "booth:7", std::move(files), std::nullopt};
}

class BatchStatusTest : public ::testing::Test {
 protected:
  BatchStatusTest() {
    // The deleter does nothing because `events` keeps ownership of the store; a default deleter
    // would destroy it a second time.
    service.task_store = std::shared_ptr<orch::TaskStore>(&events.store(), [](orch::TaskStore*) {});
  }

  // A batch as planning leaves it: created, then preparing and running, each
  // change carrying the checkpoint.
  void begin(const dl::Checkpoint& c) {
    // Creation goes straight to the store and adds nothing to `sunk`; the two updates below add
    // one event each.
    events.create(c.batch_id);
    for (auto to : {TaskState::Preparing, TaskState::Running}) {
      TaskUpdate update{TaskUpdate::StateChange{dl::serialize_download_checkpoint(c), to}};
      // A failed ASSERT leaves only this helper, so the calling test would still run on.
      ASSERT_TRUE(dl::update_download_batch_task(service, c.batch_id, update, sink));
    }
  }

  // Completion passes no checkpoint; the one saved last stays readable afterwards, which
  // SavesUntilCompletion checks.
  void complete(const std::string& id, TaskState state = TaskState::Succeeded) {
    TaskUpdate done{TaskUpdate::Complete{std::nullopt, Value::object(), state}};
    ASSERT_TRUE(dl::update_download_batch_task(service, id, done, sink));
  }

  // The status is built from the checkpoint passed in, so a test can change a phase or error code
  // without saving it first. On failure the empty result matches no expected value, and the error
  // is never dereferenced.
  std::string disposition(const dl::Checkpoint& c) {
    auto status = dl::build_download_batch_status(service, c);
    EXPECT_TRUE(status);
    return status ? (*status)["recoveryDisposition"].get<std::string>() : "";
  }

  // Declared before `service` so that it is destroyed after it: the service's pointer does not
  // keep the store alive.
  acquisition_cases::EventStore events;
  dl::LibraryDownloadService service;
  std::vector<orch::TaskEvent> sunk;
  dl::EventSink sink = [this](const orch::TaskEvent& e) { sunk.push_back(e); };
};

TEST(BatchStatusOrder, FirstNonRunningItem) {
  std::vector<Value> statuses = {Value{{"state", "running"}, {"productId", "booth:1"}},
                                 Value{{"state", "completed"}, {"productId", "booth:2"}},
                                 Value{{"productId", "booth:3"}}, Value{{"state", 7}, {"productId", "booth:4"}},
                                 Value{{"state", "failed"}, {"productId", "booth:5"}}};
  // The search moves this iterator past each item it returns, so repeated calls resume where the
  // last one stopped. Of the five items only "booth:1" is skipped: a missing state, or one that is
  // a number, counts as not running.
  auto next = statuses.begin();
  // A candidate comes back unchanged and nothing is consumed.
  EXPECT_EQ(dl::find_first_non_running_item(Value{{"state", "running"}}, next, statuses.end()),
            Value({{"state", "running"}}));
  EXPECT_EQ(next, statuses.begin());
  std::vector<std::string> products;
  while (auto status = dl::find_first_non_running_item(std::nullopt, next, statuses.end())) {
    products.push_back((*status)["productId"]);
  }
  EXPECT_EQ(products, (std::vector<std::string>{"booth:2", "booth:3", "booth:4", "booth:5"}));
  EXPECT_EQ(next, statuses.end());
}

TEST(BatchRef, Validation) {
  struct Case {
    std::string schema;
    std::string id;
    bool valid;
  };
  // The part after the prefix may hold 1 to 100 characters. The prefix has 17, so an id of 117
  // characters passes and one of 118 fails. Letters of both cases, digits and the marks . : _ -
  // are accepted there, but a space is not, and the prefix itself is case-sensitive.
  const Case cases[] = {
      {"0.1", "library-download-a", true},
      {"0.1", "library-download-A.b:c_d-9", true},
      {"0.1", "library-download-" + std::string(100, 'x'), true},
      {"0.1", "library-download-" + std::string(101, 'x'), false},
      {"0.1", "library-download-", false},
      {"0.1", "library-download", false},
      {"0.1", "library-download- a", false},
      {"0.1", "Library-download-a", false},
      {"0.2", "library-download-a", false},
      {"", "library-download-a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(static_cast<bool>(dl::validate_download_batch_ref(c.schema, c.id)), c.valid);
  }
}

TEST_F(BatchStatusTest, NewBatchStatus) {
  const auto c = checkpoint("library-download-new");
  begin(c);
  EXPECT_EQ(sunk.size(), 2u);
  auto loaded = dl::load_download_checkpoint(service, c.batch_id);
  ASSERT_TRUE(loaded) << loaded.error();
  auto status = dl::build_download_batch_status(service, *loaded);
  ASSERT_TRUE(status);
  // Comparing the dumped text also fixes the order of the keys and that unset values appear as
  // null. Revision 3 is the created task at 1 plus the two state changes.
  EXPECT_EQ(status->dump(),
            R"({"schemaVersion":"0.1","batchId":"library-download-new","taskId":"library-download-new",)"
            R"("productId":"booth:7","revision":3,"state":"running","cancellationRequested":false,)"
            R"("recoveryDisposition":"none","files":[{"downloadableId":11,"fileName":"a.zip","phase":"queued",)"
            R"("downloadId":null,"errorCode":null,"entryId":null,"copyId":null,"artifactSha256":null,)"
            R"("replaced":false}]})");
}

TEST_F(BatchStatusTest, RecoveryDisposition) {
  auto c = checkpoint("library-download-d");
  begin(c);
  c.files[0].phase = dl::FilePhase::Unconfirmed;
  EXPECT_EQ(disposition(c), "inspect_required");
  // Leaving the unconfirmed phase removes the first reason to inspect, so the next result rests on
  // the error code alone.
  c.files[0].phase = dl::FilePhase::Stored;
  c.files[0].error_code = "kiv.library.staging_cleanup_failed";
  EXPECT_EQ(disposition(c), "inspect_required");
  // An error code alone does not ask for inspection; this one leaves the disposition at "none".
  c.files[0].error_code = "kiv.library.copy_check_failed";
  EXPECT_EQ(disposition(c), "none");
  // The checkpoint is the same as in the check before, so membership in this set is enough to ask
  // for inspection.
  service.interrupted_batches.insert(c.batch_id);
  EXPECT_EQ(disposition(c), "inspect_required");
}

TEST_F(BatchStatusTest, SavesUntilCompletion) {
  auto c = checkpoint("library-download-s");
  begin(c);
  c.files[0].phase = dl::FilePhase::Downloading;
  ASSERT_TRUE(dl::save_download_checkpoint(service, c, sink));
  EXPECT_EQ(sunk.back().kind, orch::TaskEventKind::Progress);
  EXPECT_EQ(dl::load_download_checkpoint(service, c.batch_id).value(), c);
  complete(c.batch_id);
  // Counted after completion, so that any event of the completion itself is not taken for one from
  // the refused save.
  const auto events_before = sunk.size();
  c.files[0].phase = dl::FilePhase::Downloaded;
  EXPECT_EQ(dl::save_download_checkpoint(service, c, sink).error(), "store_failed");
  EXPECT_EQ(sunk.size(), events_before);
  // The refused save left the stored checkpoint as it was: still Downloading, not Downloaded.
  EXPECT_EQ(dl::load_download_checkpoint(service, c.batch_id).value().files[0].phase, dl::FilePhase::Downloading);
  EXPECT_EQ(dl::save_download_checkpoint(service, checkpoint("library-download-none"), sink).error(),
            "batch_not_found");
}

TEST_F(BatchStatusTest, StatusListAndRemovalCheck) {
  begin(checkpoint("library-download-live"));
  auto finished = checkpoint("library-download-done");
  finished.product_id = "booth:8";
  finished.files[0].copy_id = "cpy-old";
  begin(finished);
  complete(finished.batch_id);
  // A begin cut off after the task was made: no checkpoint at all.
  events.create("library-download-cut");
  events.create("task-other");

  auto tasks = orch::list_stored_tasks(events.store());
  ASSERT_TRUE(tasks);
  // Four tasks are stored but two statuses come back: the batch without a checkpoint and the task
  // that is no batch are left out without an error.
  auto statuses = dl::collect_download_batch_statuses(service, *tasks);
  ASSERT_TRUE(statuses) << statuses.error();
  ASSERT_EQ(statuses->size(), 2u);
  // Listed by creation time, then id: the finished batch is listed too.
  EXPECT_EQ((*statuses)[0]["batchId"], "library-download-done");
  EXPECT_EQ((*statuses)[0]["state"], "succeeded");
  EXPECT_EQ((*statuses)[1]["batchId"], "library-download-live");

  // The cut-off batch cannot be loaded, so a removal check still fails on it.
  EXPECT_EQ(dl::check_download_batch_touches_removal(service, {}, {"booth:9"}).error(), "batch_not_found");
  // Once cancelled, the batch without a checkpoint no longer makes the check fail, so the calls
  // below can return a value.
  complete("library-download-cut", TaskState::Cancelled);
  EXPECT_EQ(dl::check_download_batch_touches_removal(service, {}, {"booth:7"}).value(), true);
  // Only the finished batch holds this product, and finished batches do not block a removal; the
  // same goes for its copy "cpy-old" below.
  EXPECT_EQ(dl::check_download_batch_touches_removal(service, {}, {"booth:8"}).value(), false);
  EXPECT_EQ(dl::check_download_batch_touches_removal(service, {"cpy-old"}, {}).value(), false);
  auto live = checkpoint("library-download-live");
  live.files[0].copy_id = "cpy-live";
  // The check reads stored checkpoints, so the new copy id has to be saved before it can be found.
  ASSERT_TRUE(dl::save_download_checkpoint(service, live, sink));
  EXPECT_EQ(dl::check_download_batch_touches_removal(service, {"cpy-live"}, {}).value(), true);
}

TEST(DownloadService, OpensWithInterruptedBatchesAndProofs) {
  acquisition_cases::EventStore events;
  events.create("library-download-w");
  events.create("library-download-f");
  // Without the final hyphen and a suffix this is not a batch id, so the task must not be reported
  // as interrupted although it is unfinished.
  events.create("library-download");
  auto set_state = [&](const std::string& id, TaskUpdate update) {
    // Read anew for every change, because the update is given the task's current revision and each
    // change raises it.
    auto task = orch::read_stored_task(events.store(), id);
    ASSERT_TRUE(task && *task);
    ASSERT_TRUE(orch::update_stored_task_state(events.store(), id, (*task)->revision, "2026-01-01T00:00:00.000Z", update));
  };
  set_state("library-download-w", TaskUpdate{TaskUpdate::StateChange{Value::object(), TaskState::Preparing}});
  set_state("library-download-w", TaskUpdate{TaskUpdate::StateChange{Value::object(), TaskState::Running}});
  // Waiting for input is still unfinished, so this batch counts as interrupted on opening, while
  // the cancelled one does not.
  set_state("library-download-w", TaskUpdate{TaskUpdate::StateChange{Value::object(), TaskState::WaitingForInput}});
  set_state("library-download-f", TaskUpdate{TaskUpdate::Complete{std::nullopt, std::nullopt, TaskState::Cancelled}});
  auto store = std::shared_ptr<orch::TaskStore>(&events.store(), [](orch::TaskStore*) {});

  auto opened = dl::open_library_download_service("/data/root", dl::staging_folder_for("/data/root"), store, nullptr, nullptr);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)->interrupted_batches, (std::set<std::string>{"library-download-w"}));
  // The staging folder is placed beside the data root, not inside it; a root of "/" has no parent,
  // so there it lies directly beneath.
  EXPECT_EQ((*opened)->staging_dir, "/data/downloads-staging");
  EXPECT_EQ(dl::staging_folder_for("/"), "/downloads-staging");

  // A journal that cannot be read stops the build.
  auto recorded = orch::record_idempotent_task_command(events.store(), "library.reconcileSources", "k",
                                                       "fp", {"library-reconcile:x", "x", "2026-01-01T00:00:00.000Z"},
                                                       Value::object());
  ASSERT_TRUE(recorded);
  {
    // The lock is held only within this block, so it is released before the service is opened on
    // the same store.
    orch::TaskStore::Locked locked = events.store().lock();
    // A lone brace is incomplete JSON, so the payload cannot be parsed. The command recorded above
    // supplies the row to damage; an UPDATE that matched no row would succeed as well.
    ASSERT_TRUE(locked->execute("UPDATE task_events SET payload_json='{' WHERE task_id='library-reconcile:x'"));
  }
  EXPECT_FALSE(dl::open_library_download_service("/data/root", "/s", store, nullptr, nullptr));
}

}  // namespace batch_status_test
