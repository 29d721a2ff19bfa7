#include "acquisition/warehouse/warehouse_maintenance.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "acquisition/library_download/artifact_inspection.hpp"
#include "acquisition/library_download/download_service.hpp"
#include "acquisition/removal/last_check.hpp"
#include "acquisition/removal/library_removal.hpp"
#include "acquisition/shared/library_fs.hpp"
#include "acquisition/warehouse/warehouse_import.hpp"
#include "common/codec_impl.hpp"
#include "common/codec_io.hpp"
#include "common/file_io.hpp"
#include "common/folder_removal.hpp"
#include "common/fs_safe.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "orchestrator/time/clock.hpp"
#include "platform/process_heap.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::acquisition::warehouse {

namespace fs = std::filesystem;
using orchestrator::AppErrorV1;
using orchestrator::ErrorCategory;

namespace detail_warehouse_maintenance {

constexpr auto kGenerateVpmResult = json::record<GenerateVpmResult>(
    "GenerateVpmResult", json::Unknown::Refuse,
    json::field("correlationId", &GenerateVpmResult::correlation_id),
    json::field("warehouseItemId", &GenerateVpmResult::warehouse_item_id),
    json::field("packageId", &GenerateVpmResult::package_id),
    json::field("archiveRelativePath", &GenerateVpmResult::archive_relative_path),
    json::field("archiveSha256", &GenerateVpmResult::archive_sha256),
    json::field("importCorrelationId", &GenerateVpmResult::import_correlation_id).omit_when_absent());

constexpr auto kDeleteOriginalsResult = json::record<DeleteOriginalsResult>(
    "DeleteOriginalsResult", json::Unknown::Refuse,
    json::field("correlationId", &DeleteOriginalsResult::correlation_id),
    json::field("warehouseItemId", &DeleteOriginalsResult::warehouse_item_id),
    json::field("deletedCount", &DeleteOriginalsResult::deleted_count),
    json::field("deletedRelativePaths", &DeleteOriginalsResult::deleted_relative_paths),
    json::field("keptGeneratedSha256", &DeleteOriginalsResult::kept_generated_sha256));

MaintenanceError maintenance_failure(MaintenanceError::Kind kind, std::string item, std::string reason = {}) {
  MaintenanceError e;
  e.kind = kind;
  e.warehouse_item_id = std::move(item);
  e.reason = std::move(reason);
  return e;
}

MaintenanceError store_failure(const zov_store::ZovStoreError& error) {
  return maintenance_failure(MaintenanceError::Kind::Store, {}, error.to_string());
}

MaintenanceError io_failure(std::string reason) {
  return maintenance_failure(MaintenanceError::Kind::Io, {}, std::move(reason));
}

// The item in "generate_vpm" mode, or the refusal.
Result<zov_store::WarehouseEntryDetail, MaintenanceError> read_generate_vpm_item(zov_store::ZovStore& store,
                                                                              const std::string& item_id,
                                                                              zov_store::ArtifactMode fallback) {
  auto detail = zov_store::read_warehouse_item_detail(store, item_id, fallback);
  if (!detail) return Err(store_failure(detail.error()));
  if (!*detail) return Err(maintenance_failure(MaintenanceError::Kind::EntryNotFound, item_id));
  if ((*detail)->effective_artifact_mode != zov_store::ArtifactMode::GenerateVpm) {
    MaintenanceError e = maintenance_failure(MaintenanceError::Kind::InvalidState, item_id);
    e.effective_mode = std::string(zov_store::stored_text((*detail)->effective_artifact_mode));
    return Err(std::move(e));
  }
  return std::move(**detail);
}

// Sets the generation's cancellation flag once the task is asked to stop;
// stops watching when destroyed.
class CancellationWatcher {
 public:
  CancellationWatcher(orchestrator::TaskContext& context, std::shared_ptr<std::atomic<bool>> flag)
      : thread_([this, &context, flag = std::move(flag)] {
          std::unique_lock lock(mutex_);
          while (!done_) {
            lock.unlock();
            const bool stop = orchestrator::is_task_cancellation_requested(context);
            lock.lock();
            if (stop) {
              flag->store(true);
              return;
            }
            changed_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; });
          }
        }) {}
  ~CancellationWatcher() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  CancellationWatcher(const CancellationWatcher&) = delete;
  CancellationWatcher& operator=(const CancellationWatcher&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

// Deletes the generation's staging folder (the pipeline's work and the
// archive it packed) once the archive is copied, or when the task fails
// after the generation started. Links inside are removed as links, never
// followed, and read-only entries the Editor left are removed too; failures
// are ignored.
class StagingFolderRemoval {
 public:
  explicit StagingFolderRemoval(fs::path folder) : folder_(std::move(folder)) {}
  ~StagingFolderRemoval() { remove_now(); }
  StagingFolderRemoval(const StagingFolderRemoval&) = delete;
  StagingFolderRemoval& operator=(const StagingFolderRemoval&) = delete;

  void remove_now() {
    if (folder_.empty()) return;
    (void)common::remove_directory_tree_robust(folder_);
    folder_.clear();
  }

 private:
  fs::path folder_;
};

Result<GenerateVpmResult, MaintenanceError> generate_vpm(const GenerateVpmRequest& request,
                                                         zov_store::ZovStore& store,
                                                         VpmGenerationService& generation,
                                                         orchestrator::TaskContext& context) {
  const std::string& item_id = request.warehouse_item_id;
  auto item = read_generate_vpm_item(store, item_id, request.default_artifact_mode);
  if (!item) return Err(std::move(item.error()));
  auto copies = zov_store::list_warehouse_item_copies(store, item_id);
  if (!copies) return Err(store_failure(copies.error()));
  const std::vector<zov_store::ArtifactCopy> originals = collect_original_copy_refs(*copies);
  if (originals.empty()) return Err(maintenance_failure(MaintenanceError::Kind::NoOriginalMaterial, item_id));
  for (const auto& copy : *copies) {
    if (copy.role == zov_store::CopyRole::GeneratedVpm) {
      return Err(maintenance_failure(MaintenanceError::Kind::AlreadyGenerated, item_id));
    }
  }
  VpmGenerationRequest generation_request;
  for (const auto& copy : originals) {
    generation_request.sources.push_back(GenerationSource{common::path_from_utf8(copy.stored_path), copy.artifact_sha256});
  }
  generation_request.display_name = item->display_name;
  generation_request.item_folder = request.warehouse_root / common::path_from_utf8(item->folder_name);
  generation_request.staging_folder = name_generation_staging_folder(item_id);
  generation_request.correlation_id = request.correlation_id;
  generation_request.cancel = std::make_shared<std::atomic<bool>>(false);

  Result<GeneratedVpmPackage, VpmGenerationFailure> generated = Err(VpmGenerationFailure{});
  StagingFolderRemoval staging(generation_request.staging_folder);
  {
    CancellationWatcher watcher(context, generation_request.cancel);
    generated = generation.generate_vpm_through_staging_project(generation_request);
  }
  if (!generated) return Err(generation_error_to_maintenance_error(generated.error()));

  const std::string archive_name = library_fs::path_text_lossy(generated->archive_path.filename());
  const std::string relative_path = fmt::format("vpm/{}", archive_name);
  const fs::path destination = generation_request.item_folder / "vpm" / generated->archive_path.filename();
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return Err(io_failure(ec.message()));
  if (auto placed = common::copy_file_replacing(generated->archive_path, destination); !placed) {
    const common::FsError& error = placed.error();
    return Err(io_failure(error.os_error != 0 ? common::error_text(error.system_error()) : error.message));
  }
  auto hashed = library_download::hash_file_sha256(destination);
  if (!hashed) return Err(io_failure(hashed.error().message));
  const std::string digest = "sha256:" + library_download::encode_lower_hex(*hashed);
  if (digest != generated->archive_sha256) {
    MaintenanceError e = maintenance_failure(MaintenanceError::Kind::GenerationFailed, item_id,
                                             fmt::format("the copied archive {} != published {}", digest,
                                                         generated->archive_sha256));
    e.code = "kiv.warehouse.copy_drift";
    return Err(std::move(e));
  }
  staging.remove_now();
  const std::string now = orchestrator::SystemClock().format_now_rfc3339_millis();
  const auto size = fs::file_size(destination, ec);
  if (ec) return Err(io_failure(ec.message()));
  zov_store::NewLocalArtifact artifact;
  artifact.artifact_sha256 = digest;
  artifact.size_bytes = size;
  if (!archive_name.empty()) artifact.suggested_file_name = archive_name;
  artifact.first_seen_at = now;
  if (auto registered = zov_store::register_local_artifact(store, artifact); !registered) {
    return Err(store_failure(registered.error()));
  }
  auto added = zov_store::add_artifact_copy(store, item_id, digest, relative_path,
                                            library_fs::path_text_lossy(destination),
                                            zov_store::CopyRole::GeneratedVpm, now);
  if (!added) return Err(store_failure(added.error()));
  GenerateVpmResult result;
  result.correlation_id = request.correlation_id;
  result.warehouse_item_id = item_id;
  result.package_id = generated->package_id;
  result.archive_relative_path = relative_path;
  result.archive_sha256 = digest;
  result.import_correlation_id = request.import_correlation_id;
  return result;
}

// The item's folder: the warehouse root joined with the item's folder name.
struct ItemFolder {
  fs::path warehouse_root;
  fs::path folder;
  // The folder's names below the root.
  std::vector<std::string> names;
};

// Whether the library the task works on is the one in the data root: where
// a data root is gone, the way out named differs.
bool library_in_root(const zov_store::ZovStore& store, const fs::path& root) {
  const auto& library = store.path();
  return library && library_fs::lies_directly_in(*library, root);
}

// The original's file as reached along its stored path: where it was
// found, its folder held open and the file open for reading.
struct ReachedOriginal {
  library_fs::CheckedFile checked;
  library_fs::ReachedFile file;
};

// Why the original cannot be reached from the item's folder along its
// stored path.
std::string reach_refusal(const zov_store::ArtifactCopy& copy, const library_fs::ReachFailure& failure) {
  using Fault = library_fs::ReachFault;
  switch (failure.fault) {
    case Fault::NotAFile: return fmt::format("{} is not an ordinary file", copy.stored_path);
    case Fault::Outside: return fmt::format("{} is outside the item's folder", copy.stored_path);
    case Fault::FolderMissing:
    case Fault::Redirected:
    case Fault::Changed:
      return fmt::format("{} cannot be reached inside the item's folder: {}", copy.stored_path,
                         library_fs::reach_failure_text(failure));
    case Fault::Missing:
    case Fault::Unreadable:
    case Fault::NotRemoved:
      break;
  }
  return fmt::format("{} cannot be examined: {}", copy.stored_path, library_fs::reach_failure_text(failure));
}

// The original's file, reached from the warehouse root through the item's
// folder along its stored path without following a link, open for reading;
// none when its name is absent from its own folder. A folder missing on the
// way is no proof that the file is gone (it may be moved back): refused.
// The part of the stored path up to the warehouse root may spell it
// otherwise than this start was given it (`library_fs::stored_names_below`).
Result<std::optional<ReachedOriginal>, std::string> reach_original(const zov_store::ArtifactCopy& copy,
                                                                   const ItemFolder& item,
                                                                   const zov_store::ZovStore& store) {
  const fs::path stored = common::path_from_utf8(copy.stored_path);
  auto names = library_fs::stored_names_below(item.warehouse_root, stored);
  if (!names) {
    if (names.error().fault == library_fs::ReachFault::Outside) {
      return Err(library_fs::outside_root_text(names.error(), item.warehouse_root, copy.relative_path,
                                               library_in_root(store, item.warehouse_root)));
    }
    return Err(reach_refusal(copy, names.error()));
  }
  if (names->size() <= item.names.size() || !std::equal(item.names.begin(), item.names.end(), names->begin())) {
    return Err(reach_refusal(copy, library_fs::ReachFailure{library_fs::ReachFault::Outside, {}, stored}));
  }
  auto found = library_fs::reach_stored_file(item.warehouse_root, stored, std::move(names).value());
  if (!found) {
    if (found.error().fault == library_fs::ReachFault::Missing) return std::optional<ReachedOriginal>();
    return Err(reach_refusal(copy, found.error()));
  }
  return std::optional<ReachedOriginal>(ReachedOriginal{std::move(found->checked), std::move(found->reached)});
}

// Refuses (io, with the reason) unless the item's folder is reached from
// the warehouse root by its name (not a link, not a mount point); the
// item's folder otherwise. An original that cannot be reached along its
// stored path stops the deletions when its turn comes, at the start as
// during the run, and the task names it and why.
Result<ItemFolder, MaintenanceError> check_item_folder(const fs::path& warehouse_root, const std::string& folder_name) {
  ItemFolder item{warehouse_root, warehouse_root / common::path_from_utf8(folder_name), {}};
  auto names = library_fs::names_below(item.warehouse_root, item.folder);
  if (!names) {
    return Err(io_failure(fmt::format("the item folder {} is not inside the warehouse root {}",
                                      library_fs::path_text_lossy(item.folder),
                                      library_fs::path_text_lossy(warehouse_root))));
  }
  item.names = std::move(*names);
  if (auto reached = library_fs::reach_folder(item.warehouse_root, item.folder); !reached) {
    return Err(io_failure(fmt::format("the item folder {} cannot be reached inside the warehouse root: {}",
                                      library_fs::path_text_lossy(item.folder),
                                      library_fs::reach_failure_text(reached.error()))));
  }
  return item;
}

// A generated copy as it was proven before the originals go: its row and
// the file that was hashed, by its identity and size.
struct ProvenCopy {
  std::string copy_id;
  std::string stored_path;
  std::string relative_path;
  std::string digest;
  common::FileIdentity identity;
  std::uint64_t size = 0;
};

// The file a generated copy's stored path names now, reached from the data
// root as the originals are (no link followed on the way or at its name),
// with its identity and size.
struct OpenedCopy {
  common::File file;
  common::FileIdentity identity;
  std::uint64_t size = 0;
};

// Why a generated copy cannot be proven: it lies outside the data root as
// this start was given it (the task's io variant, as for an original), or
// it cannot be read as recorded (generated artifact missing).
struct GeneratedRefusal {
  bool outside = false;
  std::string reason;
};

Result<OpenedCopy, GeneratedRefusal> open_generated_copy(const std::string& stored_path, const std::string& relative_path,
                                                         const fs::path& root, const zov_store::ZovStore& store) {
  auto found = library_fs::reach_stored_file(root, common::path_from_utf8(stored_path));
  if (!found) {
    if (found.error().fault == library_fs::ReachFault::Outside) {
      return Err(GeneratedRefusal{true, library_fs::outside_root_text(found.error(), root, relative_path,
                                                                     library_in_root(store, root))});
    }
    return Err(GeneratedRefusal{
        false, fmt::format("{} is unreadable: {}", stored_path, library_fs::reach_failure_text(found.error()))});
  }
  library_fs::ReachedFile& reached = found->reached;
  return OpenedCopy{std::move(reached.file), reached.expected.identity, reached.expected.size.value_or(0)};
}

// Hashes the generated copy through one handle.
Result<ProvenCopy, GeneratedRefusal> prove_generated_copy(const zov_store::ArtifactCopy& copy, const fs::path& root,
                                                          const zov_store::ZovStore& store) {
  KIV_TRY(OpenedCopy opened, open_generated_copy(copy.stored_path, copy.relative_path, root, store));
  auto hashed = library_download::hash_open_file_sha256(opened.file, common::path_from_utf8(copy.stored_path));
  if (!hashed) {
    return Err(GeneratedRefusal{false, fmt::format("{} is unreadable: {}", copy.stored_path, hashed.error().message)});
  }
  const std::string digest = "sha256:" + library_download::encode_lower_hex(*hashed);
  if (digest != copy.artifact_sha256) {
    return Err(GeneratedRefusal{false, fmt::format("{} hashes to {}, the generation receipt recorded {}",
                                                   copy.stored_path, digest, copy.artifact_sha256)});
  }
  return ProvenCopy{copy.copy_id, copy.stored_path, copy.relative_path, digest, opened.identity, opened.size};
}

// Why the generated copy is no longer as proven, as the library (its row
// now, null when it has none) and the disk show it; none while it is.
std::optional<std::string> generated_copy_changed(const library_view::CopyEvidenceRow* row, const ProvenCopy& proven,
                                                  const fs::path& root, const zov_store::ZovStore& store) {
  if (row == nullptr || row->copy.stored_path != proven.stored_path || row->copy.artifact_sha256 != proven.digest) {
    return fmt::format("the library no longer records the generated copy {} as it was hashed", proven.stored_path);
  }
  auto opened = open_generated_copy(proven.stored_path, proven.relative_path, root, store);
  if (!opened) return std::move(opened.error().reason);
  if (opened->identity != proven.identity || opened->size != proven.size) {
    return fmt::format("{} was replaced since it was hashed", proven.stored_path);
  }
  return std::nullopt;
}

// Why the original `copy` may not be deleted: another copy, outside this
// task's originals, names the same stored file.
std::string original_claimed(const zov_store::ArtifactCopy& copy, const removal::ClaimingCopy& other) {
  return fmt::format("the file of the original {} is also the stored file of the copy {} of the item {}",
                     copy.relative_path, other.copy_id, other.warehouse_item_id);
}

// Why the reached original is not the file the library recorded for `copy`:
// another size than `recorded_size` (when the library has one), or content
// that hashes (through the open file) to another digest; none when it is
// that file.
std::optional<std::string> original_differs(ReachedOriginal& original, const zov_store::ArtifactCopy& copy,
                                            std::optional<std::uint64_t> recorded_size) {
  const std::uint64_t size = original.file.expected.size.value_or(0);
  if (recorded_size && size != *recorded_size) {
    return fmt::format("the original {} is not the file the library recorded: it holds {} bytes, the library "
                       "recorded {}",
                       copy.relative_path, size, *recorded_size);
  }
  auto hashed = library_download::hash_open_file_sha256(original.file.file, common::path_from_utf8(copy.stored_path));
  if (!hashed) return fmt::format("{} cannot be read: {}", copy.stored_path, hashed.error().message);
  const std::string digest = "sha256:" + library_download::encode_lower_hex(*hashed);
  if (digest != copy.artifact_sha256) {
    return fmt::format("the original {} is not the file the library recorded: it hashes to {}, the library "
                       "recorded {}",
                       copy.relative_path, digest, copy.artifact_sha256);
  }
  return std::nullopt;
}

}  // namespace detail_warehouse_maintenance

