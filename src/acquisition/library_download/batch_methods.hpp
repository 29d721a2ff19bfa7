// The three download batch methods ("library.beginDownload",
// "library.downloadStatus", "library.observeDownload"), the adoption step
// that connects a batch with its adoption task and completes it, the
// cancellation hook of batch tasks, and the follow-up the runtime workers
// run for events of a batch.
//
// Every method answers the batch status value or a short error code
// ("invalid_params", "store_failed", "batch_not_found", "batch_conflict",
// "file_busy", "file_not_captured", "replacement_target_conflict",
// "replacement_ambiguous", "inspect_required", "file_not_selected",
// "delivery_conflict", "batch_terminal", "delivery_not_settled",
// "delivery_not_persisted").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/library_download/batch_status.hpp"

namespace kiv::acquisition::library_download {

// The unfinished batch that holds a downloadable a new batch asks for, when
// "library.beginDownload" is refused with "file_busy" for it: its id and
// state, whether an earlier run of the provider left it (so that only its
// cancellation ends it), the downloadable, and what still keeps it from
// ending: whether its cancellation was asked for, its files still queued
// and still downloading (in batch order), and whether its adoption task
// has them.
struct HoldingBatch {
  std::string batch_id;
  orchestrator::TaskState state = orchestrator::TaskState::Running;
  bool left_by_earlier_run = false;
  std::int64_t downloadable_id = 0;
  bool cancellation_requested = false;
  std::vector<std::int64_t> queued;
  std::vector<std::int64_t> downloading;
  bool adoption_under_way = false;
};

// The way on a "file_busy" refusal gives for the holding batch, in words
// that end it when followed as they stand: a batch an earlier run left ends
// at its cancellation; one of this run keeps running after it (its
// cancellation only marks it) until every file is reported or its adoption
// task has ended, so the words name the reports it still waits for.
std::string holding_batch_reason(const HoldingBatch& holder);

// What a refusal tells beyond its code, for the front end's error params.
struct MethodRefusal {
  std::optional<HoldingBatch> holding_batch;
};

// Serves one of the three methods under the service's `mutations` lock.
// `params` is the request's "params" (null when absent). `refusal`, when
// given, is filled for the refusals that name more than their code.
Result<json::Value, Code> handle_library_download_methods(LibraryDownloadService& service, std::string_view method,
                                                         const json::Value& params, const EventSink& sink,
                                                         MethodRefusal* refusal = nullptr);

// Starts the adoption task once the batch's files are downloaded, folds its
// file reports into the checkpoint, settles what it left open and completes
// the batch when every file is final. The caller holds `mutations` and has
// just loaded `checkpoint`; a changed checkpoint is saved.
Result<void, Code> adopt_download_batch(LibraryDownloadService& service, Checkpoint& checkpoint,
                                        const EventSink& sink);

// The hook the task cancellation method calls after recording a request.
// A running batch keeps running (its adoption task is asked to stop); a
// batch left over from an earlier run, or one whose begin was cut off
// before its first checkpoint, is completed as cancelled at once.
Result<void, Code> cancel_library_download_batch(LibraryDownloadService& service, std::string_view task_id,
                                                 const EventSink& sink);

// The follow-up of one task event whose correlation id may name a batch:
// runs the adoption step unless the batch was left over from an earlier run.
Result<void, Code> advance_download_batch_on_event(LibraryDownloadService& service, std::string_view correlation_id,
                                                   const EventSink& sink);

}  // namespace kiv::acquisition::library_download
