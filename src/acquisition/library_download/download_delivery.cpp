#include "acquisition/library_download/download_delivery.hpp"

#include <algorithm>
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

// Removes what a delivery made and left behind, whatever way it ends; every
// removal ignores its own failure. The file being replaced is never removed
// here: while it lies set aside under the backup name it goes back under its
// own name, and when that fails it stays where it is.
struct ReplacementGuard {
  fs::path new_path;
  fs::path entry_folder;
  bool new_created = false;
  bool folder_created = false;
  // The target's folder, once opened, and the two names of the file set
  // aside.
  common::Directory folder;
  std::string old_name;
  std::string target_name;
  bool set_aside = false;

  ~ReplacementGuard() {
    if (set_aside && folder.valid()) (void)folder.rename_child_no_replace(old_name, target_name);
    folder = common::Directory();  // Windows removes no folder that a handle holds
    if (new_created) (void)common::remove_file(new_path);
    if (folder_created) (void)common::remove_empty_directory(entry_folder);
  }
};

// The new file as it was made: an identity can be taken by another file
// once this one is gone, so its size and modification time go with it.
struct NewFile {
  std::uint64_t bytes = 0;
  common::FileIdentity identity;
  std::int64_t modified_ns = 0;
};

// Creates `to` exclusively (no file of that name may exist), sets `created`,
// copies every byte of `from` into it and flushes it to stable storage.
std::optional<NewFile> copy_into_new_file(const fs::path& from, const fs::path& to, bool& created) {
  auto out = common::File::open(to, {.access = common::FileAccess::Write, .creation = common::FileCreation::CreateNew});
  if (!out) return std::nullopt;
  created = true;
  auto identity = common::handle_identity(out->native_handle());
  if (!identity) return std::nullopt;
  auto in = common::File::open(from);
  if (!in) return std::nullopt;
  in->advise_sequential_read();
  auto copied = common::copy_file_data(*in, *out);
  *in = common::File();
  bool good = copied && out->sync();
  auto made = out->info();
  good = out->close() && good && made;
  if (!good) return std::nullopt;
  return NewFile{*copied, *identity, made->modified_ns};
}

std::optional<std::string> file_digest_text(const fs::path& path) {
  auto digest = hash_file_sha256(path);
  if (!digest) return std::nullopt;
  return common::digest_text(*digest);
}

// The regular file `name` of `folder` hashed through one handle, closed
// again before this returns (Windows renames and removes no file that a
// handle holds), with its identity and its size and modification time as
// the handle saw them once it was read.
struct ChildDigest {
  std::string digest;  // "sha256:" and lower-case hex
  common::FileIdentity identity;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  // Its size or modification time moved while it was read: the digest
  // tells nothing.
  bool changed_while_read = false;
};

std::optional<ChildDigest> digest_child(const common::Directory& folder, const fs::path& folder_path,
                                        std::string_view name) {
  auto file = folder.open_child_file(name);
  if (!file) return std::nullopt;
  auto before = file->info();
  if (!before || before->kind != common::FileKind::Regular) return std::nullopt;
  auto identity = common::handle_identity(file->native_handle());
  if (!identity) return std::nullopt;
  auto digest = hash_open_file_sha256(*file, folder_path / common::path_from_utf8(name));
  auto after = file->info();
  if (!digest || !after) return std::nullopt;
  return ChildDigest{common::digest_text(*digest), *identity, after->size, after->modified_ns,
                     after->size != before->size || after->modified_ns != before->modified_ns};
}

// Whether the entry `name` of `folder` is still the file `made`, as it was
// made (the handle is closed again before this returns).
bool is_made_file(const common::Directory& folder, std::string_view name, const NewFile& made) {
  auto file = folder.open_child_file(name);
  if (!file) return false;
  auto info = file->info();
  auto identity = common::handle_identity(file->native_handle());
  return info && identity && info->kind == common::FileKind::Regular && *identity == made.identity &&
         info->size == made.bytes && info->modified_ns == made.modified_ns;
}

constexpr std::string_view kWrittenSinceChecked =
    "it no longer holds just the replaced content: it was written to after it was set aside";