KIV_JSON_RECORD(GenerateVpmResult, detail_warehouse_maintenance::kGenerateVpmResult)
KIV_JSON_RECORD(DeleteOriginalsResult, detail_warehouse_maintenance::kDeleteOriginalsResult)

AppErrorV1 maintenance_error_to_app_error(const MaintenanceError& error, const std::string& correlation_id) {
  using Kind = MaintenanceError::Kind;
  struct Row {
    const char* code;
    ErrorCategory category;
  };
  Row row{};
  switch (error.kind) {
    case Kind::Store: row = {"kiv.warehouse.storeFailed", ErrorCategory::Internal}; break;
    case Kind::Io: row = {"kiv.warehouse.maintenanceIoFailed", ErrorCategory::ExternalFailure}; break;
    case Kind::EntryNotFound: row = {"kiv.warehouse.entry_not_found", ErrorCategory::Validation}; break;
    case Kind::InvalidState: row = {"kiv.warehouse.invalid_state", ErrorCategory::Conflict}; break;
    case Kind::GeneratedArtifactMissing:
      row = {"kiv.warehouse.generated_artifact_missing", ErrorCategory::Conflict};
      break;
    case Kind::NoOriginalMaterial: row = {"kiv.warehouse.no_original_material", ErrorCategory::Conflict}; break;
    case Kind::AlreadyGenerated: row = {"kiv.warehouse.already_generated", ErrorCategory::Conflict}; break;
    case Kind::GenerationFailed: row = {"kiv.warehouse.generation_failed", ErrorCategory::ExternalFailure}; break;
  }
  AppErrorV1 out =
      new_app_error_with_cloned_code(row.code, row.category, "errors.warehouse.maintenanceFailed", correlation_id);
  switch (error.kind) {
    case Kind::Store:
    case Kind::Io:
      if (!error.reason.empty()) out = app_error_with_string_param(std::move(out), "reason", error.reason);
      break;
    case Kind::EntryNotFound:
    case Kind::NoOriginalMaterial:
    case Kind::AlreadyGenerated:
      out = app_error_with_string_param(std::move(out), "warehouseItemId", error.warehouse_item_id);
      break;
    case Kind::InvalidState:
      out = app_error_with_string_param(std::move(out), "warehouseItemId", error.warehouse_item_id);
      out = app_error_with_string_param(std::move(out), "effectiveMode", error.effective_mode);
      break;
    case Kind::GeneratedArtifactMissing:
      out = app_error_with_string_param(std::move(out), "warehouseItemId", error.warehouse_item_id);
      out = app_error_with_string_param(std::move(out), "reason", error.reason);
      break;
    case Kind::GenerationFailed:
      out = app_error_with_string_param(std::move(out), "code", error.code);
      out = app_error_with_string_param(std::move(out), "reason", error.reason);
      break;
  }
  const auto path_list = [](const std::vector<std::string>& paths) {
    json::Value list = json::Value::array();
    for (const std::string& path : paths) list.push_back(path);
    return json::write_compact(list);
  };
  if (!error.deleted_relative_paths.empty()) {
    if (!out.params) out.params.emplace();
    (*out.params)["deletedCount"] = static_cast<std::uint64_t>(error.deleted_relative_paths.size());
    (*out.params)["deletedRelativePaths"] = path_list(error.deleted_relative_paths);
  }
  if (!error.kept_relative_paths.empty()) {
    if (!out.params) out.params.emplace();
    (*out.params)["keptRelativePaths"] = path_list(error.kept_relative_paths);
  }
  out.recoverable = true;
  return out;
}

