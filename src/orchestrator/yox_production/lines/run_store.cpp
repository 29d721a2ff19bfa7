/*
 * Turns run ids into line documents and back, for one line or a whole listing. Both listings load
 * through read_production_run, which adds identity checks and the legacy revision to the plain
 * file loader. Creating a line runs its checks first and ends in save_production_run, which writes
 * the document and then empties the durations cache. The folders, the clock, the adapter and that
 * cache come from the service passed in, so these functions hold no state between calls.
 */
#include "orchestrator/yox_production/lines/run_store.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "common/winpath.hpp"
#include "orchestrator/yox_production/lines/run_files.hpp"
#include "orchestrator/yox_production/lines/selection_rules.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/revisions/revision_replay.hpp"
#include "orchestrator/yox_production/steps/step_helpers.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"

namespace kiv::orchestrator {

Result<std::shared_ptr<ProductionService>, AppErrorV1> open_production_service(ProductionServiceParts parts) {
  // The check reads parts.data_folder, so it must stay ahead of the move into the service below.
  if (!common::is_valid_utf8(common::path_to_utf8(parts.data_folder))) {
    return Err(new_yox_production_error("store_failed", "The production data folder's path is not valid UTF-8."));
  }
  return std::make_shared<ProductionService>(std::move(parts));
}

Result<std::filesystem::path, AppErrorV1> resolve_production_run_path(const ProductionService& service,
                                                                      std::string_view run_id) {
  return production_run_file_path(service.runs_folder(), run_id);
}

Result<ProductionRun, AppErrorV1> read_production_run(const ProductionService& service, std::string_view run_id) {
  KIV_TRY(ProductionRun line, load_production_run_file(service.runs_folder(), run_id));
  // The file name picked the document, but the document carries its own id. A file copied from
  // "a.json" to "b.json" loads without error and is stopped here. The comparison is exact, so on a
  // file system that ignores case a request for "RUN-1" does not return the line stored as
  // "run-1".
  if (line.run_id != run_id) {
    return Err(new_yox_production_error("run_invalid", std::string(kRunBindingChangedDetail)));
  }
  // The expected root is rebuilt from the service's current folders. A document carried over from
  // another data folder is therefore refused, and its recorded path cannot lead later work into
  // the old project.
  const std::filesystem::path expected_root = service.projects_folder() / std::string(run_id);
  if (!winpath::same_components(line.project_root, common::path_to_utf8(expected_root))) {
    return Err(new_yox_production_error("run_invalid", std::string(kRunBindingChangedDetail)));
  }
  // Added after the binding checks, to the copy being returned. It reaches the file only if a
  // caller later saves this line.
  if (auto legacy = build_legacy_revision(line)) line.revisions.push_back(std::move(*legacy));
  return line;
}

Result<std::vector<ProductionRun>, AppErrorV1> list_recent_production_runs(const ProductionService& service) {
  const std::filesystem::path runs = service.runs_folder();
  std::error_code ec;
  // No readable "runs" folder (none yet): no lines.
  if (const auto folder = std::filesystem::status(runs, ec); ec || !std::filesystem::exists(folder)) {
    return std::vector<ProductionRun>{};
  }
  // The folder was found just above, so from here a failure is reported as an error and not as an
  // empty list.
  auto listed = common::list_directory(runs);
  if (!listed) return Err(yox_store_error_from_io_error(listed.error()));
  std::vector<ProductionRun> lines;
  for (const common::DirectoryEntry& entry : *listed) {
    const auto stem = json_file_stem(runs / common::path_from_utf8(entry.name));
    if (!stem) continue;
    KIV_TRY(ProductionRun line, read_production_run(service, *stem));
    lines.push_back(std::move(line));
  }
  // Ids are compared as text and created_at plays no part: in this descending order "run-9" comes
  // before "run-10".
  std::sort(lines.begin(), lines.end(),
            [](const ProductionRun& a, const ProductionRun& b) { return a.run_id > b.run_id; });
  // The cut comes after reading and sorting, because the directory order says nothing about which
  // ids are greatest. With 45 documents, 45 are read and 30 are kept.
  if (lines.size() > kRecentProductionRunLimit) lines.resize(kRecentProductionRunLimit);
  return lines;
}

std::vector<ProductionRun> read_runs_skipping_failures(const ProductionService& service,
                                                       const std::vector<std::string>& run_ids, std::size_t limit) {
  std::vector<ProductionRun> lines;
  // The limit counts ids tried, not lines found. With limit 3 and ids a, b, c, d, an unreadable b
  // gives a and c, and d is not tried.
  const std::size_t count = std::min(limit, run_ids.size());
  for (std::size_t i = 0; i < count; ++i) {
    // Goes through read_production_run, so unlike load_listed_production_runs it also skips lines
    // whose binding changed and fills in legacy revisions.
    auto line = read_production_run(service, run_ids[i]);
    if (line) lines.push_back(std::move(line).value());
  }
  return lines;
}

Result<void, AppErrorV1> create_production_run(const ProductionService& service, std::string_view run_id,
                                               const std::vector<SourceChoice>& choices,
                                               const std::string& editor_path) {
  KIV_TRY_VOID(validate_production_source_choices(choices));
  KIV_TRY(const std::filesystem::path path, resolve_production_run_path(service, run_id));
  std::error_code ec;
  // symlink_status looks at the entry itself. A link whose target is gone still counts as taken,
  // where status would follow it and report nothing there.
  const auto status = std::filesystem::symlink_status(path, ec);
  if (std::filesystem::exists(status)) {
    return Err(new_yox_production_error("run_exists", "Run already exists."));
  }
  // exists is also false when the query itself failed, so the error is examined separately. A
  // missing file is the wanted case and may set ec too; with another error it is unknown whether
  // the path is free.
  if (ec && ec != std::errc::no_such_file_or_directory) return Err(yox_store_error_from_io_error(ec));

  KIV_TRY(const std::vector<ProductionSource> inputs, service.adapter().list_local_package_inputs());
  // The ids are already known to be non-empty and distinct. The first absent one in choice order
  // is the one named to the user.
  for (const SourceChoice& choice : choices) {
    const bool present = std::any_of(inputs.begin(), inputs.end(),
                                     [&](const ProductionSource& input) { return input.source_id == choice.source_id; });
    if (!present) {
      return Err(new_yox_production_error("source_missing", "Source " + choice.source_id + " is no longer present."));
    }
  }
  // The line records the editor as the adapter returns it, not the path text the caller sent.
  KIV_TRY(ProductionEditor editor, service.adapter().require_verified_production_editor(editor_path));

  ProductionRun line;
  line.schema_version = "0.1";
  line.created_at = service.now_text();
  line.run_id = std::string(run_id);
  line.phase = "preparing";
  line.editor = std::move(editor);
  // The data folder is valid UTF-8 (open_production_service), so the text
  // names the folder exactly and reads back as the same binding.
  line.project_root = common::path_to_utf8(service.projects_folder() / std::string(run_id));
  line.choices = choices;
  return save_production_run(service, line);
}

Result<std::vector<ProductionEditor>, AppErrorV1> service_list_production_editors(const ProductionService& service) {
  return service.adapter().list_production_editors();
}

Result<void, AppErrorV1> save_production_run(const ProductionService& service, const ProductionRun& run) {
  // A failed write returns here, before the cache is emptied; the previous document is then still
  // in place.
  KIV_TRY_VOID(save_production_run_file(service.runs_folder(), run));
  service.durations().clear();
  return ok;
}

std::filesystem::path join_share_images_dir(const ProductionService& service) {
  return service.data_folder() / "share-images";
}

std::filesystem::path parent_folder_or_self(const ProductionService& service) {
  // parent_path is empty for a relative path of one part: "data" gives "data" itself, while
  // "work/data" gives "work".
  const std::filesystem::path parent = service.data_folder().parent_path();
  return parent.empty() ? service.data_folder() : parent;
}

}  // namespace kiv::orchestrator
