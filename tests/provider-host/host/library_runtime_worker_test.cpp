// The background runtime worker: every event is queued for the front end in
// order, batches are followed up and a successful import or adoption starts
// a source reconciliation; without the library service only the queueing
// happens.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "acquisition/batch_methods_fixture.hpp"
#include "orchestrator/sqlite_task_store/idempotency.hpp"
#include "provider-host/host/host_state.hpp"
#include "provider-host/host/library_download_host.hpp"

namespace library_runtime_worker_test {

namespace orch = kiv::orchestrator;
namespace ph = kiv::provider_host;
using batch_methods_fixture::BatchMethodsTest;
using kiv::json::Value;

// Fills in just the fields these tests need; the revision is 1 throughout, and an event without a
// payload carries null.
orch::TaskEvent event(const std::string& task_id, const std::string& correlation, orch::TaskEventKind kind,
                      orch::TaskState state, Value payload = nullptr) {
  orch::TaskEvent e;
  e.task_id = task_id;
  e.correlation_id = correlation;
  e.kind = kind;
  e.state = state;
  e.payload = std::move(payload);
  e.revision = 1;
  return e;
}

orch::TaskEvent completed(const std::string& task_id, orch::TaskState state, Value payload) {
  return event(task_id, "corr-" + task_id, orch::TaskEventKind::Completed, state, std::move(payload));
}

TEST(LibraryRuntimeWorker, ReconciliationRule) {
  using S = orch::TaskState;
  // The failed file stands first, so the rule has to look through the whole list: one stored file
  // is enough.
  const Value stored_files{{"files", Value::array({Value{{"phase", "failed"}}, Value{{"phase", "stored"}}})}};
  const Value failed_files{{"files", Value::array({Value{{"phase", "failed"}}})}};
  // Zero folders still makes a reconciliation due, because it is the presence of a number that
  // counts and not its size. The text "1" in the table does not count.
  const Value imported{{"foldersImported", 0}};
  struct Case {
    const char* name;
    orch::TaskEvent e;
    bool due;
  };
  const std::vector<Case> cases = {
      {"adoption stored a file", completed("t", S::Succeeded, stored_files), true},
      {"with warnings", completed("t", S::SucceededWithWarnings, stored_files), true},
      {"nothing stored", completed("t", S::SucceededWithWarnings, failed_files), false},
      {"import of no folder", completed("t", S::Succeeded, imported), true},
      {"folders as text", completed("t", S::Succeeded, Value{{"foldersImported", "1"}}), false},
      {"cancelled adoption", completed("t", S::Cancelled, stored_files), false},
      {"failed import", completed("t", S::Failed, imported), false},
      {"progress", event("t", "c", orch::TaskEventKind::Progress, S::Running, imported), false},
      {"phase in another case", completed("t", S::Succeeded, Value{{"files", Value::array({Value{{"phase", "Stored"}}})}}),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ph::is_reconciliation_due(c.e), c.due);
  }
}

TEST(LibraryRuntimeWorker, QueuesEveryEventWithoutTheLibrary) {
  auto [sender, receiver] = kiv::common::make_channel<orch::TaskEvent>();
  for (int i = 1; i <= 3; ++i) {
    sender.send(completed("task-" + std::to_string(i), orch::TaskState::Succeeded, Value{{"foldersImported", i}}));
  }
  { auto gone = std::move(sender); }
  auto events = std::make_shared<ph::RuntimeEvents>();
  // Runs on the test's own thread and returns because the sender has been destroyed: the worker
  // drains what is queued and then finds the channel closed. With a sender still alive this call
  // would not come back. The empty last argument stands for the absent library service.
  ph::run_library_runtime_worker(std::move(receiver), events, {});
  auto queued = events->take();
  ASSERT_EQ(queued.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(queued[i].task_id, "task-" + std::to_string(i + 1));
}

TEST_F(BatchMethodsTest, WorkerStartsReconciliationAfterAnImport) {
  const auto source = source_copy("same bytes", "imported");
  auto [sender, receiver] = kiv::common::make_channel<orch::TaskEvent>();
  // Not a batch (16 bytes), a batch left over, then a finished import.
  sender.send(event("x-1", "library-download", orch::TaskEventKind::Progress, orch::TaskState::Running));
  // Inserted before the worker runs, so that the correlation id of x-2 is already known as a
  // left-over batch when its event is read.
  service->interrupted_batches.insert("library-download-old");
  sender.send(event("x-2", "library-download-old", orch::TaskEventKind::Progress, orch::TaskState::Running));
  sender.send(completed("import-1", orch::TaskState::Succeeded, Value{{"foldersImported", 2}}));
  { auto gone = std::move(sender); }
  auto queue = std::make_shared<ph::RuntimeEvents>();
  ph::run_library_runtime_worker(std::move(receiver), queue, service);
  auto queued = queue->take();
  // The events that start nothing are queued too, and import-1 keeps its place as the third.
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[2].task_id, "import-1");
  // The reconciliation's task id is built from the id of the import that caused it, here import-1.
  // It has to be followed to its end first, as the check below reads its result.
  follow_until_completed("library-reconcile:acquisition:import-1");
  // The returned guard has to stay alive while library_checks is read. The outcome for the copied
  // source shows that the reconciliation really looked at the files and was not merely started.
  auto checks = service->lock_library_checks();
  EXPECT_EQ(service->library_checks.at(source.copy_id).outcome, "present");
}

}  // namespace library_runtime_worker_test