MaintenanceError generation_error_to_maintenance_error(const VpmGenerationFailure& failure) {
  MaintenanceError e;
  e.kind = MaintenanceError::Kind::GenerationFailed;
  if (failure.cancelled) {
    e.code = "kiv.warehouse.generation_cancelled";
    e.reason = "cancelled at a package boundary";
  } else {
    e.code = failure.code;
    e.reason = "the staging chain refused the generation";
  }
  return e;
}

std::vector<zov_store::ArtifactCopy> collect_original_copy_refs(const std::vector<zov_store::ArtifactCopy>& copies) {
  std::vector<zov_store::ArtifactCopy> out;
  for (const auto& copy : copies) {
    if (copy.role == zov_store::CopyRole::Original) out.push_back(copy);
  }
  return out;
}

fs::path name_generation_staging_folder(std::string_view warehouse_item_id) {
  static std::atomic<std::uint64_t> counter{0};
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return temp / fmt::format("kiv-genpub-{}-pid{}-t{:016x}-{}", warehouse_item_id, common::current_process_id(),
                            static_cast<std::uint64_t>(nanos < 0 ? 0 : nanos), counter.fetch_add(1));
}

orchestrator::TaskBodyOutcome run_generate_vpm_task(const GenerateVpmRequest& request,
                                                    const std::shared_ptr<zov_store::ZovStore>& store,
                                                    const VpmGenerationServicePtr& generation,
                                                    orchestrator::TaskContext& context) {
  auto result = detail_warehouse_maintenance::generate_vpm(request, *store, *generation, context);
  if (!result) return Err(maintenance_error_to_app_error(result.error(), request.correlation_id));
  json::Value value = json::to_value(*result);
  orchestrator::report_task_progress(context, value);
  return std::optional<json::Value>(std::move(value));
}

