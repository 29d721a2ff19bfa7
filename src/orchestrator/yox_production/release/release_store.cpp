/*
 * Maps a run id to its release record file and reads or replaces that file. Both operations get
 * their path from `release_record_path`, so a malformed id is refused before any file access. File
 * and JSON errors are turned into the store's own errors on the way out.
 */
#include "orchestrator/yox_production/release/release_store.hpp"

#include <string>
#include <utility>

#include "common/fs_safe.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_service.hpp"

namespace kiv::orchestrator {

Result<std::filesystem::path, AppErrorV1> release_record_path(const ProductionService& service,
                                                              std::string_view run_id) {
  // Only the id check of the run store is wanted; its run file path is not.
  auto checked = resolve_production_run_path(service, run_id);
  if (!checked) return Err(std::move(checked).error());
  return service.data_folder() / "releases" / (std::string(run_id) + ".json");
}

Result<ReleaseRecord, AppErrorV1> read_release_record(const ProductionService& service, std::string_view run_id) {
  auto path = release_record_path(service, run_id);
  if (!path) return Err(std::move(path).error());
  auto text = common::read_file_bounded(*path, kMaxReleaseRecordBytes);
  if (!text) {
    // Only a missing file means that nothing was released yet. Any other read error must be
    // returned, because a caller given an empty record would save it over the existing uploads and
    // tests.
    if (text.error().kind == common::FsErrorKind::NotFound) {
      ReleaseRecord fresh;
      fresh.schema_version = std::string(kReleaseSchemaVersion);
      fresh.run_id = std::string(run_id);
      return fresh;
    }
    return Err(yox_store_error_from_io_error(text.error()));
  }
  // The single text argument selects the parser from the records header, not this function's own
  // overload.
  auto record = read_release_record(std::string_view(*text));
  if (!record) return Err(yox_store_error_from_json_error(std::move(record).error()));
  // The parser does not compare values, so a file copied under another run's name is caught here.
  if (record->schema_version != kReleaseSchemaVersion || record->run_id != run_id) {
    return Err(new_yox_production_error("release_invalid", std::string(kReleaseInvalidDetail)));
  }
  return std::move(record).value();
}

Result<void, AppErrorV1> save_release_record(const ProductionService& service, const ReleaseRecord& record) {
  // The path follows the id inside the record, so a record cannot be saved under a different run's
  // name.
  auto path = release_record_path(service, record.run_id);
  if (!path) return Err(std::move(path).error());
  common::AtomicWriteOptions options;
  options.temp_suffix = ".pending";
  options.temp_replaces_extension = true;
  options.create_parent_directories = true;
  auto written = common::write_file_atomic(*path, write_release_record(record), options);
  if (!written) return Err(yox_store_error_from_io_error(written.error()));
  return ok;
}

}  // namespace kiv::orchestrator
