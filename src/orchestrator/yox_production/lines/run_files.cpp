/*
 * Stores each production line as one JSON file named after its run id, and reads it back. Saving
 * and loading both go through production_run_file_path, which checks the id before a path is built
 * from it. Failures come back as application errors, except in the list loader, which drops the
 * runs it cannot load.
 */
#include "orchestrator/yox_production/lines/run_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "common/fs_safe.hpp"
#include "common/winpath.hpp"
#include "orchestrator/yox_production/production_error.hpp"

namespace kiv::orchestrator {

// Letters, digits and "-" leave no room for a dot, slash or colon, so an accepted id stays a
// single name inside the runs folder. The length limit counts bytes: 100 pass, 101 fail.
bool is_valid_production_run_id(std::string_view run_id) {
  if (run_id.empty() || run_id.size() > 100) return false;
  for (const char c : run_id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  // The id names a file and a folder: a Windows device name ("CON") opens
  // the device instead.
  return !winpath::portable_file_name_fault(run_id);
}

Result<std::filesystem::path, AppErrorV1> production_run_file_path(const std::filesystem::path& runs_dir,
                                                                   std::string_view run_id) {
  if (!is_valid_production_run_id(run_id)) {
    return Err(new_yox_production_error("run_invalid", std::string(kRunInvalidDetail)));
  }
  return runs_dir / (std::string(run_id) + ".json");
}

Result<void, AppErrorV1> save_production_run_file(const std::filesystem::path& runs_dir, const ProductionRun& run,
                                                  std::uint64_t max_bytes) {
  KIV_TRY(auto path, production_run_file_path(runs_dir, run.run_id));
  const std::string text = encode_run_document(run);
  // The size is checked before anything is written, so a document that is too large leaves the
  // stored one in place. A text of exactly `max_bytes` is still accepted.
  if (text.size() > max_bytes) {
    return Err(new_yox_production_error(
        "store_failed", fmt::format("The production line document of {} bytes exceeds the limit of {} bytes.",
                                    text.size(), max_bytes)));
  }
  common::AtomicWriteOptions options;
  // The temporary name does not end in ".json", so list_run_file_stamps passes over a pending
  // file.
  options.temp_suffix = ".pending";
  options.temp_replaces_extension = true;
  options.create_parent_directories = true;
  auto written = common::write_file_atomic(path, text, options);
  if (!written) return Err(yox_production_error_from_io_error("store_failed", written.error()));
  return ok;
}

Result<ProductionRun, AppErrorV1> load_production_run_file(const std::filesystem::path& runs_dir,
                                                           std::string_view run_id, std::uint64_t max_bytes) {
  KIV_TRY(auto path, production_run_file_path(runs_dir, run_id));
  auto text = common::read_file_bounded(path, max_bytes);
  if (!text) {
    // A missing file is told apart from other read failures, so that callers can tell an unknown
    // run from a store that cannot be read.
    if (text.error().kind == common::FsErrorKind::NotFound) {
      return Err(new_yox_production_error("run_not_found", std::string(kRunNotFoundDetail)));
    }
    return Err(yox_production_error_from_io_error("store_failed", text.error()));
  }
  auto run = decode_run_document(*text);
  if (!run) return Err(yox_production_error_from_json_error("store_failed", std::move(run).error()));
  return std::move(run).value();
}

std::vector<ProductionRun> load_listed_production_runs(const std::filesystem::path& runs_dir,
                                                       const std::vector<std::string>& run_ids, std::size_t limit,
                                                       std::uint64_t max_bytes) {
  std::vector<ProductionRun> runs;
  // The limit counts the ids tried, not the runs loaded. With ids a, b, c, d, a limit of 3 and an
  // unreadable b, the result is a and c; d is not tried.
  const std::size_t count = std::min(limit, run_ids.size());
  for (std::size_t i = 0; i < count; ++i) {
    auto run = load_production_run_file(runs_dir, run_ids[i], max_bytes);
    if (run) runs.push_back(std::move(run).value());
  }
  return runs;
}

}  // namespace kiv::orchestrator