// Removes the replaced file that lies under `name` in `folder` only while it
// is the file that was set aside (`set_aside`, when known) and still holds
// the recorded content (`recorded`): hashed (again), then unchanged in size
// and modification time up to the removal, which takes only that very file.
// Answers why the file stays, or nothing when it was removed.
std::optional<std::string> remove_replaced_file(const common::Directory& folder, const fs::path& folder_path,
                                                std::string_view name,
                                                const std::optional<common::FileIdentity>& set_aside,
                                                std::string_view recorded) {
  auto again = digest_child(folder, folder_path, name);
  if (!again) return std::string("it cannot be read to check its content");
  if (set_aside && again->identity != *set_aside) return std::string("another file has taken its name");
  if (again->changed_while_read || again->digest != recorded) return std::string(kWrittenSinceChecked);
  auto now = folder.child_info(name);
  if (!now || now->size != again->size || now->modified_ns != again->modified_ns) {
    return std::string(kWrittenSinceChecked);
  }
  auto removed = folder.remove_child_file(name, again->identity);
  if (!removed) return "it cannot be removed: " + common::error_text(removed.error());
  if (!*removed) return std::string("another file has taken its name");
  return std::nullopt;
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

// The same for the entry `name` of an open folder.
TargetState examine_child(const common::Directory& folder, std::string_view name) {
  auto info = folder.child_info(name);
  if (!info) {
    return info.error() == std::errc::no_such_file_or_directory ? TargetState::Absent : TargetState::Unexaminable;
  }
  switch (info->kind) {
    case common::FileKind::Regular: return TargetState::RegularFile;
    case common::FileKind::Directory:
    case common::FileKind::SymbolicLink: return TargetState::NotRegular;
    case common::FileKind::Other: return TargetState::Other;
  }
  return TargetState::Other;
}

// A single component that names an entry of a folder.
bool is_entry_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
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
  const fs::path old_path =
      *folder / common::path_from_utf8(delivery_temp_name(".kiv-old-", batch_id, file.downloadable_id));
  guard.entry_folder = *folder;
  guard.folder_created = !*replacement;

  const std::string target_text = library_fs::path_text_lossy(target);
  if (common::equals_ignore_ascii_case(target_text, library_fs::path_text_lossy(guard.new_path)) ||
      common::equals_ignore_ascii_case(target_text, library_fs::path_text_lossy(old_path))) {
    return fail("replacement_reserved_name");
  }
  auto folder_final = library_fs::resolve_final(*folder);
  if (!folder_final) return fail("file_io_failed");
  if (!library_fs::lies_within(*folder_final, *managed_final)) return fail("replacement_path_escape");
  const TargetState before = examine_target(target);
  if (before == TargetState::NotRegular) return fail("replacement_not_regular");
  if (before == TargetState::Unexaminable) return fail("file_io_failed");

  // The new content, complete and verified, beside the target.
  auto made = copy_into_new_file(common::path_from_utf8(download.stored_path), guard.new_path, guard.new_created);
  if (!made) return fail("file_io_failed");
  if (made->bytes != artifact.size_bytes) return fail("copy_check_failed");
  auto new_digest = file_digest_text(guard.new_path);
  if (!new_digest) return fail("file_io_failed");
  if (*new_digest != artifact.artifact_sha256) return fail("copy_check_failed");
  if (task.cancellation_requested()) return fail("cancelled");

  // From here on every name is taken relative to the target's folder, opened
  // from the managed folder without following a link, so that a folder
  // swapped meanwhile for a link leads nowhere else.
  auto opened = library_fs::open_folder_within(*managed_final, *folder_final);
  if (!opened) return fail("file_io_failed");
  guard.folder = std::move(opened).value();
  const common::Directory& dir = guard.folder;
  const std::string new_name = common::path_to_utf8(guard.new_path.filename());
  guard.old_name = common::path_to_utf8(old_path.filename());
  guard.target_name = common::path_to_utf8(target.filename());
  if (!is_entry_name(guard.target_name)) return fail("replacement_target_conflict");

  // The file being replaced is set aside by a rename, which keeps every
  // write made to it until then (a program that holds it open goes on
  // writing into the set-aside file), then checked against the recorded
  // digest. It goes back under its name when anything stops the
  // replacement; what cannot go back stays under the backup name, and the
  // task names it.
  auto report_kept = [&](const std::string& reason) {
    json::Value kept = json::Value::object();
    kept["operation"] = "library.replacedFileKept";
    kept["batchId"] = batch_id;
    kept["downloadableId"] = file.downloadable_id;
    kept["entryId"] = entry_id;
    kept["path"] = library_fs::path_text_lossy(old_path);
    kept["reason"] = reason;
    task.report_progress(std::move(kept));
  };
  auto put_back = [&]() {
    if (auto back = dir.rename_child_no_replace(guard.old_name, guard.target_name); !back) {
      guard.set_aside = false;
      report_kept("the replaced file cannot go back to " + target_text + ": " + common::error_text(back.error()));
      return false;
    }
    guard.set_aside = false;
    (void)dir.sync();
    return true;
  };
  auto refuse = [&](std::string_view code) {
    if (guard.set_aside && !put_back()) return fail("replacement_recovery_required");
    return fail(code);
  };
  const TargetState now_there = examine_child(dir, guard.target_name);
  if (now_there == TargetState::Unexaminable) return fail("file_io_failed");
  if (now_there == TargetState::NotRegular) return fail("replacement_not_regular");
  const bool existed = now_there == TargetState::RegularFile;
  std::optional<common::FileIdentity> replaced_identity;
  if (*replacement && existed) {
    if (!dir.rename_child_no_replace(guard.target_name, guard.old_name)) return fail("file_io_failed");
    guard.set_aside = true;
    (void)dir.sync();
    auto replaced = digest_child(dir, *folder, guard.old_name);
    if (!replaced) return refuse("file_io_failed");
    if (replaced->changed_while_read || replaced->digest != (*replacement)->artifact_sha256) {
      return refuse("replacement_file_changed");
    }
    replaced_identity = replaced->identity;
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
  if (task.cancellation_requested()) return refuse("cancelled");

  // Install, never over a file that took the target's name meanwhile; then
  // record.
  if (!dir.rename_child_no_replace(new_name, guard.target_name)) return refuse("file_io_failed");
  guard.new_created = false;
  guard.set_aside = false;
  (void)dir.sync();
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
    // Roll back: the installed file goes (only that very file), and the
    // replaced one comes back in its place.
    bool rolled_back = false;
    if (replaced_identity) {
      if (is_made_file(dir, guard.target_name, *made) && dir.rename_child_no_replace(guard.target_name, new_name)) {
        guard.new_created = true;
        guard.set_aside = true;
        rolled_back = put_back();
      } else {
        report_kept("the installed file cannot be taken out of " + target_text + " again");
      }
    } else {
      if (is_made_file(dir, guard.target_name, *made)) {
        auto removed = dir.remove_child_file(guard.target_name, made->identity);
        rolled_back = removed && *removed;
      }
    }
    if (!rolled_back) {
      guard.folder_created = false;
      return fail("replacement_recovery_required");
    }
    (void)dir.sync();
    return fail("store_failed");
  }

  DeliveredCopy delivered{std::move(*recorded), std::nullopt};
  const bool cleaned = clean_up_staged_download(staging_folder, common::path_from_utf8(download.stored_path), target, artifact.artifact_sha256);
  if (replaced_identity) {
    if (auto kept = remove_replaced_file(dir, *folder, guard.old_name, *replaced_identity,
                                         (*replacement)->artifact_sha256)) {
      report_kept("the replaced file stays under its backup name: " + *kept);
      delivered.warning = "kiv.library.staging_cleanup_failed";
    }
  }
  if (!cleaned) delivered.warning = "kiv.library.staging_cleanup_failed";
  guard.folder_created = false;
  return delivered;
}

