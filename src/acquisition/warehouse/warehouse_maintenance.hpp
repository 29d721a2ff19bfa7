// The two maintenance tasks of warehouse items in "generate_vpm" mode:
// generating the item's local VPM package from its original copies through
// the material pipeline's staging project, and deleting the original copies
// once every generated copy is proven intact on disk.
//
// Both run as tasks of the task runtime without idempotency and without a
// lane. Failures are `MaintenanceError` values, turned into the task's
// `AppErrorV1` ("errors.warehouse.maintenanceFailed", recoverable).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "zov-store/local_artifacts.hpp"
#include "zov-store/warehouse_items.hpp"

namespace kiv::zov_store {
class ZovStore;
}
namespace kiv::acquisition::library_download {
struct LibraryDownloadService;
}

namespace kiv::acquisition::warehouse {

// One original copy handed to the generation: its stored file and the
// content digest recorded for it.
struct GenerationSource {
  std::filesystem::path stored_path;
  std::string artifact_sha256;
};

struct VpmGenerationRequest {
  std::vector<GenerationSource> sources;  // in the item's copy order
  std::string display_name;
  std::filesystem::path item_folder;
  std::filesystem::path staging_folder;  // named, not created
  std::string correlation_id;
  // Checked by the pipeline before each source; set when the task is asked
  // to stop.
  std::shared_ptr<std::atomic<bool>> cancel;
};

struct GeneratedVpmPackage {
  std::string package_id;
  std::filesystem::path archive_path;
  std::string archive_sha256;  // "sha256:" + 64 hex digits
};

struct VpmGenerationFailure {
  std::string code;  // "kiv.material.bridge_failed", "kiv.material.cancelled", ...
  bool cancelled = false;
};

// The material pipeline as the warehouse uses it: builds a local VPM package
// from an item's original files through a staging Unity project.
class VpmGenerationService {
 public:
  virtual ~VpmGenerationService() = default;
  virtual Result<GeneratedVpmPackage, VpmGenerationFailure> generate_vpm_through_staging_project(
      const VpmGenerationRequest& request) = 0;
};
using VpmGenerationServicePtr = std::shared_ptr<VpmGenerationService>;

struct MaintenanceError {
  enum class Kind : std::uint8_t {
    Store,
    Io,
    EntryNotFound,
    InvalidState,
    GeneratedArtifactMissing,
    NoOriginalMaterial,
    AlreadyGenerated,
    GenerationFailed,
  };
  Kind kind = Kind::Io;
  std::string warehouse_item_id;
  std::string effective_mode;  // InvalidState
  std::string reason;          // GeneratedArtifactMissing, GenerationFailed; the cause of Store and Io
  std::string code;            // GenerationFailed
  // The originals a delete-originals task deleted before it failed, in
  // deletion order, and those it kept from then on, whatever stopped it
  // (their relative paths).
  std::vector<std::string> deleted_relative_paths;
  std::vector<std::string> kept_relative_paths;
};

// The task error: the variant's code and category, params as each variant
// carries them, the cause of Store and Io as "reason" (where one is known),
// and, after originals were deleted, "deletedCount" and
// "deletedRelativePaths" (their relative paths as a compact JSON array
// text), and, whatever the cause, where a failure once the deletions were
// due kept originals, "keptRelativePaths" (the same form); recoverable,
// never retryable.
orchestrator::AppErrorV1 maintenance_error_to_app_error(const MaintenanceError& error,
                                                        const std::string& correlation_id);

// The generation-failed variant of a failed generation.
MaintenanceError generation_error_to_maintenance_error(const VpmGenerationFailure& failure);

// --- generate-VPM ------------------------------------------------------------

struct GenerateVpmRequest {
  std::string correlation_id;
  std::string warehouse_item_id;
  std::filesystem::path warehouse_root;
  std::optional<std::string> import_correlation_id;
  zov_store::ArtifactMode default_artifact_mode = zov_store::ArtifactMode::UseOriginalUnitypackage;
};

// The task's result and its one progress payload.
struct GenerateVpmResult {
  std::string correlation_id;
  std::string warehouse_item_id;
  std::string package_id;
  std::string archive_relative_path;  // "vpm/" + the archive's file name
  std::string archive_sha256;
  std::optional<std::string> import_correlation_id;  // left out when absent

