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

#include "acquisition/download_records.hpp"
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

// The outcome of one archive expansion.
struct ExpansionReport {
  std::string archive_copy_id;
  std::string state;  // "expanded", "failed", "cancelled"
  std::uint64_t files = 0;
  std::uint64_t unitypackage_candidates = 0;
  std::optional<std::string> error_code;  // "kiv.library." + failure code

  bool operator==(const ExpansionReport&) const = default;
};

// {"archiveCopyId","state","files","unitypackageCandidates","errorCode"}.
json::Value serialize_expansion_report(const ExpansionReport& report);

using CancellationProbe = std::function<bool()>;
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

// "sha256:" and the lower-case hex digest of the file, read 1 MiB at a time
// through one buffer, asking the probe before every read; or
// "expansion_io_failed" (open or read failure) or "cancelled". A link at the
// last component is not followed.
Result<std::string, std::string> hash_file_sha256_cancellable(const std::filesystem::path& path,
                                                               const CancellationProbe& probe);

// A zero-filled 1 MiB copy buffer.
std::vector<std::uint8_t> alloc_copy_buffer_1mib();

// True when hashing fails or is cancelled, or the digest differs from
// `expected` byte for byte.
bool check_file_digest_differs(const std::filesystem::path& path, const CancellationProbe& probe,
                               std::string_view expected);

// "zip_invalid" for an archive the reader finds invalid, "zip_unsupported"
// for every other failure to open it.
std::string classify_zip_error_code(const common::zip::ZipError& error);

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
