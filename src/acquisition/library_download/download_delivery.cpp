#include "acquisition/library_download/download_delivery.hpp"

#include <chrono>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "acquisition/library_download/artifact_inspection.hpp"
#include "acquisition/shared/acquisition_routines.hpp"
#include "acquisition/shared/library_fs.hpp"
#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/hash.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "common/winpath.hpp"
#include "orchestrator/time/clock.hpp"
#include "zov-store/warehouse_items.hpp"

namespace kiv::acquisition::library_download {

namespace fs = std::filesystem;

zov_store::ZovResult<std::optional<std::string>> DeliveryStore::find_product_of_downloadable(std::int64_t id) {
  return zov_store::find_product_of_downloadable(*store_, id);
}

Result<std::optional<zov_store::CompletedDownload>, zov_store::DownloadEventError> DeliveryStore::read_completed_download(
    std::string_view download_id) {
  return zov_store::read_completed_download(*store_, download_id);
}

zov_store::ZovResult<std::vector<zov_store::ArtifactCopy>> DeliveryStore::list_warehouse_item_copies(
    std::string_view warehouse_item_id) {
  return zov_store::list_warehouse_item_copies(*store_, warehouse_item_id);
}

zov_store::ZovResult<zov_store::ArtifactCopy> DeliveryStore::record_new_managed_library_file(
    const zov_store::NewManagedDownload& download) {
  return zov_store::create_managed_download_entry(*store_, download);
}

zov_store::ZovResult<void> DeliveryStore::rebind_replaced_managed_library_file(std::int64_t downloadable_id,
                                                                               const zov_store::ArtifactCopy& copy,
                                                                               std::string_view new_sha256,
                                                                               std::string_view download_id,
                                                                               std::string_view at) {
  return zov_store::rebind_managed_library_file(*store_, downloadable_id, copy, new_sha256, download_id, at);
}

namespace detail_download_delivery {

constexpr std::size_t kCopyBuffer = 8192;

// Removes what a delivery left behind, whatever way it ends; every removal
// ignores its own failure.
struct ReplacementGuard {
  fs::path new_path;
  fs::path old_path;
  fs::path entry_folder;
  bool new_created = false;
  bool old_created = false;
  bool folder_created = false;
  bool keep_old = false;

  ~ReplacementGuard() {
    if (new_created) (void)common::remove_file(new_path);
    if (old_created && !keep_old) (void)common::remove_file(old_path);
    if (folder_created) (void)common::remove_empty_directory(entry_folder);
  }
};

// Creates `to` exclusively (no file of that name may exist), sets `created`,
// copies every byte of `from` into it and flushes it to stable storage.
// Returns the number of bytes copied.
std::optional<std::uint64_t> copy_into_new_file(const fs::path& from, const fs::path& to, bool& created) {
  auto out = common::File::open(to, {.access = common::FileAccess::Write, .creation = common::FileCreation::CreateNew});
  if (!out) return std::nullopt;
  created = true;
  auto in = common::File::open(from);
  if (!in) return std::nullopt;
  in->advise_sequential_read();
  auto copied = common::copy_file_data(*in, *out);
  *in = common::File();
  bool good = copied && out->sync();
  good = out->close() && good;
  if (!good) return std::nullopt;
  return *copied;
}

void flush_folder(const fs::path& folder) { (void)common::sync_directory(folder); }

std::optional<std::string> file_digest_text(const fs::path& path) {
  auto digest = hash_file_sha256(path);
  if (!digest) return std::nullopt;
  return common::digest_text(*digest);
}

// What stands at the target: nothing (not found), a regular file, something
// else; any other failure to examine it is an error (the caller must not
// treat a path it cannot see as empty).
enum class TargetState : std::uint8_t { Absent, RegularFile, Other, NotRegular, Unexaminable };

TargetState examine_target(const fs::path& target) {
  auto status = library_fs::status_no_follow(target);
  if (!status) return status.error().not_found ? TargetState::Absent : TargetState::Unexaminable;
  switch (status->kind) {
    case library_fs::EntryKind::File: return TargetState::RegularFile;
    case library_fs::EntryKind::Directory:
    case library_fs::EntryKind::Link: return TargetState::NotRegular;
    case library_fs::EntryKind::Other: return TargetState::Other;
  }
  return TargetState::Other;
}

json::Value optional_json(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(nullptr); }

}  // namespace detail_download_delivery

std::string delivery_temp_name(std::string_view kind_prefix, std::string_view batch_id, std::int64_t downloadable_id) {
  return fmt::format("{}{}-{}", kind_prefix, common::sha256_hex(batch_id).substr(0, 16), downloadable_id);
}

std::string new_warehouse_item_id() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return fmt::format("whi-{:016x}", nanos < 0 ? 0ULL : static_cast<unsigned long long>(nanos));
}

