// Delivery of one finished browser download into managed storage, as a new
// warehouse item or over the stored copy it replaces.
//
// An existing copy is never overwritten before the new content is complete,
// verified and on stable storage and a byte-for-byte backup of the old
// content exists; the overwrite is one rename, and only then is the library
// database updated. When that update fails the old file is put back from the
// backup; when putting it back fails, the backup stays for the user
// ("replacement_recovery_required").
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

// The two temporary names in the target's folder: ".kiv-new-" / ".kiv-old-",
// the first 16 hex digits of the batch id's SHA-256 (the front end's id may
// hold ":" and be long), "-" and the downloadable id.
std::string delivery_temp_name(std::string_view kind_prefix, std::string_view batch_id, std::int64_t downloadable_id);

}  // namespace kiv::acquisition::library_download
