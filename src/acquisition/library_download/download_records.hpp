// The library download records: a batch's checkpoint with one `File` per
// file (the whole payload of an event of the batch's task), the parameters of
// the three batch methods, and the reconciliation `Proof` of one stored copy
// with its `Stamp`.
//
// Checkpoint, File and the parameters refuse keys outside their tables;
// Proof and Stamp skip them. Optional texts read absent or null as none and
// are written as null. `Begin` takes 4 or 5 elements in array form (a
// missing "replacementTargets" is the empty list; null there is refused).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/shared/time_instant.hpp"
#include "common/codec.hpp"
#include "orchestrator/records/enumerations.hpp"

namespace kiv::orchestrator {
class TaskStore;
}

namespace kiv::acquisition::library_download {

using orchestrator::FilePhase;
using orchestrator::Observation;

struct File {
  std::int64_t downloadable_id = 0;
  std::string file_name;
  FilePhase phase = FilePhase::Queued;
  std::optional<std::string> download_id;
  std::optional<std::string> error_code;
  std::optional<std::string> entry_id;
  std::optional<std::string> copy_id;
  std::optional<std::string> expected_sha256;
  std::optional<std::string> artifact_sha256;
  bool replaced = false;
  // With errorCode, where a file was kept that the user should know of:
  // which file, where, and what the user can do. Written only when there is
  // one.
  std::optional<std::string> error_reason;

  bool operator==(const File&) const = default;
};
KIV_JSON_CODEC(File);

struct Checkpoint {
  std::string schema_version;
  std::string operation;  // "library.download"
  std::string batch_id;
  std::string product_id;
  std::vector<File> files;
  std::optional<std::string> adoption_task_id;

  bool operator==(const Checkpoint&) const = default;
};
KIV_JSON_CODEC(Checkpoint);

// The text of the "operation" member that marks a batch checkpoint.
inline constexpr std::string_view kDownloadOperation = "library.download";

// The checkpoint's compact text written directly, without a JSON value; it
// is byte for byte `json::to_compact(checkpoint)` (it serves as a
// fingerprint).
std::string write_checkpoint_compact(const Checkpoint& checkpoint);
void append_file_compact(std::string& out, const File& file);

// One stored copy that a new file of the batch replaces.
struct Target {
  std::int64_t downloadable_id = 0;
  std::string copy_id;

  bool operator==(const Target&) const = default;
};
KIV_JSON_CODEC(Target);

// Params of "library.beginDownload".
struct Begin {
  std::string schema_version;
  std::string batch_id;
  std::string product_id;
  std::vector<std::int64_t> downloadable_ids;
  std::vector<Target> replacement_targets;

  bool operator==(const Begin&) const = default;
};
KIV_JSON_CODEC(Begin);

// Params of "library.downloadStatus".
struct Status {
  std::string schema_version;
  std::string batch_id;

  bool operator==(const Status&) const = default;
};
KIV_JSON_CODEC(Status);

// Params of "library.observeDownload".
struct Observe {
  std::string schema_version;
  std::string batch_id;
  std::int64_t downloadable_id = 0;
  Observation outcome = Observation::Started;
  std::optional<std::string> download_id;

  bool operator==(const Observe&) const = default;
};
KIV_JSON_CODEC(Observe);

// What was seen of one stored copy's file when it was checked.
struct Stamp {
  std::string location;
  std::string expected;
  std::uint64_t length = 0;
  SystemTime modified;
  std::optional<SystemTime> created;

  bool operator==(const Stamp&) const = default;
};
KIV_JSON_CODEC(Stamp);

// The outcome of checking one stored copy ("present", "changed", ...).
struct Proof {
  std::string copy_id;
  Stamp stamp;
  std::string outcome;

  bool operator==(const Proof&) const = default;
};
KIV_JSON_CODEC(Proof);

// The batch's newest checkpoint: the newest event whose payload's
// "operation" is "library.download". "store_failed" when the events do not
// read or that payload is not a checkpoint; "batch_not_found" when none is.
Result<Checkpoint, std::string> load_download_batch_checkpoint(orchestrator::TaskStore& store,
                                                               std::string_view batch_id);

// The command kind and event operation of source reconciliation.
inline constexpr std::string_view kReconcileOperation = "library.reconcileSources";

// The latest proof per copy id over the events of every reconciliation task
// (events ordered by occurrence time text, task id, revision). A proof that
// does not read is skipped. Fails with the store's message when tasks or
// events cannot be read.
Result<std::map<std::string, Proof>, std::string> load_latest_reconcile_proofs(
    orchestrator::TaskStore& store);

}  // namespace kiv::acquisition::library_download
