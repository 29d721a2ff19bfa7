/*
 * Tests the reconciliation that hashes source copies of library files again and compares them with
 * what was recorded. The handler picks the candidates, and if there are some it starts a task
 * named after the caller's key. The task reports each copy with a proof or with null, and ends
 * with warnings unless each copy is proven present. Outcomes also go into a map of checks that the
 * service shares under a mutex and has again after it is reopened. One test runs the job directly
 * to change a file between hashing and the final look at it.
 */
#include "acquisition/library_download/source_reconcile.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "batch_methods_fixture.hpp"
#include "orchestrator/sqlite_task_store/idempotency.hpp"
#include "zov-store/library_evidence.hpp"
#include "zov-store/warehouse_items.hpp"
#include "support/file_system_traits.hpp"

namespace source_reconcile_test {

namespace fs = std::filesystem;
namespace dl = kiv::acquisition::library_download;
namespace orch = kiv::orchestrator;
namespace zs = kiv::zov_store;
using batch_methods_fixture::BatchMethodsTest;
using kiv::json::Value;

// Adds the steps these tests repeat to the batch fixture, which supplies the service, the task
// store, the databases and the file helpers.
class ReconcileTest : public BatchMethodsTest {
 protected:
  // Starts the reconciliation of `key` and follows it to its end.
  std::optional<std::string> reconcile(const std::string& key) {
    auto started = dl::handle_reconcile_sources(*service, key);
    EXPECT_TRUE(started) << (started ? "" : started.error());
    // Two levels are checked: the call may fail, and a successful call may still hold no task id
    // because there was nothing to reconcile. Waiting here means that callers see finished
    // results.
    if (started && *started) follow_until_completed(**started);
    return started ? *started : std::nullopt;
  }

  std::vector<Value> proofs_reported(const std::string& task_id) {
    std::vector<Value> out;
    for (auto& payload : task_payloads(task_id)) {
      // Keeps null proofs, which stand for copies that couldn't be proven. The opening report has
      // no proof key and is left out.
      if (payload.is_object() && payload.contains("proof")) out.push_back(payload["proof"]);
    }
    return out;
  }

  orch::TaskState state_of(const std::string& task_id) {
    auto task = orch::read_stored_task(*tasks, task_id);
    return (*task)->state;
  }
};

TEST_F(ReconcileTest, NoCandidatesNoTask) {
  deliver_new("dl-1", "managed only");
  EXPECT_EQ(reconcile("sync:run-1"), std::nullopt);
  // Without candidates no idempotency key is stored either, so the key isn't tied to an empty run.
  auto records = orch::list_idempotency_keys_for_command(*tasks, "library.reconcileSources");
  EXPECT_TRUE(records->empty());
}

TEST_F(ReconcileTest, ProvesSourceCopiesOncePerKey) {
  const auto present = source_copy("same bytes", "present");
  const auto changed = source_copy("other bytes", "changed");
  // The length stays at 11 bytes, so only the hash can show the change.
  kiv::test_support::write_text(changed.stored_path, "OTHER bytes");  // same size, new content
  const auto unreadable = source_copy("locked bytes", "unreadable");
  std::filesystem::permissions(unreadable.stored_path, std::filesystem::perms::none);
  const auto resized = source_copy("sized bytes", "resized");
  // Here the size differs as well. This copy gets no proof at all, which is a different result
  // from `changed`.
  kiv::test_support::write_text(resized.stored_path, "sized bytes, longer now");

  const auto task_id = reconcile("acquisition:task-9");
  ASSERT_TRUE(task_id);
  EXPECT_EQ(*task_id, "library-reconcile:acquisition:task-9");
  EXPECT_EQ(state_of(*task_id), orch::TaskState::SucceededWithWarnings);
  std::map<std::string, std::string> outcomes;
  for (const auto& proof : proofs_reported(*task_id)) {
    // Null proofs carry no copy id and are skipped, so a copy without proof shows up as missing
    // from the map.
    if (!proof.is_null()) outcomes[proof["copyId"].get<std::string>()] = proof["outcome"].get<std::string>();
  }
  std::map<std::string, std::string> expected{{present.copy_id, "present"}, {changed.copy_id, "changed"}};
  // A user such as root can read the file in spite of its mode. The locked copy is then proven
  // present, and the matched count below rises from 1 to 2.
  const bool root_reads_anything = !kiv::test_support::modes_deny_reading();
  expected[unreadable.copy_id] = root_reads_anything ? "present" : "unreadable";
  EXPECT_EQ(outcomes.size(), expected.size());
  for (const auto& [copy, outcome] : expected) EXPECT_EQ(outcomes[copy], outcome) << copy;
  EXPECT_FALSE(outcomes.contains(resized.copy_id));
  {
    // The map is shared with running tasks, so it is read under its lock. The braces end the lock
    // before the calls that follow.
    auto checks = service->lock_library_checks();
    EXPECT_EQ(service->library_checks.at(present.copy_id).outcome, "present");
  }
  auto result = orch::read_stored_task(*tasks, *task_id);
  // `checked` counts the copies handled, with or without a proof, and `matched` only those found
  // present.
  EXPECT_EQ((*result)->result->dump(),
            std::string(R"({"operation":"library.reconcileSources","checked":4,"matched":)") +
                (root_reads_anything ? "2" : "1") + R"(,"total":4})");

  // The same key answers the earlier task, even with new candidates.
  source_copy("later bytes", "later");
  EXPECT_EQ(dl::handle_reconcile_sources(*service, "acquisition:task-9").value(), task_id);

  // Proofs survive a restart.
  std::filesystem::permissions(unreadable.stored_path,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  open_service();
  EXPECT_EQ(service->library_checks.at(present.copy_id).outcome, "present");
  EXPECT_EQ(service->library_checks.at(changed.copy_id).outcome, "changed");
}

TEST_F(ReconcileTest, CandidatesLeaveOutRemovedEntriesAndManagedCopies) {
  const auto source = source_copy("same bytes", "a");
  auto evidence = zs::list_library_copy_evidence(*db);
  ASSERT_TRUE(evidence);
  // The second argument lists entries to leave out, by warehouse item id. It is empty here, so the
  // source copy is the one candidate.
  auto candidates = dl::choose_reconcile_candidates(*evidence, {});
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].copy.copy_id, source.copy_id);
  // The fingerprint is a JSON list of pairs of copy id and recorded hash, so a change in either
  // gives another fingerprint.
  EXPECT_EQ(dl::write_reconcile_fingerprint(candidates),
            R"([[")" + source.copy_id + R"(",")" + source.artifact_sha256 + R"("]])");
  EXPECT_TRUE(dl::choose_reconcile_candidates(*evidence, {source.warehouse_item_id}).empty());
}

