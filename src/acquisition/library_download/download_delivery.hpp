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
// while it is the very file that was hashed, of the size and change time it
// had then; what cannot go back or go stays under the backup name, and the
// task says where and why (progress "library.replacedFileKept", and the
// file's reason). When the update fails and the old file cannot come back,
// the result is "replacement_recovery_required". The browser's staged file
// is removed the same way: hashed through a handle opened below the staging
// folder, removed only while it is still that file.
//
// A process killed part-way leaves the old file in place, or the new one, or
// the old one under the backup name, and possibly the new file's temporary,
// of a batch that never finished, or one of these files, or the browser's
// staged file, set aside under a private name by a removal it cut short; the
// start-up of the next process settles them (`settle_left_delivery`,
// `settle_left_new_item`, `put_back_set_aside_files`).
//
// Every path ends in a copy row or one outcome code ("store_failed",
// "source_changed", "file_io_failed", ...), with a reason where a file was
// kept that the user should know of.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "acquisition/library_download/download_records.hpp"
#include "acquisition/shared/library_fs.hpp"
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
  // With the warning: which file stays on disk, where, and why.
  std::optional<std::string> warning_reason;
};

// An outcome code and, where a file was kept that the user should know of
// (a changed file left in place, a replaced file left under its backup
// name), which file, where, and what the user can do.
struct DeliveryFailure {
  std::string code;
  std::optional<std::string> reason;
};

using DeliveryOutcome = Result<DeliveredCopy, DeliveryFailure>;

DeliveryOutcome deliver_downloaded_file(DeliveryStore& store, const orchestrator::Clock& clock,
                                        const std::filesystem::path& managed_folder,
                                        const std::filesystem::path& staging_folder, std::string_view batch_id,
                                        std::string_view product_key, const File& file, DeliveryTask& task);

// None when the file asks for no replacement; the copy it replaces; or
// "store_failed" / "replacement_target_conflict".
Result<std::optional<zov_store::ArtifactCopy>, std::string> find_replacement_target(DeliveryStore& store,
                                                                                   const File& file);

// The browser's staged file, checked for its removal: a regular file inside
// the staging folder (not the target), reached from the staging folder
// without following a link and hashed through that handle, whose digest is
// the delivered one. It is removed later only while it is still the file
// hashed, of the size and change time it had then, so a file saved under
// its name meanwhile stays.
struct StagedDownload {
  library_fs::CheckedFile checked;
  library_fs::ReachedFile reached;
};

// The staged file checked, or why it is not to be removed.
Result<StagedDownload, std::string> check_staged_download(const std::filesystem::path& staging_folder,
                                                          const std::filesystem::path& source,
                                                          const std::filesystem::path& target,
                                                          std::string_view digest_text);
// Removes the checked file; none when it went, else why it stays.
std::optional<std::string> remove_staged_download(StagedDownload& staged);

// Both: true only when the browser's file was removed.
bool clean_up_staged_download(const std::filesystem::path& staging_folder, const std::filesystem::path& source,
                              const std::filesystem::path& target, std::string_view digest_text);

// The file name a new item's file gets: the suggested name's last segment
// when Windows can hold it as an ordinary file, else "file-<id>.bin".
std::string managed_file_name_for_download(const std::optional<std::string>& suggested, std::int64_t downloadable_id);

// "whi-" and the nanoseconds since the Unix epoch in lower-case hex (at least
// 16 digits).
std::string new_warehouse_item_id();

// What became of a file that a delivery cut short left (a process killed
// part-way) beside the copy or in the item folder it was making: the
// replaced file put back under the copy's name (Restored), a file that a
// removal had set aside put back under its name (PutBack), a leftover
// removed (Removed), or left where it is with the reason (Kept).
enum class LeftBackupOutcome : std::uint8_t { Restored, PutBack, Removed, Kept };
struct LeftBackup {
  LeftBackupOutcome outcome = LeftBackupOutcome::Kept;
  std::string text;  // "<from> -> <to>", "<path>", or "<path>: <why>"
};

// Settles what the delivery of `file` (a replacement) in the batch
// `batch_id`, a batch that never finished, may have left beside the copy it
// replaces; `installed_sha256` is the digest of the content that delivery
// was installing, when its task recorded it ("library.replacePrepared").
//
// The backup (".kiv-old-..."): with the copy's file missing it goes back in
// its place; with the library recording the replacement it goes only while
// it holds the replaced content (`file`'s expected digest); with the new
// content installed but not recorded, the replacement is undone when the
// backup holds what the library records and the installed file is still
// just `installed_sha256`: the installed file is set aside under the new
// file's temporary name and the backup goes back. Otherwise it stays.
//
// The new file's temporary (".kiv-new-...") goes once the copy's name holds
// the file the library records for it, or the file put back; never a file
// that a row of the item names. Each removal takes only the very file
// examined (its identity, size and change time). Nothing when nothing is
// left (or there is no copy to find it by). The caller holds the
// copy-writes lock, so that no delivery runs meanwhile.
std::vector<LeftBackup> settle_left_delivery(DeliveryStore& store, const std::filesystem::path& managed_folder,
                                             std::string_view batch_id, const File& file,
                                             const std::optional<std::string>& installed_sha256);

// Settles what the delivery of `file` as a new item, cut short, left in the
// item folder `entry_id` it was making under `managed_folder`: only while
// the library knows no copy of that item, the new file's temporary goes,
// and the installed file goes while it is still just `installed_sha256`
// (the content that delivery was installing); the folder goes once empty.
// Nothing when neither is there.
std::vector<LeftBackup> settle_left_new_item(DeliveryStore& store, const std::filesystem::path& managed_folder,
                                             std::string_view batch_id, const File& file, std::string_view entry_id,
                                             const std::optional<std::string>& installed_sha256);

// Puts back, in the folder `dir` (the folder `folder`), each file that a
// removal by identity of an earlier process set aside under a private name
// from one of `names` and did not finish: the names of files that the
// interrupted delivery's task knows (its temporaries, the file it
// installed, the browser's staged file), so that no user's file of a like
// name is touched. A file goes back only where its name is free
// (common::settle_set_aside_child); otherwise it stays, with the reason.
std::vector<LeftBackup> put_back_set_aside_files(const common::Directory& dir, const std::filesystem::path& folder,
                                                 const std::vector<std::string>& names);

// The item folders directly under `managed_folder` ("whi-...") that hold the
// new file's temporary of `file`'s delivery in the batch `batch_id`; read by
// path, one look per folder; in name order.
std::vector<std::string> find_left_new_items(const std::filesystem::path& managed_folder, std::string_view batch_id,
                                             const File& file);

// The two temporary names in the target's folder: ".kiv-new-" / ".kiv-old-",
// the first 16 hex digits of the batch id's SHA-256 (the front end's id may
// hold ":" and be long), "-" and the downloadable id.
std::string delivery_temp_name(std::string_view kind_prefix, std::string_view batch_id, std::int64_t downloadable_id);

}  // namespace kiv::acquisition::library_download
