// Library removal: the plan and preview of a removal of stored copies, the
// stored removal record, the removal task that deletes the planned files one
// by one under the copy-writes lock, the status of a removal built from its
// task, the resolution of a removal left unfinished by a restart, and the
// dispatcher of the five "library." removal methods.
//
// Every operation answers a JSON value or a short snake_case failure code;
// the library routes turn a code c into "kiv.library." + c.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "acquisition/library_view/copy_presence.hpp"
#include "acquisition/removal/removal_files.hpp"
#include "acquisition/removal/removal_plan.hpp"
#include "acquisition/removal/removal_records.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/runtime/task_body.hpp"

namespace kiv::orchestrator {
class TaskStore;
struct StoredRecipeStore;
struct RecipeMaterial;
}
namespace kiv::acquisition::recipe_draft {
class RecipeDraftStore;
}
namespace kiv::acquisition::library_download {
struct LibraryDownloadService;
}

namespace kiv::acquisition::library_view {
class StoredCopyView;
}

namespace kiv::acquisition::removal {

using RemovalPlan = Plan<PlannedFile>;
using Code = std::string;

inline constexpr std::string_view kRemoveFilesCommand = "library.removeFiles";
inline constexpr std::size_t kMaxPlannedFiles = 200;
// Archives with more entries are not searched for a recipe's package.
inline constexpr std::uint64_t kMaxArchiveEntries = 100000;

// --- stored record -----------------------------------------------------------

// Compact text: no white space, every field written in table order.
std::string write_removal_record_json(const RemovalPlan& plan);
// Strict read: unknown or repeated keys at any depth, wrong types and
// trailing bytes other than white space are refused.
Result<RemovalPlan, std::string> parse_removal_record_json(std::string_view text);

json::Value serialize_removal_target(const Target& target);
bool same_removal_target(const Target& a, const Target& b);
bool same_remove_request(const RemoveRequest& a, const RemoveRequest& b);

// --- shared files ----------------------------------------------------------

// The key under which two stored paths count as one file: the canonical
// path; else the canonical parent joined with the file name with ASCII
// letters upper-cased; else the path unchanged.
std::filesystem::path stored_path_comparison_key(const std::filesystem::path& path);
// The same for a stored path given as its UTF-8 text, the key as UTF-8 text.
std::string stored_path_comparison_text(std::string_view stored_path);
// The first row of `view` that `skip` does not pass over and whose stored
// path names the same file as `stored_path` (equal comparison keys); null
// when there is none. Only the rows whose stored path may lead to that file
// are keyed, and keyed now, on disk, so that files made or removed under
// their names since the view was listed are seen.
const library_view::CopyEvidenceRow* row_sharing_file(const library_view::StoredCopyView& view,
                                                      const std::string& stored_path,
                                                      const std::function<bool(const zov_store::ArtifactCopy&)>& skip);

// --- plan and impact -------------------------------------------------------

// The stores a removal's impact is assessed over; the recipe stores may be
// absent. `full_coverage` is true exactly when both recipe stores are there.
struct ReferenceStores {
  recipe_draft::RecipeDraftStore* drafts = nullptr;
  const orchestrator::StoredRecipeStore* recipe_documents = nullptr;
  const orchestrator::StoredRecipeStore* saved_recipes = nullptr;
  bool full_coverage = false;
};

struct RemovalImpact {
  std::vector<json::Value> references;
  std::uint64_t unresolved_recipe_assets = 0;
};

// The drafts and recipes that refer to copies the removal takes away, with
// whether their material is still present elsewhere; "reference_read_failed"
// when a draft or recipe cannot be read.
Result<RemovalImpact, Code> assess_removal_impact(const std::filesystem::path& data_root,
                                                  const std::vector<library_view::CopyEvidenceRow>& rows,
                                                  const std::vector<PlannedFile>& files,
                                                  const ReferenceStores& stores);

// The copies that hold a saved recipe's material, in evidence order: by
// digest (with the archive a member was expanded from), else inside a
// present original zip copy, else by the material's product.
std::vector<const library_view::CopyEvidenceRow*> resolve_reference_copies(
    const std::filesystem::path& data_root, const std::vector<library_view::CopyEvidenceRow>& rows,
    const orchestrator::RecipeMaterial& material);

struct PlannedRemoval {
  json::Value preview;  // the "library.removalPreview" answer
  std::vector<PlannedFile> files;
};

// Selects, describes and fingerprints the copies a removal would delete. A
// copy that reads "unreadable" because it lies outside the data root (in
// another folder, or under a data root that is gone) carries the reason the
// removal would refuse it with ("reason").
// Codes: "invalid_params", "store_failed", "target_not_found",
// "too_many_files", "copy_not_found", "reference_read_failed".
Result<PlannedRemoval, Code> plan_library_removal(library_download::LibraryDownloadService& service,
                                                  const Target& target,
                                                  const std::optional<std::vector<std::string>>& copy_ids,
                                                  const ReferenceStores& stores);

// --- the removal task ------------------------------------------------------

struct RemoveFilesTask {
  std::filesystem::path data_root;
  std::vector<PlannedFile> files;
  std::shared_ptr<library_download::LibraryDownloadService> service;  // library store and copy-writes lock
  // The longest pass over the copies' paths that the last check of a file
  // may run inside the library's write lock, after another program's
  // commits kept overtaking the passes before the lock (last_check.hpp); a
  // library that takes longer is only read before the lock. Tests set it to
  // zero to read every such commit before the lock.
  std::chrono::nanoseconds rows_under_lock_budget{std::chrono::milliseconds(25)};
};

// Checks and deletes each planned file in turn, one progress event per
// handled file; cancellation is seen between files only.
orchestrator::TaskBodyOutcome run_remove_files_task(RemoveFilesTask& task, orchestrator::TaskContext& context);

// --- status and resolution --------------------------------------------------

struct FoundRemoval {
  std::string task_id;
  RemovalPlan plan;
};

// The removal stored under `removal_id`; none when there is none; "store_failed".
Result<std::optional<FoundRemoval>, Code> find_removal_record(library_download::LibraryDownloadService& service,
                                                              std::string_view removal_id);

Result<json::Value, Code> build_removal_status(library_download::LibraryDownloadService& service,
                                               std::string_view task_id, const RemovalPlan& plan);

// {"schemaVersion","target","items"}: the unconfirmed removals of the target
// or touching it.
Result<json::Value, Code> list_pending_removals(library_download::LibraryDownloadService& service,
                                                const Target& target);

bool removal_touches_target(const std::vector<PlannedFile>& files, const Target& target);

// Whether the stored removal `text` touches the product or the copies (or
// their stored files); the download batch check.
Result<bool, Code> check_pending_removal_touches_files(std::string_view text,
                                                       const std::vector<std::string>& copy_ids,
                                                       std::string_view product_id, zov_store::ZovStore& store);

// The files that the removals among `task_ids` (the tasks an earlier run
// left unfinished) planned: by item, their paths below the item folder ("/"
// between names). A record that cannot be read names none.
std::map<std::string, std::set<std::string>> find_interrupted_removal_files(
    orchestrator::TaskStore& tasks, const std::unordered_set<std::string>& task_ids);

// Inspects the files an unfinished removal never reported and settles its
// task as cancelled. Codes: "store_failed", "removal_not_found",
// "inspection_not_required", "removal_conflict".
Result<json::Value, Code> resolve_removal_after_inspection(library_download::LibraryDownloadService& service,
                                                           std::string_view removal_id,
                                                           std::uint64_t observed_revision);

// --- methods -----------------------------------------------------------------

// "library.removalPreview", "library.removeFiles", "library.removalStatus",
// "library.pendingRemovals", "library.resolveRemoval"; any other name is
// "invalid_params".
Result<json::Value, Code> route_library_removal_method(library_download::LibraryDownloadService& service,
                                                       std::string_view method, const json::Value& params,
                                                       const ReferenceStores& stores);

}  // namespace kiv::acquisition::removal