TEST_F(ReconcileTest, FileRewrittenWhileHashedGetsNoProof) {
  const auto copy = source_copy("same bytes", "moving");
  auto evidence = zs::list_library_copy_evidence(*db);
  // The job is filled by hand, since the handler used elsewhere offers no way to set
  // `after_hashing`. The mutexes and the map are shared pointers and must be set before the job
  // runs.
  dl::ReconcileJob job;
  job.rows = dl::choose_reconcile_candidates(*evidence, {});
  job.key = "sync:r";
  job.data_root = root;
  job.store = db.store;
  job.copy_writes = std::make_shared<std::mutex>();
  job.library_checks_mutex = std::make_shared<std::mutex>();
  job.library_checks = std::make_shared<std::map<std::string, dl::Proof>>();
  job.after_hashing = [&](std::string_view) {
    // Same size and content, a later time: the stamp no longer holds.
    kiv::test_support::set_file_times(copy.stored_path, 1000000000, 0, true);
  };
  orch::TaskCommand command;
  // The body refers to the local `job`, so the job must outlive the task. `follow_until_completed`
  // below waits for the end before the job goes out of scope.
  command.body = [&job](orch::TaskContext& context) { return dl::run_source_reconciliation(job, context); };
  auto accepted = orch::accept_task_command(runtime, std::move(command));
  ASSERT_TRUE(accepted);
  follow_until_completed(accepted->task_id);
  // The copy is still reported once, but with null: a hash can't be tied to a file that changed
  // after it was read.
  EXPECT_EQ(proofs_reported(accepted->task_id), std::vector<Value>{Value(nullptr)});
  // An unproven copy must not reach the shared map, where it would count as a finished check.
  EXPECT_TRUE(job.library_checks->empty());
  EXPECT_EQ(state_of(accepted->task_id), orch::TaskState::SucceededWithWarnings);
}

TEST_F(ReconcileTest, EveryCandidateProvenSucceeds) {
  source_copy("same bytes", "a");
  source_copy("more bytes", "b");
  const auto task_id = reconcile("sync:run-2");
  ASSERT_TRUE(task_id);
  EXPECT_EQ(state_of(*task_id), orch::TaskState::Succeeded);
  auto first = task_payloads(*task_id);
  // The first report has no proof key; each later one carries a proof.
  const auto opening = std::find_if(first.begin(), first.end(), [](const Value& p) { return p.is_object(); });
  ASSERT_NE(opening, first.end());
  // The total is known before the first copy is hashed, while both counters start at 0.
  EXPECT_EQ(opening->dump(), R"({"operation":"library.reconcileSources","checked":0,"matched":0,"total":2})");
}

}  // namespace source_reconcile_test