std::optional<LeftBackup> settle_left_backup(DeliveryStore& store, const fs::path& managed_folder,
                                             std::string_view batch_id, const File& file) {
  using namespace detail_download_delivery;
  if (!file.copy_id || !file.entry_id || !file.expected_sha256) return std::nullopt;
  // The backup lies beside the copy the file replaced, which keeps its row
  // (and its digest until the replacement is recorded).
  auto copies = store.list_warehouse_item_copies(*file.entry_id);
  if (!copies) return std::nullopt;
  const auto copy = std::find_if(copies->begin(), copies->end(), [&](const zov_store::ArtifactCopy& row) {
    return row.copy_id == *file.copy_id && row.role == zov_store::CopyRole::Original;
  });
  if (copy == copies->end()) return std::nullopt;
  const fs::path target = common::path_from_utf8(copy->stored_path);
  auto folder = library_fs::parent_folder(target);
  auto managed_final = library_fs::resolve_final(managed_folder);
  if (!folder || !managed_final) return std::nullopt;
  auto folder_final = library_fs::resolve_final(*folder);
  if (!folder_final || !library_fs::lies_within(*folder_final, *managed_final)) return std::nullopt;
  auto dir = library_fs::open_folder_within(*managed_final, *folder_final);
  if (!dir) return std::nullopt;
  const std::string old_name = delivery_temp_name(".kiv-old-", batch_id, file.downloadable_id);
  const TargetState backup = examine_child(*dir, old_name);
  if (backup == TargetState::Absent) return std::nullopt;

  const std::string old_text = library_fs::path_text_lossy(*folder / common::path_from_utf8(old_name));
  const std::string target_text = library_fs::path_text_lossy(target);
  const std::string target_name = common::path_to_utf8(target.filename());
  auto kept = [&](const std::string& why) { return LeftBackup{LeftBackupOutcome::Kept, old_text + ": " + why}; };
  if (backup != TargetState::RegularFile) return kept("it is not a regular file");
  if (!is_entry_name(target_name)) return kept("the copy's path " + target_text + " names no file");
  const TargetState at_target = examine_child(*dir, target_name);
  if (at_target == TargetState::Absent) {
    // Cut short while the replaced file lay set aside: it goes back.
    if (auto back = dir->rename_child_no_replace(old_name, target_name); !back) {
      return kept("it cannot go back to " + target_text + ": " + common::error_text(back.error()));
    }
    (void)dir->sync();
    return LeftBackup{LeftBackupOutcome::Restored, old_text + " -> " + target_text};
  }
  if (at_target != TargetState::RegularFile) return kept("something other than a file stands at " + target_text);
  // The new file took the name. Unless the library records the replacement,
  // the backup holds the only copy of what it records.
  if (copy->artifact_sha256 == *file.expected_sha256) {
    return kept("the library still records its content for " + target_text +
                ", which holds another file now: compare the two before removing either");
  }
  if (auto why = remove_replaced_file(*dir, *folder, old_name, std::nullopt, *file.expected_sha256)) return kept(*why);
  return LeftBackup{LeftBackupOutcome::Removed, old_text};
}

}  // namespace kiv::acquisition::library_download
