// Delivery of one finished browser download into managed storage, as a new
// warehouse item or over the stored copy it replaces.
//
// An existing copy is never overwritten, and nothing written to it is lost:
// the new content is made complete, verified and flushed beside the target
// (".kiv-new-..."); then the file being replaced is set aside by a rename to
// the backup name (".kiv-old-..."), which keeps every write made to it until
// then, and hashed there against the recorded digest; the new file takes the
// target's name only while that name is free, and only then is the library
// database updated. The set-aside file goes back under its name when the
// replacement stops before the database is updated (a changed file, a
// cancellation, a failed rename or update) and is removed at the end only
// while it is the file set aside and still holds the recorded content; what
// cannot go back or go stays under the backup name, and the task says where
// and why (progress "library.replacedFileKept"). When the update fails and
// the old file cannot come back, the result is
// "replacement_recovery_required".
//
// A process killed part-way leaves the old file in place, or the new one, or
// the old one under the backup name of a batch that never finished; the
// start-up of the next process settles that one (`settle_left_backup`).
//
// Every path ends in a copy row or one outcome code ("store_failed",
// "source_changed", "file_io_failed", ...).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "acquisition/library_download/download_records.hpp"
#include "zov-store/download_events.hpp"
#include "zov-store/local_artifacts.hpp"
#include "zov-store/managed_library_files.hpp"

namespace kiv::orchestrator {
class Clock;
}

namespace kiv::acquisition::library_download {

// The library-database operations of a delivery; tests wrap it to make a
// step fail.
class DeliveryStore {
 public:
  explicit DeliveryStore(std::shared_ptr<zov_store::ZovStore> store) : store_(std::move(store)) {}
  virtual ~DeliveryStore() = default;

  const std::shared_ptr<zov_store::ZovStore>& store() const { return store_; }

  virtual zov_store::ZovResult<std::optional<std::string>> find_product_of_downloadable(std::int64_t downloadable_id);
  virtual Result<std::optional<zov_store::CompletedDownload>, zov_store::DownloadEventError> read_completed_download(
      std::string_view download_id);
  virtual zov_store::ZovResult<std::vector<zov_store::ArtifactCopy>> list_warehouse_item_copies(
      std::string_view warehouse_item_id);
  virtual zov_store::ZovResult<zov_store::ArtifactCopy> record_new_managed_library_file(
      const zov_store::NewManagedDownload& download);
  virtual zov_store::ZovResult<void> rebind_replaced_managed_library_file(std::int64_t downloadable_id,
                                                                          const zov_store::ArtifactCopy& copy,
                                                                          std::string_view new_sha256,
                                                                          std::string_view download_id,
                                                                          std::string_view at);

 private:
  std::shared_ptr<zov_store::ZovStore> store_;
};

// The running task as delivery sees it: the cancellation test and the
// progress report.
class DeliveryTask {
 public:
  virtual ~DeliveryTask() = default;
  virtual bool cancellation_requested() = 0;
  virtual void report_progress(json::Value payload) = 0;
};

struct DeliveredCopy {
  zov_store::ArtifactCopy copy;
  std::optional<std::string> warning;  // "kiv.library.staging_cleanup_failed"
};

using DeliveryOutcome = Result<DeliveredCopy, std::string>;

DeliveryOutcome deliver_downloaded_file(DeliveryStore& store, const orchestrator::Clock& clock,
                                        const std::filesystem::path& managed_folder,
                                        const std::filesystem::path& staging_folder, std::string_view batch_id,
                                        std::string_view product_key, const File& file, DeliveryTask& task);

// None when the file asks for no replacement; the copy it replaces; or
// "store_failed" / "replacement_target_conflict".
Result<std::optional<zov_store::ArtifactCopy>, std::string> find_replacement_target(DeliveryStore& store,
                                                                                   const File& file);

// Removes the browser's staged file once it is proven to be the delivered
// content inside the staging folder; true only when it was removed.
bool clean_up_staged_download(const std::filesystem::path& staging_folder, const std::filesystem::path& source,
                              const std::filesystem::path& target, std::string_view digest_text);

// The file name a new item's file gets: the suggested name's last segment
// when Windows can hold it as an ordinary file, else "file-<id>.bin".
std::string managed_file_name_for_download(const std::optional<std::string>& suggested, std::int64_t downloadable_id);

// "whi-" and the nanoseconds since the Unix epoch in lower-case hex (at least
// 16 digits).
std::string new_warehouse_item_id();

// What became of the backup that a delivery cut short left (a process
// killed part-way): put back under the copy's name (Restored), removed
// because the library records the replacement and the backup holds just the
// replaced content (Removed), or left where it is with the reason (Kept).
enum class LeftBackupOutcome : std::uint8_t { Restored, Removed, Kept };
struct LeftBackup {
  LeftBackupOutcome outcome = LeftBackupOutcome::Kept;
  std::string text;  // "<backup> -> <target>", "<backup>", or "<backup>: <why>"
};

// Settles the backup (".kiv-old-...") that the delivery of `file` in the
// batch `batch_id` may have left beside the copy it replaces, for a batch
// that never finished: with the copy's file missing the backup goes back in
// its place; with the file there the backup goes only when the library
// records the replacement and the backup still holds the replaced content
// (`file`'s expected digest); otherwise it stays. Nothing when there is no
// such backup (or no copy to find it by). The caller holds the copy-writes
// lock, so that no delivery runs meanwhile.
std::optional<LeftBackup> settle_left_backup(DeliveryStore& store, const std::filesystem::path& managed_folder,
                                             std::string_view batch_id, const File& file);

// The two temporary names in the target's folder: ".kiv-new-" / ".kiv-old-",
// the first 16 hex digits of the batch id's SHA-256 (the front end's id may
// hold ":" and be long), "-" and the downloadable id.
std::string delivery_temp_name(std::string_view kind_prefix, std::string_view batch_id, std::int64_t downloadable_id);

}  // namespace kiv::acquisition::library_download
