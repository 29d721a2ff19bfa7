/*
 * Proves by hashing whether unmanaged library copies still hold the content they share with a
 * managed download. The handler picks the candidate copies, packs them with shared handles on the
 * service into a job, and hands that to the task runtime under the caller's key. The task body
 * then works row by row: it checks the library record, stamps and hashes the file, and checks both
 * again before it publishes. A proof goes out with the progress report and then into the service's
 * map of latest proofs.
 */
#include "acquisition/library_download/source_reconcile.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "acquisition/library_download/adoption_task.hpp"
#include "acquisition/library_download/copy_proofs.hpp"
#include "acquisition/shared/acquisition_routines.hpp"
#include "common/checked_lock.hpp"
#include "common/path_text.hpp"
#include "orchestrator/runtime/task_errors.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/sqlite_task_store/idempotency.hpp"
#include "zov-store/library_cards.hpp"
#include "zov-store/warehouse_items.hpp"

namespace kiv::acquisition::library_download {

namespace detail_source_reconcile {

using library_view::CopyEvidenceRow;

bool is_generated(const CopyEvidenceRow& row) { return row.copy.role == zov_store::CopyRole::GeneratedVpm; }

// The "operation" member is what load_latest_reconcile_proofs selects events by; the per-row
// report adds its "proof" to this object.
json::Value progress_payload(std::size_t checked, std::size_t matched, std::size_t total) {
  json::Value payload = json::Value::object();
  payload["operation"] = std::string(kReconcileOperation);
  payload["checked"] = checked;
  payload["matched"] = matched;
  payload["total"] = total;
  return payload;
}

orchestrator::AppErrorV1 reconcile_store_error(std::string_view key) {
  orchestrator::AppErrorV1 error = orchestrator::new_app_error_with_correlation(
      "kiv.library.store_failed", orchestrator::ErrorCategory::Internal, "errors.library.reconciliationFailed",
      std::string(key));
  error.recoverable = false;
  error.retryable = false;
  return error;
}

// Hashes the stamped file: its outcome ("present", "changed",
// "unreadable"), or none when cancellation was asked for.
std::optional<std::string> hash_outcome(const CopyEvidenceRow& row, const Stamp& stamp,
                                        orchestrator::TaskContext& context, bool& cancelled) {
  auto probe = [&context] { return orchestrator::is_task_cancellation_requested(context); };
  auto digest = hash_file_sha256_cancellable(common::path_from_utf8(row.copy.stored_path), probe);
  // Cancellation sets the flag and returns no outcome; other errors become the outcome
  // "unreadable", so the caller may dereference the result once the flag is clear.
  if (!digest && digest.error() == "cancelled") {
    cancelled = true;
    return std::nullopt;
  }
  if (!digest) return std::string("unreadable");
  return std::string(*digest == stamp.expected ? "present" : "changed");
}

}  // namespace detail_source_reconcile

// Example: copy A belongs to downloadable 7 and has digest X, copies B and C belong to none and
// have digests X and Y. X is a managed digest, so B is the one candidate; A is managed already and
// C matches nothing.
std::vector<library_view::CopyEvidenceRow> choose_reconcile_candidates(
    const std::vector<library_view::CopyEvidenceRow>& rows, const std::set<std::string>& removed_entries) {
  using detail_source_reconcile::is_generated;
  std::vector<const library_view::CopyEvidenceRow*> kept;
  for (const auto& row : rows) {
    if (!removed_entries.contains(row.copy.warehouse_item_id)) kept.push_back(&row);
  }
  std::set<std::string> managed_digests;
  for (const auto* row : kept) {
    if (is_generated(*row)) continue;
    // An archive member lends its digest only while its parent is current, yet any archive parent
    // keeps a copy from being a candidate below.
    if (row->managed_downloadable_id || (row->archive_parent_downloadable_id && row->archive_parent_current)) {
      managed_digests.insert(row->copy.artifact_sha256);
    }
  }
  std::vector<library_view::CopyEvidenceRow> candidates;
  for (const auto* row : kept) {
    if (is_generated(*row) || row->managed_downloadable_id || row->archive_parent_downloadable_id) continue;
    if (managed_digests.contains(row->copy.artifact_sha256)) candidates.push_back(*row);
  }
  return candidates;
}

// Follows the order of the rows, so the same copies in another order give another text. Two rows
// give [["c1","X"],["c2","Y"]], each with its id before its digest.
std::string write_reconcile_fingerprint(const std::vector<library_view::CopyEvidenceRow>& rows) {
  json::Value pairs = json::Value::array();
  for (const auto& row : rows) pairs.push_back(json::Value::array({row.copy.copy_id, row.copy.artifact_sha256}));
  return json::write_compact(pairs);
}

Result<std::optional<std::string>, Code> handle_reconcile_sources(LibraryDownloadService& service,
                                                                  std::string_view key) {
  auto mutations = service.lock_mutations_for_reconcile();
  auto records = orchestrator::list_idempotency_keys_for_command(*service.task_store, kReconcileOperation);
  if (!records) return Err(Code("store_failed"));
  // A key seen before gets its task back without a look at the library, so a repeated request is
  // answered alike even when the candidates have changed since.
  for (const auto& record : *records) {
    if (record.idempotency_key == key) return std::optional<std::string>(record.task_id);
  }
  auto removed = zov_store::list_removed_entry_ids(*service.library_store);
  if (!removed) return Err(Code("store_failed"));
  auto evidence = zov_store::list_library_copy_evidence(*service.library_store);
  if (!evidence) return Err(Code("store_failed"));
  auto candidates = choose_reconcile_candidates(*evidence, *removed);
  // No task is started and nothing is recorded for the key, so the same key can start one later.
  if (candidates.empty()) return std::optional<std::string>();
  const std::string fingerprint = write_reconcile_fingerprint(candidates);

  // The three pointers made from this owner point at members but share ownership of the whole
  // service, so its locks and proofs stay alive for as long as the job is held.
  auto owner = service.weak_from_this().lock();
  ReconcileJob job;
  job.rows = std::move(candidates);
  job.key = std::string(key);
  job.data_root = service.data_root;
  job.store = service.library_store;
  job.copy_writes = std::shared_ptr<std::mutex>(owner, &service.copy_writes);
  job.library_checks_mutex = std::shared_ptr<std::mutex>(owner, &service.library_checks_mutex);
  job.library_checks = std::shared_ptr<std::map<std::string, Proof>>(owner, &service.library_checks);
  orchestrator::TaskCommand command;
  command.task_id = std::string(kReconcileTaskPrefix) + std::string(key);
  command.body = [job = std::move(job)](orchestrator::TaskContext& context) {
    return run_source_reconciliation(job, context);
  };
  auto accepted = orchestrator::accept_idempotent_task_command(service.runtime, std::move(command),
                                                               kReconcileOperation, key, fingerprint);
  if (!accepted) {
    // The runtime's own code when its journal needs recovery: the routes
    // answer it as the runtime's error.
    if (orchestrator::task_errors::is_journal_recovery_required(accepted.error())) {
      return Err(Code(orchestrator::task_errors::kJournalRecoveryRequiredCode));
    }
    return Err(Code("store_failed"));
  }
  return std::optional<std::string>(accepted->task_id);
}

// False means that no recorded copy has this id, digest, path and role any more, and costs only
// that row its proof; an error means the store could not be read and ends the task.
Result<bool, orchestrator::AppErrorV1> check_copy_still_recorded(zov_store::ZovStore& store, const library_view::CopyEvidenceRow& row,
                                                   std::string_view key) {
  auto copies = zov_store::list_warehouse_item_copies(store, row.copy.warehouse_item_id);
  if (!copies) return Err(detail_source_reconcile::reconcile_store_error(key));
  return any_copy_row_matches(*copies, row.copy.copy_id, row.copy.artifact_sha256, row.copy.stored_path,
                              row.copy.role);
}

orchestrator::TaskBodyOutcome run_source_reconciliation(const ReconcileJob& job, orchestrator::TaskContext& context) {
  using detail_source_reconcile::progress_payload;
  auto cancel_asked = [&context] { return orchestrator::is_task_cancellation_requested(context); };
  const std::size_t total = job.rows.size();
  std::size_t checked = 0;
  std::size_t matched = 0;
  orchestrator::report_task_progress(context, progress_payload(checked, matched, total));
  for (const auto& row : job.rows) {
    if (cancel_asked()) return std::optional<json::Value>();
    bool present = false;
    {
      // Held only for the record and presence checks; the hashing below runs without it, so that a
      // large file does not block other changes to copies.
      common::CheckedLock copy_writes(*job.copy_writes, "copy writes poisoned");
      auto recorded = check_copy_still_recorded(*job.store, row, job.key);
      if (!recorded) {
        copy_writes.unlock();
        return Err(std::move(recorded).error());
      }
      present = *recorded && library_view::classify_copy_presence_under_root(job.data_root, row) ==
                                 library_view::CopyPresence::Present;
    }
    std::optional<Proof> proof;
    if (present) {
      if (auto stamp_a = take_copy_stamp(row)) {
        bool cancelled = false;
        auto outcome = detail_source_reconcile::hash_outcome(row, *stamp_a, context, cancelled);
        if (cancelled) return std::optional<json::Value>();
        if (job.after_hashing) job.after_hashing(row.copy.copy_id);
        auto stamp_b = take_copy_stamp(row);
        // Equal stamps before and after hashing show no change to the file meanwhile. If the
        // length was 100 before and 120 after, no proof is made, whatever the digest said.
        if (stamp_b && *stamp_b == *stamp_a) proof = Proof{row.copy.copy_id, *stamp_a, *outcome};
      }
    }
    if (cancel_asked()) return std::optional<json::Value>();

    // Kept to the end of the row, so no other holder of this lock can change the copy between the
    // last checks and the publishing of the proof. The third stamp covers the time spent waiting
    // for the lock.
    common::CheckedLock copy_writes(*job.copy_writes, "copy writes poisoned");
    if (proof) {
      auto stamp_c = take_copy_stamp(row);
      if (!stamp_c || *stamp_c != proof->stamp) proof.reset();
    }
    auto recorded = check_copy_still_recorded(*job.store, row, job.key);
    if (!recorded) {
      copy_writes.unlock();
      return Err(std::move(recorded).error());
    }
    if (!*recorded) proof.reset();
    ++checked;
    // A "changed" or "unreadable" proof is still published but does not count as a match. Three
    // rows that end present, changed and no longer recorded give checked 3, matched 1, and a
    // success with warnings.
    if (*recorded && proof && proof->outcome == "present") {
      ++matched;
    } else {
      orchestrator::mark_task_succeeded_with_warnings(context);
    }
    json::Value payload = progress_payload(checked, matched, total);
    payload["proof"] = proof ? serialize_proof(*proof) : json::Value(nullptr);
    orchestrator::report_task_progress(context, std::move(payload));
    if (cancel_asked()) {
      copy_writes.unlock();
      return std::optional<json::Value>();
    }
    // A row without a proof leaves the copy's earlier entry in the map as it was.
    if (proof) {
      common::CheckedLock checks(*job.library_checks_mutex, "library checks poisoned");
      (*job.library_checks)[proof->copy_id] = *proof;
    }
  }
  return std::optional<json::Value>(progress_payload(checked, matched, total));
}

}  // namespace kiv::acquisition::library_download