  bool operator==(const GenerateVpmResult&) const = default;
};
KIV_JSON_CODEC(GenerateVpmResult);

// "kiv-genpub-<item>-pid<pid>-t<hex nanos, 16 digits at least>-<counter>" in
// the system's temporary folder; every call makes a new name.
std::filesystem::path name_generation_staging_folder(std::string_view warehouse_item_id);

// The task names the staging folder and hands it to the generation, which
// creates it; the task deletes it again once the archive is copied into the
// item's folder and checked, and on every failure after the generation
// started, so no generation leaves a package in the temporary folder.

orchestrator::TaskBodyOutcome run_generate_vpm_task(const GenerateVpmRequest& request,
                                                    const std::shared_ptr<zov_store::ZovStore>& store,
                                                    const VpmGenerationServicePtr& generation,
                                                    orchestrator::TaskContext& context);

Result<orchestrator::CommandAcceptedV1, orchestrator::AppErrorV1> accept_generate_vpm_task(
    const orchestrator::TaskRuntimePtr& runtime, std::shared_ptr<zov_store::ZovStore> store,
    VpmGenerationServicePtr generation, GenerateVpmRequest request);

// --- delete-originals ----------------------------------------------------------

struct DeleteOriginalsRequest {
  std::string correlation_id;
  std::string warehouse_item_id;
  zov_store::ArtifactMode default_artifact_mode = zov_store::ArtifactMode::UseOriginalUnitypackage;
  // Every original's file must lie in the item's folder under this root
  // before anything is deleted.
  std::filesystem::path warehouse_root;
  // The library's copy-writes lock and kept listing of the stored copies,
  // shared with the removal and the deliveries; each original is checked
  // and deleted under that lock. Without it (a store of the task's own) the
  // task keeps a listing of its own and takes no such lock.
  std::shared_ptr<library_download::LibraryDownloadService> library;
};

struct DeleteOriginalsResult {
  std::string correlation_id;
  std::string warehouse_item_id;
  std::uint64_t deleted_count = 0;
  std::vector<std::string> deleted_relative_paths;  // in deletion order
  std::optional<std::string> kept_generated_sha256;

  bool operator==(const DeleteOriginalsResult&) const = default;
};
KIV_JSON_CODEC(DeleteOriginalsResult);

// Deletes the originals one by one, each only while its file, reached from
// the item folder without following a link, is the recorded one (its size
// and its content, hashed through the handle that is then deleted, and
// unchanged since: same identity, size and change time at the deletion),
// the library still records it as checked, no other copy's row names its
// file and every generated copy is still the file that was hashed; the
// generated copies are hashed again at the end. Where such a check fails
// nothing more is deleted and the task fails with the reason, the originals
// deleted before and those kept: "generated artifact missing" when a
// generated copy is no longer as hashed, the store variant when another
// program held the library or kept it changing, the io variant for any
// other cause. The generated copies are reached from the data root as
// the originals are: one that lies outside it fails the task with the io
// variant, as an original there does. The
// rows are brought up to date before the first original's checks (in a
// library never listed here, a listing of every copy), so that no
// original's patience is spent on that. The result lists only the files this task deleted: an original
// whose file was already gone loses its row uncounted, and one that another
// run deleted meanwhile (row and file) is passed over.
orchestrator::TaskBodyOutcome run_delete_originals_task(const DeleteOriginalsRequest& request,
                                                        const std::shared_ptr<zov_store::ZovStore>& store,
                                                        orchestrator::TaskContext& context);

Result<orchestrator::CommandAcceptedV1, orchestrator::AppErrorV1> accept_delete_originals_task(
    const orchestrator::TaskRuntimePtr& runtime, std::shared_ptr<zov_store::ZovStore> store,
    DeleteOriginalsRequest request);

// The original copies among `copies`, in order.
std::vector<zov_store::ArtifactCopy> collect_original_copy_refs(const std::vector<zov_store::ArtifactCopy>& copies);

}  // namespace kiv::acquisition::warehouse
