// The batch adoption task ("library.adoptBatch"): delivers every downloaded
// file of a batch into managed storage, expands delivered zip archives
// through the warehouse's zip intake, and reports each file's new state as a
// progress event ({"libraryFile": File}) that the batch folds back into its
// checkpoint. The body never fails: every problem ends in a file's phase and
// error code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/library_download/download_records.hpp"
#include "acquisition/warehouse/zip_intake.hpp"
#include "common/result.hpp"
#include "common/zip/zip_reader.hpp"
#include "orchestrator/runtime/task_body.hpp"
#include "zov-store/local_artifacts.hpp"

namespace kiv::orchestrator {
class Clock;
}
namespace kiv::zov_store {
class ZovStore;
}

namespace kiv::acquisition::library_download {

inline constexpr std::string_view kAdoptBatchCommand = "library.adoptBatch";

// The outcome of one archive expansion: the warehouse's record.
using ExpansionReport = warehouse::ExpansionReport;

// {"archiveCopyId","state","files","unitypackageCandidates","errorCode"}.
json::Value serialize_expansion_report(const ExpansionReport& report);

using CancellationProbe = warehouse::CancellationProbe;
using ExpansionProgress = std::function<void(std::uint64_t files, std::uint64_t bytes)>;

// The warehouse's zip intake as the adoption task uses it.
class ArchiveIntake {
 public:
  virtual ~ArchiveIntake() = default;
  // Expands the stored zip copy into its item's expansion folder and records
  // the member copies; never fails as a call.
  virtual ExpansionReport expand_stored_zip_archive(zov_store::ZovStore& store,
                                                    const std::filesystem::path& managed_folder,
                                                    const zov_store::ArtifactCopy& archive, std::string_view now,
                                                    const CancellationProbe& probe,
                                                    const ExpansionProgress& progress) = 0;
};

// The warehouse's own zip intake behind that interface: the managed folder
// is the root every stored copy and item folder must lie in.
std::shared_ptr<ArchiveIntake> make_warehouse_archive_intake();

// File digests and zip error codes are the warehouse intake's.
using warehouse::check_file_digest_differs;
using warehouse::classify_zip_error_code;
using warehouse::hash_file_sha256_cancellable;

// A zero-filled 1 MiB copy buffer.
std::vector<std::uint8_t> alloc_copy_buffer_1mib();


// What the task body receives when the task is accepted.
struct AdoptionInput {
  std::string batch_id;
  std::string product_key;
  std::vector<File> files;
  std::filesystem::path managed_folder;
  std::filesystem::path staging_folder;
  std::shared_ptr<std::mutex> copy_writes;
  std::shared_ptr<zov_store::ZovStore> store;
  std::shared_ptr<const orchestrator::Clock> clock;
  std::shared_ptr<ArchiveIntake> archive_intake;  // optional
};

// The task body: {"files": [File...]} of the processed (downloaded) files in
// input order.
json::Value run_batch_adoption_task(const AdoptionInput& input, orchestrator::TaskContext& context);

}  // namespace kiv::acquisition::library_download
