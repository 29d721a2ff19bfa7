/*
 * Builds the release view from three stored sources, the run, its release record and the
 * store-wide eligibility file, and also writes that last file. The run and the record are
 * required: a read error of either one ends the view. The eligibility is optional and turns into
 * null when it fails any check. The reader and the saver share the file name and schema version.
 * The saver holds the process-wide mutex and the reader takes no lock, relying on the file being
 * replaced whole.
 */
#include "orchestrator/yox_production/release/release_state.hpp"

#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "common/fs_safe.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/time/timestamp.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/release/release_store.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"

namespace kiv::orchestrator {

namespace detail_release_state {

// Serialises the eligibility saves of every line in the process.
std::mutex& eligibility_save_mutex() {
  // A function-local static is created once, on first use, even when several threads arrive
  // together, so all callers lock the same mutex.
  static std::mutex mutex;
  return mutex;
}

// Walks the list from its back, so the last element comes out first. With 12 records and a limit
// of 10, the elements at index 11 down to 2 are shown and 0 and 1 are left out. An empty list
// gives an empty array, not null.
template <class Record>
json::Value newest_first(const std::vector<Record>& records) {
  json::Value out = json::Value::array();
  for (auto it = records.rbegin(); it != records.rend() && out.size() < kReleaseViewAttempts; ++it) {
    out.push_back(json::to_value(*it));
  }
  return out;
}

}  // namespace detail_release_state

std::optional<UploadEligibility> read_stored_upload_eligibility(const ProductionService& service) {
  auto text = common::read_file_bounded(service.data_folder() / kUploadEligibilityFileName,
                                        kMaxUploadEligibilityBytes);
  if (!text) return std::nullopt;
  auto eligibility = read_upload_eligibility(*text);
  if (!eligibility) return std::nullopt;
  // The parser accepts any text as version or time, so both are checked here before the
  // observation counts.
  if (eligibility->schema_version != kReleaseSchemaVersion) return std::nullopt;
  if (!parse_rfc3339_utc_timestamp(eligibility->observed_at)) return std::nullopt;
  return std::move(eligibility).value();
}

Result<json::Value, AppErrorV1> build_release_state_view(const ProductionService& service, std::string_view run_id) {
  namespace d = detail_release_state;
  auto line = read_production_run(service, run_id);
  if (!line) return Err(std::move(line).error());
  auto record = read_release_record(service, run_id);
  if (!record) return Err(std::move(record).error());

  json::Value view = json::Value::object();
  view["schemaVersion"] = std::string(kReleaseSchemaVersion);
  view["runId"] = std::string(run_id);
  if (record->turntable) {
    json::Value turntable = json::Value::object();
    turntable["frames"] = record->turntable->frames;
    turntable["size"] = record->turntable->size;
    turntable["bakedAt"] = record->turntable->baked_at;
    // Compares the fingerprint stored with the bake to the one the run holds now. Once the run's
    // fingerprint changes, the turntable is still shown but no longer as current, without any
    // write to the record.
    turntable["current"] = record->turntable->unity_fingerprint == line->unity_fingerprint;
    view["turntable"] = std::move(turntable);
  } else {
    view["turntable"] = nullptr;
  }
  view["uploads"] = d::newest_first(record->uploads);
  view["localTests"] = d::newest_first(record->local_tests);
  if (auto eligibility = read_stored_upload_eligibility(service)) {
    json::Value shown = json::Value::object();
    shown["canPublish"] = eligibility->can_publish;
    shown["observedAt"] = eligibility->observed_at;
    view["uploadEligibility"] = std::move(shown);
  } else {
    view["uploadEligibility"] = nullptr;
  }
  view["editorOpen"] = service.adapter().is_project_held_by_unity(line->project_root);
  return view;
}

void save_upload_eligibility(const ProductionService& service, std::optional<bool> observation, TaskContext& task,
                             std::vector<std::string>& warnings) {
  namespace d = detail_release_state;
  if (!observation) return;
  bool saved = false;
  {
    // The lock must come before the time is read. Otherwise a save stamped 10:00:01 could be
    // written after one stamped 10:00:02 and replace it.
    std::lock_guard guard(d::eligibility_save_mutex());
    UploadEligibility eligibility;
    eligibility.schema_version = std::string(kReleaseSchemaVersion);
    eligibility.can_publish = *observation;
    eligibility.observed_at = service.now_text();
    common::AtomicWriteOptions options;
    options.temp_suffix = ".pending";
    options.temp_replaces_extension = true;
    options.create_parent_directories = true;
    options.unique_temp_name = true;
    saved = static_cast<bool>(common::write_file_atomic(service.data_folder() / kUploadEligibilityFileName,
                                                        write_upload_eligibility(eligibility), options));
  }
  if (saved) return;
  mark_task_succeeded_with_warnings(task);
  // Makes room so that the warning is kept within the limit of 32: 40 lines are cut to 31 and the
  // warning becomes the 32nd, while 31 or fewer lose nothing.
  if (warnings.size() >= kMaxReleaseErrorLines) warnings.resize(kMaxReleaseErrorLines - 1);
  warnings.emplace_back(kEligibilityNotSavedWarning);
}

}  // namespace kiv::orchestrator