Result<orchestrator::CommandAcceptedV1, AppErrorV1> accept_generate_vpm_task(const orchestrator::TaskRuntimePtr& runtime,
                                                                             std::shared_ptr<zov_store::ZovStore> store,
                                                                             VpmGenerationServicePtr generation,
                                                                             GenerateVpmRequest request) {
  orchestrator::TaskCommand command;
  command.correlation_id = request.correlation_id;
  command.body = [request = std::move(request), store = std::move(store),
                  generation = std::move(generation)](orchestrator::TaskContext& context) {
    return run_generate_vpm_task(request, store, generation, context);
  };
  return orchestrator::accept_task_command(runtime, std::move(command));
}

orchestrator::TaskBodyOutcome run_delete_originals_task(const DeleteOriginalsRequest& request,
                                                        const std::shared_ptr<zov_store::ZovStore>& store,
                                                        orchestrator::TaskContext& context) {
  namespace d = detail_warehouse_maintenance;
  using Kind = MaintenanceError::Kind;
  const std::string& item_id = request.warehouse_item_id;
  DeleteOriginalsResult result;
  // A failure names the originals deleted before it.
  auto fail = [&](MaintenanceError e) -> orchestrator::TaskBodyOutcome {
    e.deleted_relative_paths = result.deleted_relative_paths;
    return Err(maintenance_error_to_app_error(e, request.correlation_id));
  };
  auto item = d::read_generate_vpm_item(*store, item_id, request.default_artifact_mode);
  if (!item) return fail(item.error());
  auto copies = zov_store::list_warehouse_item_copies(*store, item_id);
  if (!copies) return fail(d::store_failure(copies.error()));

  // The item's folder first: one that cannot be reached by its name fails
  // the task as such, whichever of its copies would meet it first.
  const fs::path& root = request.warehouse_root;
  auto item_folder = d::check_item_folder(root, item->folder_name);
  if (!item_folder) return fail(item_folder.error());
  // The generated copies are reached from the data root as the originals
  // are: one stored under another folder than the data root is refused as
  // an original there would be.
  std::vector<d::ProvenCopy> generated;
  for (const auto& copy : *copies) {
    if (copy.role != zov_store::CopyRole::GeneratedVpm) continue;
    auto proven = d::prove_generated_copy(copy, root, *store);
    if (!proven) {
      d::GeneratedRefusal& why = proven.error();
      if (why.outside) return fail(d::io_failure(std::move(why.reason)));
      return fail(d::maintenance_failure(Kind::GeneratedArtifactMissing, item_id, std::move(why.reason)));
    }
    generated.push_back(std::move(proven).value());
  }
  if (generated.empty()) {
    return fail(d::maintenance_failure(Kind::GeneratedArtifactMissing, item_id,
                                       "the entry holds no generated VPM artifact"));
  }
  const std::vector<zov_store::ArtifactCopy> originals = collect_original_copy_refs(*copies);
  // Originals stored under another folder than the data root, in any
  // spelling of it: the start was given another data root than the one
  // they were stored under, and none of them is this task's to delete.
  for (const auto& copy : originals) {
    auto names = library_fs::stored_names_below(root, common::path_from_utf8(copy.stored_path));
    if (!names && names.error().fault == library_fs::ReachFault::Outside) {
      return fail(d::io_failure(library_fs::outside_root_text(names.error(), root, copy.relative_path,
                                                              d::library_in_root(*store, root))));
    }
  }

  // Every failure from here on (the item, its generated copies and where
  // its originals are stored all checked) names the originals kept: those
  // from `from` on, the one it was at included where its file stays.
  auto fail_keeping = [&](MaintenanceError e, std::size_t from) {
    for (std::size_t i = from; i < originals.size(); ++i) e.kept_relative_paths.push_back(originals[i].relative_path);
    return fail(std::move(e));
  };

  // The rows are read as the removal reads them: through the library's kept
  // listing, each original's last check under the library's write lock and
  // the copy-writes lock where the task has it (removal/last_check.hpp).
  library_view::StoredCopyListing own_listing;
  library_view::StoredCopyListing& listing = request.library ? request.library->stored_copies : own_listing;
  removal::LastCheck last_check(*store, listing, request.library ? &request.library->copy_writes : nullptr, {});
  std::set<std::string, std::less<>> task_originals;
  for (const auto& copy : originals) task_originals.insert(copy.copy_id);
  // The rows are brought up to date before the first original's patience
  // starts: in a library never listed here that takes as long as the
  // library is large, and no commit of another program meanwhile may count
  // against the first original.
  if (!originals.empty()) {
    // What the library list kept of the copies goes stale with the first
    // deletion: its room goes to the rows the checks read.
    if (request.library) {
      request.library->listed_copy_facts.let_go();
      platform::release_free_heap();
    }
    if (auto prepared = last_check.prepare(); !prepared) {
      const removal::NotChecked& why = prepared.error();
      return fail_keeping(why.store_error ? d::store_failure(*why.store_error)
                                          : d::maintenance_failure(Kind::Store, item_id, why.reason),
                          0);
    }
  }

  result.correlation_id = request.correlation_id;
  result.warehouse_item_id = item_id;
  result.kept_generated_sha256 = generated.front().digest;
  // Set when a check stops the deletions: why, and whether a generated
  // copy is the cause, or another program that held the library or kept it
  // changing.
  std::optional<std::string> stopped;
  bool generated_lost = false;
  bool library_busy = false;
  std::size_t next = 0;
  for (; next < originals.size(); ++next) {
    const zov_store::ArtifactCopy& copy = originals[next];
    if (orchestrator::is_task_cancellation_requested(context)) {
      json::Value payload = json::Value::object();
      payload["kind"] = "warehouse.deleteOriginals.cancelled";
      payload["deletedCount"] = result.deleted_count;
      orchestrator::report_task_progress(context, std::move(payload));
      return std::optional<json::Value>();
    }
    auto reached = d::reach_original(copy, *item_folder, *store);
    if (!reached) {
      stopped = reached.error();
      break;
    }
    // The file is compared with the recorded one by content, through the
    // handle that was opened as checked, before the library is locked: the
    // hash takes as long as the file is large.
    if (*reached) {
      auto content = zov_store::find_local_artifact(*store, copy.artifact_sha256);
      if (!content) return fail_keeping(d::store_failure(content.error()), next);
      std::optional<std::uint64_t> recorded_size;
      if (*content) recorded_size = (*content)->size_bytes;
      if (auto differs = d::original_differs(**reached, copy, recorded_size)) {
        stopped = std::move(differs);
        break;
      }
    }
    // The last check and the deletion, while no writer of any process can
    // commit to the library: the original's row as checked, no other copy
    // naming its file (a file already gone is nobody's to lose: only its row
    // goes), and every generated copy as hashed.
    removal::LastCheck::File checked;
    checked.stored_path = copy.stored_path;
    checked.check_claims = reached->has_value();
    checked.passed_over = [&](std::string_view copy_id) { return task_originals.count(copy_id) != 0; };
    checked.rows.push_back(copy.copy_id);
    for (const d::ProvenCopy& proven : generated) checked.rows.push_back(proven.copy_id);
    auto held = last_check.hold(checked);
    if (!held) {
      // Another program kept the library held or changing: this original
      // and those after it are kept, and the task says why.
      const removal::NotChecked& why = held.error();
      if (why.store_error) return fail_keeping(d::store_failure(*why.store_error), next);
      const std::size_t kept = originals.size() - next;
      stopped = kept == 1 ? fmt::format("{}, so the original {} was kept", why.reason, copy.relative_path)
                          : fmt::format("{}, so {} originals were kept, the first of them {}", why.reason, kept,
                                        copy.relative_path);
      library_busy = true;
      break;
    }
    zov_store::WriteTransaction& hold = (*held)->transaction();
    const removal::StandingRows& rows = (*held)->rows();
    const library_view::CopyEvidenceRow* own = rows.row(copy.copy_id);
    if (own == nullptr || own->copy.stored_path != copy.stored_path) {
      // Deleted meanwhile, row and file, by another run for the item: not
      // this task's to count.
      const bool file_gone =
          !*reached || !(*reached)->file.folder.child_info((*reached)->checked.name).has_value();
      if (own == nullptr && file_gone) continue;
      stopped = fmt::format("the library no longer records the original {} as it was checked", copy.relative_path);
      break;
    }
    // A file already gone is nobody's to lose: only its row goes (the
    // check looked for another copy naming it only where it is there).
    if (rows.claim()) {
      stopped = d::original_claimed(copy, *rows.claim());
      break;
    }
    for (const d::ProvenCopy& proven : generated) {
      if (auto changed = d::generated_copy_changed(rows.row(proven.copy_id), proven, root, *store)) {
        stopped = std::move(changed);
        generated_lost = true;
        break;
      }
    }
    if (stopped) break;
    // Whether this task deleted the file: one already gone, or gone
    // meanwhile, loses its row but is not counted as deleted here.
    bool deleted_file = false;
    if (*reached) {
      d::ReachedOriginal& file = **reached;
      auto removed = library_fs::remove_reached_file(file.file, file.checked);
      using Fault = library_fs::ReachFault;
      if (removed) {
        deleted_file = true;
      } else if (removed.error().fault == Fault::NotRemoved) {
        // The system refused the deletion (a file made immutable, a folder
        // that refuses it): this original and those after it stay.
        return fail_keeping(
            d::io_failure(fmt::format("{}: {}", copy.stored_path, common::error_text(removed.error().error))), next);
      } else if (removed.error().fault == Fault::Changed) {
        stopped = fmt::format("the original {} was written, moved or replaced after it was hashed", copy.relative_path);
        if (removed.error().kept_under) *stopped += "; " + library_fs::reach_failure_text(removed.error());
        break;
      } else if (removed.error().fault != Fault::Missing) {
        stopped = d::reach_refusal(copy, removed.error());
        break;
      }
    }
    // A failure from here leaves the row of a file this task deleted: the
    // failure names it among the deleted, and those after it as kept.
    auto fail_after_removal = [&](const zov_store::ZovStoreError& error) {
      if (deleted_file) result.deleted_relative_paths.push_back(copy.relative_path);
      return fail_keeping(d::store_failure(error), next + 1);
    };
    if (auto deleted = zov_store::delete_artifact_copy(hold.locked(), copy.copy_id); !deleted) {
      return fail_after_removal(deleted.error());
    }
    if (auto committed = hold.commit(); !committed) return fail_after_removal(committed.error());
    held->reset();
    if (!deleted_file) continue;
    result.deleted_relative_paths.push_back(copy.relative_path);
    ++result.deleted_count;
    json::Value payload = json::Value::object();
    payload["kind"] = "warehouse.deleteOriginals.originalDeleted";
    payload["relativePath"] = copy.relative_path;
    payload["deletedCount"] = result.deleted_count;
    orchestrator::report_task_progress(context, std::move(payload));
  }
  // The generated copies, hashed again once originals are gone: the task
  // names a kept digest only for a copy that is still there as recorded.
  if (!generated_lost && result.deleted_count > 0) {
    for (const d::ProvenCopy& proven : generated) {
      zov_store::ArtifactCopy again;
      again.copy_id = proven.copy_id;
      again.stored_path = proven.stored_path;
      again.relative_path = proven.relative_path;
      again.artifact_sha256 = proven.digest;
      auto now = d::prove_generated_copy(again, root, *store);
      if (!now || now->identity != proven.identity) {
        stopped = now ? fmt::format("{} was replaced while the originals were deleted", proven.stored_path)
                      : std::move(now.error().reason);
        generated_lost = true;
        break;
      }
    }
  }
  if (!stopped) return std::optional<json::Value>(json::to_value(result));
  // A check that stops the deletions fails the task, as a deletion that
  // cannot be made does: the originals deleted before it stay deleted, and
  // the error names them, the originals kept and why.
  const std::size_t kept_count = originals.size() - next;
  MaintenanceError error;
  if (generated_lost) {
    error = d::maintenance_failure(Kind::GeneratedArtifactMissing, item_id,
                                   fmt::format("{}; {} of {} originals were deleted before, {} kept", *stopped,
                                               result.deleted_count, originals.size(), kept_count));
  } else if (library_busy) {
    // A store failure as any other (its category and flags stay those of
    // the store variant); that its cause lies outside, and that a later run
    // may succeed, is said in its reason.
    error = d::maintenance_failure(
        Kind::Store, item_id, *stopped + "; a new run may delete them once the other program lets go of the library");
  } else {
    error = d::io_failure(*stopped);
  }
  return fail_keeping(std::move(error), next);
}

Result<orchestrator::CommandAcceptedV1, AppErrorV1> accept_delete_originals_task(
    const orchestrator::TaskRuntimePtr& runtime, std::shared_ptr<zov_store::ZovStore> store,
    DeleteOriginalsRequest request) {
  orchestrator::TaskCommand command;
  command.correlation_id = request.correlation_id;
  command.body = [request = std::move(request), store = std::move(store)](orchestrator::TaskContext& context) {
    return run_delete_originals_task(request, store, context);
  };
  return orchestrator::accept_task_command(runtime, std::move(command));
}

}  // namespace kiv::acquisition::warehouse