std::string managed_file_name_for_download(const std::optional<std::string>& suggested, std::int64_t downloadable_id) {
  std::string name = suggested.value_or("");
  for (auto& c : name) {
    if (c == '\\') c = '/';
  }
  auto slash = name.rfind('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  auto acceptable = [](const std::string& n) {
    if (n.empty() || n.size() > 180) return false;
    if (common::starts_with_ignore_ascii_case(n, ".kiv-")) return false;
    return !winpath::portable_file_name_fault(n);
  };
  if (acceptable(name)) return name;
  return fmt::format("file-{}.bin", downloadable_id);
}

Result<std::optional<zov_store::ArtifactCopy>, std::string> find_replacement_target(DeliveryStore& store,
                                                                                   const File& file) {
  if (!file.copy_id) return std::optional<zov_store::ArtifactCopy>();
  if (!file.entry_id) return Err(std::string("replacement_target_conflict"));
  auto copies = store.list_warehouse_item_copies(*file.entry_id);
  if (!copies) return Err(std::string("store_failed"));
  auto row = find_replacement_target_row(*copies, *file.copy_id, file.expected_sha256);
  if (!row) return Err(std::string("replacement_target_conflict"));
  return std::optional<zov_store::ArtifactCopy>(*row);
}

bool clean_up_staged_download(const fs::path& staging_folder, const fs::path& source, const fs::path& target,
                              std::string_view digest_text) {
  auto status = library_fs::status_no_follow(source);
  if (!status || status->kind != library_fs::EntryKind::File) return false;
  auto staging = library_fs::resolve_final(staging_folder);
  auto source_final = library_fs::resolve_final(source);
  auto target_final = library_fs::resolve_final(target);
  if (!staging || !source_final || !target_final) return false;
  if (!library_fs::lies_within(*source_final, *staging) || *source_final == *target_final) return false;
  auto digest = detail_download_delivery::file_digest_text(source);
  if (!digest || *digest != digest_text) return false;
  return static_cast<bool>(common::remove_file(source));
}

