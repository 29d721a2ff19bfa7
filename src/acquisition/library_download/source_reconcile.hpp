// Source reconciliation: proves source copies (originals that came in by
// another road with the content of a managed download) against their files
// on disk, in a "library.reconcileSources" task whose id is
// "library-reconcile:" and its key ("sync:" + run id, or "acquisition:" +
// task id). Each copy is stamped, hashed in 1 MiB reads without holding
// `copy_writes`, stamped again, re-checked under `copy_writes`, reported with
// its proof and recorded in the service's latest proofs.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/library_download/batch_status.hpp"
#include "acquisition/library_view/copy_presence.hpp"
#include "orchestrator/runtime/task_body.hpp"

namespace kiv::acquisition::library_download {

inline constexpr std::string_view kReconcileTaskPrefix = "library-reconcile:";

// The copies reconciliation proves: not in a removed entry, not generated,
// not managed themselves, with the digest of a managed download (or of an
// archive member of a stored managed download); in evidence order.
std::vector<library_view::CopyEvidenceRow> choose_reconcile_candidates(
    const std::vector<library_view::CopyEvidenceRow>& rows, const std::set<std::string>& removed_entries);

// [[copy id, digest], ...] without spaces.
std::string write_reconcile_fingerprint(const std::vector<library_view::CopyEvidenceRow>& rows);

struct ReconcileJob {
  std::vector<library_view::CopyEvidenceRow> rows;
  std::string key;
  std::filesystem::path data_root;
  std::shared_ptr<zov_store::ZovStore> store;
  std::shared_ptr<std::mutex> copy_writes;
  std::shared_ptr<std::mutex> library_checks_mutex;
  std::shared_ptr<std::map<std::string, Proof>> library_checks;
  // Called after a copy's file was hashed, before it is stamped again (a
  // seam for tests that change the file meanwhile).
  std::function<void(std::string_view copy_id)> after_hashing;
};

// Starts the reconciliation of `key`: the task id of the task registered
// under the key (new or earlier), none when there is no candidate, or
// "store_failed" / "invalid_params".
Result<std::optional<std::string>, Code> handle_reconcile_sources(LibraryDownloadService& service,
                                                                  std::string_view key);

// The task body.
orchestrator::TaskBodyOutcome run_source_reconciliation(const ReconcileJob& job, orchestrator::TaskContext& context);

// Whether the item still records the row's copy with its id, digest, stored
// path and role.
Result<bool, orchestrator::AppErrorV1> check_copy_still_recorded(zov_store::ZovStore& store, const library_view::CopyEvidenceRow& row,
                                                   std::string_view key);

}  // namespace kiv::acquisition::library_download
