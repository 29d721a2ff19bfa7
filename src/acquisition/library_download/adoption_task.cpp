/*
 * Walks the downloaded files of a batch one at a time: each is delivered under the shared copy
 * lock, zip copies are then expanded through the intake interface, and the file's record is
 * reported and collected into the result. Delivery sees the running task only through a small
 * adapter for cancellation and progress. Failures never leave the loop as errors; they become a
 * phase and an error code on the file, and a warning mark on the task.
 */
#include "acquisition/library_download/adoption_task.hpp"

#include <nlohmann/json.hpp>

#include "acquisition/library_download/download_delivery.hpp"
#include "acquisition/shared/acquisition_routines.hpp"
#include "common/checked_lock.hpp"
#include "common/codec_io.hpp"
#include "common/hash.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/time/clock.hpp"

namespace kiv::acquisition::library_download {

namespace detail_adoption_task {

constexpr std::size_t kOneMiB = 1048576;

// The running adoption task as delivery sees it.
class ContextDeliveryTask final : public DeliveryTask {
 public:
  // Keeps a reference only, so the context must outlive the adapter; the task body creates it on
  // its own stack for one run.
  explicit ContextDeliveryTask(orchestrator::TaskContext& context) : context_(context) {}
  bool cancellation_requested() override { return orchestrator::is_task_cancellation_requested(context_); }
  void report_progress(json::Value payload) override {
    orchestrator::report_task_progress(context_, std::move(payload));
  }

 private:
  orchestrator::TaskContext& context_;
};

void report_file(orchestrator::TaskContext& context, const File& file) {
  json::Value payload = json::Value::object();
  payload["libraryFile"] = json::to_value(file);
  orchestrator::report_task_progress(context, std::move(payload));
}

// The phase a delivery outcome code leaves the file in.
FilePhase phase_for_delivery_code(std::string_view code) {
  // Two codes have a phase of their own; any other code, including one added to delivery later,
  // ends as Failed.
  if (code == "cancelled") return FilePhase::Cancelled;
  if (code == "replacement_recovery_required") return FilePhase::Unconfirmed;
  return FilePhase::Failed;
}

}  // namespace detail_adoption_task

json::Value serialize_expansion_report(const ExpansionReport& report) { return json::to_value(report); }

namespace detail_adoption_task {

class WarehouseArchiveIntake final : public ArchiveIntake {
 public:
  ExpansionReport expand_stored_zip_archive(zov_store::ZovStore& store, const std::filesystem::path& managed_folder,
                                            const zov_store::ArtifactCopy& archive, std::string_view now,
                                            const CancellationProbe& probe,
                                            const ExpansionProgress& progress) override {
    return warehouse::expand_stored_zip_archive(store, managed_folder, archive, now, probe, progress);
  }
};

}  // namespace detail_adoption_task

std::shared_ptr<ArchiveIntake> make_warehouse_archive_intake() {
  return std::make_shared<detail_adoption_task::WarehouseArchiveIntake>();
}

// Each call allocates a new vector of 1048576 bytes, which the caller owns.
std::vector<std::uint8_t> alloc_copy_buffer_1mib() {
  return std::vector<std::uint8_t>(detail_adoption_task::kOneMiB, 0);
}

json::Value run_batch_adoption_task(const AdoptionInput& input, orchestrator::TaskContext& context) {
  using detail_adoption_task::report_file;
  DeliveryStore store(input.store);
  detail_adoption_task::ContextDeliveryTask task(context);
  json::Value result_files = json::Value::array();
  // Iterates by value: the input is const, and the copy collects the new phase, error and copy
  // fields before it is reported.
  for (File file : input.files) {
    // Files in another phase are skipped without a report and do not appear in the result, so the
    // result can be shorter than the input.
    if (file.phase != FilePhase::Downloaded) continue;
    // Asked before the lock is taken. The loop goes on after a cancellation, so each remaining
    // downloaded file still gets its own Cancelled report and result entry.
    if (orchestrator::is_task_cancellation_requested(context)) {
      file.phase = FilePhase::Cancelled;
      orchestrator::mark_task_succeeded_with_warnings(context);
    } else {
      // Held over delivery and expansion together, so other holders of this mutex never run
      // between storing a copy and expanding it.
      common::CheckedLock copy_writes(*input.copy_writes, "copy writes poisoned");
      file.phase = FilePhase::Inspecting;
      report_file(context, file);
      auto delivered = deliver_downloaded_file(store, *input.clock, input.managed_folder, input.staging_folder,
                                               input.batch_id, input.product_key, file, task);
      if (!delivered) {
        file.phase = detail_adoption_task::phase_for_delivery_code(delivered.error().code);
        // The record carries the delivery code under a prefix: "cancelled" becomes
        // "kiv.library.cancelled" and the phase Cancelled.
        file.error_code = "kiv.library." + delivered.error().code;
        file.error_reason = delivered.error().reason;
      } else {
        const zov_store::ArtifactCopy& copy = delivered->copy;
        file.phase = FilePhase::Stored;
        // A stored file can still carry a warning code; the assignment also replaces whatever code
        // the input record held.
        file.error_code = delivered->warning;
        file.error_reason = delivered->warning_reason;
        // Without an intake, a zip copy is stored like any other file and not expanded.
        if (input.archive_intake && path_has_zip_extension(copy.relative_path)) {
          const std::int64_t downloadable_id = file.downloadable_id;
          // The id is captured by value and the context by reference; the callback is used only
          // during the expansion call below.
          auto progress = [&context, downloadable_id](std::uint64_t files, std::uint64_t bytes) {
            json::Value payload = json::Value::object();
            payload["operation"] = "library.expandArchive";
            payload["downloadableId"] = downloadable_id;
            payload["files"] = files;
            payload["bytes"] = bytes;
            orchestrator::report_task_progress(context, std::move(payload));
          };
          auto probe = [&context] { return orchestrator::is_task_cancellation_requested(context); };
          const ExpansionReport report = input.archive_intake->expand_stored_zip_archive(
              *input.store, input.managed_folder, copy, input.clock->format_now_rfc3339_millis(), probe, progress);
          if (report.error_code) {
            // An expansion error replaces the delivery warning, and the reason is cleared because
            // it belonged to that warning. The phase stays Stored: the archive itself was
            // delivered.
            file.error_code = report.error_code;
            file.error_reason.reset();
          }
          json::Value payload = json::Value::object();
          payload["operation"] = "library.archiveExpanded";
          payload["downloadableId"] = downloadable_id;
          payload["expansion"] = serialize_expansion_report(report);
          orchestrator::report_task_progress(context, std::move(payload));
        }
        file.entry_id = copy.warehouse_item_id;
        // Must come before the next assignment: a copy id already in the record means an earlier
        // copy existed, and afterwards the field is always set.
        file.replaced = file.copy_id.has_value();
        file.copy_id = copy.copy_id;
        file.artifact_sha256 = copy.artifact_sha256;
      }
      copy_writes.unlock();
      // A Stored file with an error code counts as a warning too, so a failed expansion shows on
      // the task as well as on the file.
      if (file.phase != FilePhase::Stored || file.error_code) orchestrator::mark_task_succeeded_with_warnings(context);
    }
    report_file(context, file);
    result_files.push_back(json::to_value(file));
  }
  json::Value result = json::Value::object();
  result["files"] = std::move(result_files);
  return result;
}

}  // namespace kiv::acquisition::library_download