DeliveryOutcome deliver_downloaded_file(DeliveryStore& store, const orchestrator::Clock& clock,
                                        const fs::path& managed_folder, const fs::path& staging_folder,
                                        std::string_view batch_id, std::string_view product_key, const File& file,
                                        DeliveryTask& task) {
  using namespace detail_download_delivery;
  auto fail = [](std::string_view code) { return DeliveryOutcome(Err(std::string(code))); };

  // Source, transfer, inspection.
  auto product = store.find_product_of_downloadable(file.downloadable_id);
  if (!product) return fail("store_failed");
  if (!*product || **product != product_key) return fail("source_changed");
  if (!file.download_id) return fail("delivery_not_persisted");
  auto completed = store.read_completed_download(*file.download_id);
  if (!completed || !*completed) return fail("delivery_not_persisted");
  const zov_store::CompletedDownload download = std::move(**completed);
  std::shared_ptr<const orchestrator::Clock> clock_ref(&clock, [](const orchestrator::Clock*) {});
  const IntakePolicy policy = default_intake_policy(store.store(), clock_ref);
  auto inspected = inspect_delivered_download(policy, {download.staging_key, *file.download_id, staging_folder}, false);
  if (std::holds_alternative<InspectionFailure>(inspected)) return fail("inspection_failed");
  if (std::holds_alternative<InspectionRefusal>(inspected)) return fail("inspection_rejected");
  const auto artifact = std::get<zov_store::LocalArtifact>(std::move(inspected));
  if (artifact.inspection_state == zov_store::ArtifactInspectionState::Rejected) return fail("inspection_rejected");
  if (task.cancellation_requested()) return fail("cancelled");

  // Where the file goes.
  if (!common::create_private_directories(managed_folder)) return fail("file_io_failed");
  auto managed_final = library_fs::resolve_final(managed_folder);
  if (!managed_final) return fail("file_io_failed");
  auto replacement = find_replacement_target(store, file);
  if (!replacement) return fail(replacement.error());
  fs::path target;
  std::string entry_id;
  std::string file_name;
  if (*replacement) {
    target = common::path_from_utf8((*replacement)->stored_path);
    entry_id = (*replacement)->warehouse_item_id;
    file_name = (*replacement)->relative_path;
  } else {
    entry_id = new_warehouse_item_id();
    file_name = managed_file_name_for_download(download.suggested_file_name, file.downloadable_id);
    target = managed_folder / common::path_from_utf8(entry_id) / common::path_from_utf8(file_name);
  }
  auto folder = library_fs::parent_folder(target);
  if (!folder) return fail("replacement_target_conflict");
  if (!*replacement && !common::make_directory(*folder, 0700)) return fail("file_io_failed");

  ReplacementGuard guard;
  guard.new_path = *folder / common::path_from_utf8(delivery_temp_name(".kiv-new-", batch_id, file.downloadable_id));
  guard.old_path = *folder / common::path_from_utf8(delivery_temp_name(".kiv-old-", batch_id, file.downloadable_id));
  guard.entry_folder = *folder;
  guard.folder_created = !*replacement;

  const std::string target_text = library_fs::path_text_lossy(target);
  if (common::equals_ignore_ascii_case(target_text, library_fs::path_text_lossy(guard.new_path)) ||
      common::equals_ignore_ascii_case(target_text, library_fs::path_text_lossy(guard.old_path))) {
    return fail("replacement_reserved_name");
  }
  auto folder_final = library_fs::resolve_final(*folder);
  if (!folder_final) return fail("file_io_failed");
  if (!library_fs::lies_within(*folder_final, *managed_final)) return fail("replacement_path_escape");
  const TargetState before = examine_target(target);
  if (before == TargetState::NotRegular) return fail("replacement_not_regular");
  if (before == TargetState::Unexaminable) return fail("file_io_failed");

  // The new content, complete and verified, beside the target.
  auto copied = copy_into_new_file(common::path_from_utf8(download.stored_path), guard.new_path, guard.new_created);
  if (!copied) return fail("file_io_failed");
  if (*copied != artifact.size_bytes) return fail("copy_check_failed");
  auto new_digest = file_digest_text(guard.new_path);
  if (!new_digest) return fail("file_io_failed");
  if (*new_digest != artifact.artifact_sha256) return fail("copy_check_failed");
  if (task.cancellation_requested()) return fail("cancelled");

  // The backup of the content being replaced.
  const TargetState now_there = examine_target(target);
  if (now_there == TargetState::Unexaminable) return fail("file_io_failed");
  const bool existed = now_there == TargetState::RegularFile;
  if (*replacement && existed) {
    auto old_digest = file_digest_text(target);
    if (!old_digest) return fail("file_io_failed");
    if (*old_digest != (*replacement)->artifact_sha256) return fail("replacement_file_changed");
    if (!copy_into_new_file(target, guard.old_path, guard.old_created)) return fail("file_io_failed");
  }

  json::Value progress = json::Value::object();
  progress["operation"] = "library.replacePrepared";
  progress["batchId"] = batch_id;
  progress["downloadableId"] = file.downloadable_id;
  progress["entryId"] = entry_id;
  progress["copyId"] = optional_json(file.copy_id);
  progress["previousSha256"] = optional_json(file.expected_sha256);
  progress["newSha256"] = artifact.artifact_sha256;
  task.report_progress(std::move(progress));
  if (task.cancellation_requested()) return fail("cancelled");

  // Install, then record.
  if (!common::replace_file(guard.new_path, target)) return fail("file_io_failed");
  guard.new_created = false;
  flush_folder(*folder);
  const std::string at = clock.format_now_rfc3339_millis();
  std::optional<zov_store::ArtifactCopy> recorded;
  if (*replacement) {
    if (store.rebind_replaced_managed_library_file(file.downloadable_id, **replacement, artifact.artifact_sha256,
                                                   *file.download_id, at)) {
      recorded = **replacement;
      recorded->artifact_sha256 = artifact.artifact_sha256;
    }
  } else {
    auto row = store.record_new_managed_library_file(zov_store::NewManagedDownload{
        entry_id, file_name, file_name, common::path_to_utf8(target), artifact.artifact_sha256, *file.download_id, at,
        file.downloadable_id});
    if (row) recorded = std::move(row).value();
  }
  if (!recorded) {
    const bool restored = existed ? static_cast<bool>(common::replace_file(guard.old_path, target))
                                  : static_cast<bool>(common::remove_file(target));
    if (!restored) {
      guard.keep_old = true;
      return fail("replacement_recovery_required");
    }
    if (existed) guard.old_created = false;
    flush_folder(*folder);
    return fail("store_failed");
  }

  DeliveredCopy delivered{std::move(*recorded), std::nullopt};
  const bool cleaned = clean_up_staged_download(staging_folder, common::path_from_utf8(download.stored_path), target, artifact.artifact_sha256);
  if (*replacement && existed) {
    if (common::remove_file(guard.old_path)) {
      guard.old_created = false;
    } else {
      guard.keep_old = true;
      delivered.warning = "kiv.library.staging_cleanup_failed";
    }
  }
  if (!cleaned) delivered.warning = "kiv.library.staging_cleanup_failed";
  guard.folder_created = false;
  return delivered;
}

}  // namespace kiv::acquisition::library_download
