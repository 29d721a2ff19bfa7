/*
 * Deletes a production line and what belongs to it on disk, with the line file going last. The
 * line is read first because it names the work project, and Unity must not hold that project
 * before anything is removed. Record files carry their owner only in their names, so helpers work
 * out which run ids a name could mean and spare it when another existing line could own it. The
 * first failure ends the run.
 */
#include "orchestrator/yox_production/lines/line_deletion.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>

#include "common/folder_removal.hpp"
#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/recipes/recipe_stills.hpp"
#include "orchestrator/yox_production/release/release_store.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"

namespace kiv::orchestrator {

namespace fs = std::filesystem;

namespace detail_line_deletion {

constexpr std::string_view kRecordExtension = ".json";
constexpr std::string_view kOptimizerInfix = "-optimizer-";
constexpr std::size_t kAssemblyDigestChars = 16;

// True for empty text, so the caller has to fix the length; it passes exactly 16 characters.
bool is_lower_hex_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A decimal number as the optimizer job writes it: digits, no leading zero.
bool is_decimal_text(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether a line `run_id` other than the one being deleted exists. A line
// file that cannot be examined counts as existing, so its records stay.
bool other_line_exists(const ProductionService& service, std::string_view run_id) {
  auto path = resolve_production_run_path(service, run_id);
  if (!path) return false;
  std::error_code ec;
  // Looks at the entry itself without following a link, so even a link whose target is gone counts
  // as an existing line file.
  const fs::file_status status = fs::symlink_status(*path, ec);
  // Only "no such file" proves absence. Any other error, such as denied access, answers true and
  // keeps the shared record.
  if (ec) return ec != std::errc::no_such_file_or_directory;
  return fs::exists(status);
}

// The name must fit `run_id` and no other existing line. While lines "a" and "a-optimizer" both
// exist, "a-optimizer-1234567890123456.json" stays whichever of them is deleted; once one is gone,
// deleting the other removes it.
bool belongs_to_line(const ProductionService& service, std::string_view name, std::string_view run_id) {
  const std::vector<std::string_view> owners = record_file_name_owners(name);
  if (std::find(owners.begin(), owners.end(), run_id) == owners.end()) return false;
  return std::none_of(owners.begin(), owners.end(), [&](std::string_view owner) {
    return owner != run_id && other_line_exists(service, owner);
  });
}

// Removes the line's regular files of the "records" folder. A folder that
// cannot be listed, and entries that cannot be read, are passed over.
Result<void, AppErrorV1> remove_line_records(const ProductionService& service, std::string_view run_id) {
  const fs::path records = service.data_folder() / "records";
  auto listed = common::list_directory(records);
  if (!listed) return ok;
  for (const common::DirectoryEntry& entry : *listed) {
    const std::string& name = entry.name;
    // Names that are not valid UTF-8 are skipped before they are compared or turned into a path.
    if (!common::is_valid_utf8(name) || !belongs_to_line(service, name, run_id)) continue;
    if (entry.kind != common::FileKind::Regular) continue;
    std::error_code removal;
    fs::remove(records / common::path_from_utf8(name), removal);
    // A file that vanished after the listing is no failure: removal then returns false with no
    // error set.
    if (removal) return Err(delete_failed_error_from_io_error(removal));
  }
  return ok;
}

}  // namespace detail_line_deletion

AppErrorV1 delete_failed_error_from_io_error(const std::error_code& error) {
  return yox_production_error_from_io_error("delete_failed", error);
}

AppErrorV1 delete_failed_error_from_io_error(const common::FsError& error) {
  return yox_production_error_from_io_error("delete_failed", error);
}

// The results are views into `name`, so the caller's text must outlive them. For
// "a-optimizer-1234567890123456.json" the stem has 28 characters: index 11 is '-' and 16 digits
// follow, giving "a-optimizer"; the infix at index 1 with a decimal tail gives "a".
std::vector<std::string_view> record_file_name_owners(std::string_view name) {
  using namespace detail_line_deletion;
  std::vector<std::string_view> owners;
  if (!name.ends_with(kRecordExtension)) return owners;
  const std::string_view stem = name.substr(0, name.size() - kRecordExtension.size());
  // "<runId>-<16 lower-case hex>"
  if (stem.size() > kAssemblyDigestChars + 1 && stem[stem.size() - kAssemblyDigestChars - 1] == '-' &&
      is_lower_hex_text(stem.substr(stem.size() - kAssemblyDigestChars))) {
    owners.push_back(stem.substr(0, stem.size() - kAssemblyDigestChars - 1));
  }
  // "<runId>-optimizer-<decimal>"; only the last infix can be followed by
  // digits alone.
  const std::size_t infix = stem.rfind(kOptimizerInfix);
  // An infix at position 0 would mean an empty run id and is refused. "a-optimizer-007" fails too,
  // because of its leading zeros.
  if (infix != std::string_view::npos && infix > 0 && is_decimal_text(stem.substr(infix + kOptimizerInfix.size()))) {
    owners.push_back(stem.substr(0, infix));
  }
  return owners;
}

Result<void, AppErrorV1> delete_production_line(const ProductionService& service, std::string_view run_id) {
  using namespace detail_line_deletion;
  KIV_TRY(const ProductionRun line, read_production_run(service, run_id));

  // Tested before the first removal, so a refusal leaves the line whole.
  if (service.adapter().is_project_held_by_unity(line.project_root)) {
    return Err(new_yox_production_error("project_open", std::string(kDeleteLineProjectOpenDetail)));
  }

  // The work project: only when its attributes can be read (links followed);
  // a link is removed as the link, never followed.
  std::error_code ec;
  const fs::path project_root = common::path_from_utf8(line.project_root);
  const fs::file_status project_status = fs::status(project_root, ec);
  if (!ec && fs::exists(project_status)) {
    auto removed = common::remove_directory_tree_robust(project_root);
    if (!removed) return Err(delete_failed_error_from_io_error(removed.error()));
  }

  KIV_TRY(const fs::path release_record, release_record_path(service, run_id));
  // A line without a release record passes: removing an absent file sets no error.
  fs::remove(release_record, ec);
  if (ec) return Err(yox_store_error_from_io_error(ec));

  KIV_TRY_VOID(remove_line_records(service, run_id));

  auto stills = common::remove_directory_tree_robust(line_stills_folder(service.data_folder(), run_id));
  if (!stills) return Err(delete_failed_error_from_io_error(stills.error()));

  KIV_TRY(const fs::path line_file, resolve_production_run_path(service, run_id));
  const bool removed = fs::remove(line_file, ec);
  // Unlike the earlier removals, an absent target counts as a failure here: the file was read at
  // the start, so something else removed it meanwhile.
  if (!ec && !removed) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) return Err(yox_store_error_from_io_error(ec));

  // Reached only after the line file is gone; a failed deletion leaves the cached durations alone.
  service.durations().clear();
  return ok;
}

}  // namespace kiv::orchestrator
