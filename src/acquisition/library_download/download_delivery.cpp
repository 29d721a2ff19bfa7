#include "acquisition/library_download/download_delivery.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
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
  // The new file as made.
  std::optional<common::FileIdentity> new_identity;
  // The target's folder, once opened, the new file's name there, and the
  // two names of the file set aside.
  common::Directory folder;
  std::string new_name;
  std::string old_name;
  std::string target_name;
  bool set_aside = false;

  ~ReplacementGuard() {
    if (set_aside && folder.valid()) (void)folder.rename_child_no_replace(old_name, target_name);
    if (new_created) {
      // Through the held folder, only the file made here; before that folder
      // is open, by its own exclusive name.
      if (folder.valid() && new_identity) {
        (void)folder.remove_child_file(new_name, *new_identity);
      } else {
        (void)common::remove_file(new_path);
      }
    }
    folder = common::Directory();  // Windows removes no folder that a handle holds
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
// handle holds), with what a later removal expects of it: its identity, and
// its size and change time as the handle saw them before it was read.
struct ChildDigest {
  std::string digest;  // "sha256:" and lower-case hex
  common::ExpectedFile expected;
  // It was written while it was read: the digest tells nothing.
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
  const bool changed = after->size != before->size || after->modified_ns != before->modified_ns ||
                       after->changed_ns != before->changed_ns;
  return ChildDigest{common::digest_text(*digest), common::ExpectedFile{*identity, before->size, before->changed_ns},
                     changed};
}

// What the entry `name` of `folder` is now, as a removal expects a file to
// be: its identity, size and change time from a handle (closed again).
std::optional<common::ExpectedFile> facts_of_child(const common::Directory& folder, std::string_view name) {
  auto file = folder.open_child_file(name);
  if (!file) return std::nullopt;
  auto info = file->info();
  auto identity = common::handle_identity(file->native_handle());
  if (!info || !identity || info->kind != common::FileKind::Regular) return std::nullopt;
  return common::ExpectedFile{*identity, info->size, info->changed_ns};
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

constexpr std::string_view kWrittenAfterHashed = "it was written after it was hashed";
constexpr std::string_view kNameTaken = "another file has taken its name";

// Why the entry `name` of `folder` was not removed as the file `expected`:
// another file stands there, or that file was written since.
std::string why_not_that_file(const common::Directory& folder, std::string_view name,
                              const common::ExpectedFile& expected) {
  auto now = facts_of_child(folder, name);
  if (now && now->identity == expected.identity) return std::string(kWrittenAfterHashed);
  return std::string(kNameTaken);
}

// Removes the entry `name` of `folder` only while it is the file `expected`
// (identity, size and change time, as the handle that checked it saw them):
// none when it is gone (removed, or no longer there), else why it stays.
std::optional<std::string> remove_checked_child(const common::Directory& folder, std::string_view name,
                                                const common::ExpectedFile& expected) {
  auto removed = folder.remove_child_file(name, expected);
  if (!removed) {
    if (removed.error() == std::errc::no_such_file_or_directory) return std::nullopt;
    return "it cannot be removed: " + common::error_text(removed.error());
  }
  if (*removed) return std::nullopt;
  if (removed->kept_under) {
    // Changed after its last look, and its name taken meanwhile: it stays
    // beside the newcomer under the name it was set aside under.
    return fmt::format("it was written after it was hashed and another file took its name meanwhile, so it "
                       "stays in its folder as {}",
                       *removed->kept_under);
  }
  return why_not_that_file(folder, name, expected);
}

// Removes the replaced file that lies under `name` in `folder` while it
// still holds the content `recorded`: hashed (again) here, and removed only
// while it is the very file hashed, of the size and change time that handle
// saw. With `hashed_before` (what the handle of an earlier hash saw) it must
// also still be that file, unchanged since. Answers why it stays, or nothing
// when it went.
std::optional<std::string> remove_replaced_file(const common::Directory& folder, const fs::path& folder_path,
                                                std::string_view name, std::string_view recorded,
                                                const common::ExpectedFile* hashed_before) {
  auto checked = digest_child(folder, folder_path, name);
  if (!checked) return std::string("it cannot be read to check its content");
  if (hashed_before) {
    if (checked->expected.identity != hashed_before->identity) return std::string(kNameTaken);
    if (checked->changed_while_read || checked->digest != recorded ||
        checked->expected.size != hashed_before->size || checked->expected.changed_ns != hashed_before->changed_ns) {
      return std::string(kWrittenAfterHashed);
    }
  } else if (checked->changed_while_read || checked->digest != recorded) {
    return std::string("it no longer holds just the replaced content");
  }
  return remove_checked_child(folder, name, checked->expected);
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

namespace detail_download_delivery {

// Why a staged file the check or the removal could not take stays.
std::string staged_fault_text(const library_fs::ReachFailure& failure) {
  const std::string error = failure.error ? ": " + common::error_text(failure.error) : std::string();
  switch (failure.fault) {
    case library_fs::ReachFault::Missing: return "it is no longer there";
    case library_fs::ReachFault::NotAFile: return "it is not a regular file";
    case library_fs::ReachFault::Outside: return "it does not lie in the staging folder";
    case library_fs::ReachFault::Changed: return std::string(kNameTaken);
    case library_fs::ReachFault::FolderMissing:
    case library_fs::ReachFault::Redirected: return library_fs::reach_failure_text(failure);
    case library_fs::ReachFault::Unreadable: return "it cannot be read" + error;
    case library_fs::ReachFault::NotRemoved: return "it cannot be removed" + error;
  }
  return "it cannot be read" + error;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : "; ") + part;
  return out;
}

}  // namespace detail_download_delivery

Result<StagedDownload, std::string> check_staged_download(const fs::path& staging_folder, const fs::path& source,
                                                          const fs::path& target, std::string_view digest_text) {
  using namespace detail_download_delivery;
  // The staged file is reached from the opened staging folder, name by
  // name, no link followed. The inspection took it wherever its final path
  // lies in the staging folder's, so a path the browser spelled otherwise
  // than the staging folder (another case, a link on the way) is walked by
  // the names of its final path below the staging folder's.
  fs::path root = staging_folder;
  fs::path path = source;
  if (!library_fs::names_below(staging_folder, source)) {
    auto staging = library_fs::resolve_final(staging_folder);
    if (!staging) return Err(std::string("the staging folder cannot be reached"));
    auto resolved = library_fs::resolve_final_or_failure(source);
    if (!resolved) {
      return Err(std::string(resolved.error().not_found ? "it is no longer there" : "it cannot be read"));
    }
    root = std::move(*staging);
    path = std::move(resolved).value();
  }
  auto found = library_fs::reach_stored_file(root, path);
  if (!found) return Err(staged_fault_text(found.error()));
  if (auto target_final = library_fs::resolve_final(target); target_final && *target_final == found->checked.final_path) {
    return Err(std::string("it is the stored copy itself"));
  }
  auto digest = hash_open_file_sha256(found->reached.file, source);
  // Closed at once: Windows removes no file that a handle holds, and the
  // user may act on it meanwhile; the removal compares what it finds with
  // what this handle saw.
  (void)found->reached.file.close();
  if (!digest) return Err(std::string("it cannot be read"));
  if (common::digest_text(*digest) != digest_text) return Err(std::string("it does not hold the stored content"));
  return StagedDownload{std::move(found->checked), std::move(found->reached)};
}

std::optional<std::string> remove_staged_download(StagedDownload& staged) {
  using namespace detail_download_delivery;
  auto removed = library_fs::remove_reached_file(staged.reached, staged.checked);
  if (removed) return std::nullopt;
  if (removed.error().fault == library_fs::ReachFault::Changed) {
    return why_not_that_file(staged.reached.folder, staged.checked.name, staged.reached.expected);
  }
  return staged_fault_text(removed.error());
}

bool clean_up_staged_download(const fs::path& staging_folder, const fs::path& source, const fs::path& target,
                              std::string_view digest_text) {
  auto staged = check_staged_download(staging_folder, source, target, digest_text);
  return staged && !remove_staged_download(*staged);
}

DeliveryOutcome deliver_downloaded_file(DeliveryStore& store, const orchestrator::Clock& clock,
                                        const fs::path& managed_folder, const fs::path& staging_folder,
                                        std::string_view batch_id, std::string_view product_key, const File& file,
                                        DeliveryTask& task) {
  using namespace detail_download_delivery;
  auto fail = [](std::string_view code, std::optional<std::string> reason = std::nullopt) {
    return DeliveryOutcome(Err(DeliveryFailure{std::string(code), std::move(reason)}));
  };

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
  const std::string old_text = library_fs::path_text_lossy(old_path);
  if (common::equals_ignore_ascii_case(target_text, library_fs::path_text_lossy(guard.new_path)) ||
      common::equals_ignore_ascii_case(target_text, old_text)) {
    return fail("replacement_reserved_name");
  }
  auto folder_final = library_fs::resolve_final(*folder);
  if (!folder_final) return fail("file_io_failed");
  if (!library_fs::lies_within(*folder_final, *managed_final)) return fail("replacement_path_escape");
  const TargetState before = examine_target(target);
  if (before == TargetState::NotRegular) return fail("replacement_not_regular");
  if (before == TargetState::Unexaminable) return fail("file_io_failed");

  // The new content, complete and verified, beside the target.
  const fs::path source = common::path_from_utf8(download.stored_path);
  auto made = copy_into_new_file(source, guard.new_path, guard.new_created);
  if (!made) return fail("file_io_failed");
  guard.new_identity = made->identity;
  if (made->bytes != artifact.size_bytes) return fail("copy_check_failed");
  auto new_digest = file_digest_text(guard.new_path);
  if (!new_digest) return fail("file_io_failed");
  if (*new_digest != artifact.artifact_sha256) return fail("copy_check_failed");
  // The browser's staged file is checked now, while the copy stands as it
  // was, and removed only once the library records the copy, and only while
  // it is still the file hashed here: a file saved under its name
  // meanwhile stays.
  auto staged = check_staged_download(staging_folder, source, target, artifact.artifact_sha256);
  if (task.cancellation_requested()) return fail("cancelled");

  // From here on every name is taken relative to the target's folder, opened
  // from the managed folder without following a link, so that a folder
  // swapped meanwhile for a link leads nowhere else.
  auto opened = library_fs::open_folder_within(*managed_final, *folder_final);
  if (!opened) return fail("file_io_failed");
  guard.folder = std::move(opened).value();
  const common::Directory& dir = guard.folder;
  const std::string new_name = common::path_to_utf8(guard.new_path.filename());
  guard.new_name = new_name;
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
    kept["path"] = old_text;
    kept["reason"] = reason;
    task.report_progress(std::move(kept));
  };
  // Why the replaced file stays under the backup name, once it does.
  std::optional<std::string> kept_reason;
  auto put_back = [&]() {
    if (auto back = dir.rename_child_no_replace(guard.old_name, guard.target_name); !back) {
      guard.set_aside = false;
      const std::string error = common::error_text(back.error());
      report_kept("the replaced file cannot go back to " + target_text + ": " + error);
      kept_reason = fmt::format(
          "the replaced file stays at {}: it cannot go back to {} ({}); the library still records it under that "
          "name: move it back once the name is free",
          old_text, target_text, error);
      return false;
    }
    guard.set_aside = false;
    (void)dir.sync();
    return true;
  };
  auto refuse = [&](std::string_view code, std::optional<std::string> reason = std::nullopt) {
    if (guard.set_aside && !put_back()) {
      std::vector<std::string> reasons{*kept_reason};
      if (reason) reasons.push_back(*reason);
      return fail("replacement_recovery_required", joined(reasons));
    }
    return fail(code, std::move(reason));
  };
  const TargetState now_there = examine_child(dir, guard.target_name);
  if (now_there == TargetState::Unexaminable) return fail("file_io_failed");
  if (now_there == TargetState::NotRegular) return fail("replacement_not_regular");
  const bool existed = now_there == TargetState::RegularFile;
  std::optional<ChildDigest> replaced;
  if (*replacement && existed) {
    if (!dir.rename_child_no_replace(guard.target_name, guard.old_name)) return fail("file_io_failed");
    guard.set_aside = true;
    (void)dir.sync();
    replaced = digest_child(dir, *folder, guard.old_name);
    if (!replaced) return refuse("file_io_failed");
    if (replaced->changed_while_read || replaced->digest != (*replacement)->artifact_sha256) {
      return refuse("replacement_file_changed",
                    fmt::format("{} {}, and was kept there as it is; the new download was not installed: keep or "
                                "move your changes, then download it again to replace it",
                                target_text,
                                replaced->changed_while_read ? "was written to while it was checked"
                                                             : "no longer holds the content the library recorded for it"));
    }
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
    std::optional<std::string> reason;
    if (replaced) {
      if (is_made_file(dir, guard.target_name, *made) && dir.rename_child_no_replace(guard.target_name, new_name)) {
        guard.new_created = true;
        guard.set_aside = true;
        rolled_back = put_back();
        reason = kept_reason;
      } else {
        report_kept("the installed file cannot be taken out of " + target_text + " again");
        reason = fmt::format(
            "the new download stays at {} and the replaced file at {}; the library still records the replaced "
            "file: keep what you need of the new one, then move the replaced one back",
            target_text, old_text);
      }
    } else {
      if (is_made_file(dir, guard.target_name, *made)) {
        auto removed = dir.remove_child_file(guard.target_name, made->identity);
        rolled_back = removed && *removed;
      }
      if (!rolled_back) reason = fmt::format("the new download stays at {}, which the library does not record", target_text);
    }
    if (!rolled_back) {
      guard.folder_created = false;
      return fail("replacement_recovery_required", std::move(reason));
    }
    (void)dir.sync();
    return fail("store_failed");
  }

  // The library records the copy: the staged file and the replaced one go,
  // each only while it is the very file checked.
  DeliveredCopy delivered{std::move(*recorded), std::nullopt, std::nullopt};
  std::vector<std::string> left;
  std::optional<std::string> staged_kept;
  if (staged) {
    staged_kept = remove_staged_download(*staged);
  } else {
    staged_kept = staged.error();
  }
  if (staged_kept) {
    left.push_back(
        fmt::format("the downloaded file {} was not removed: {}", library_fs::path_text_lossy(source), *staged_kept));
  }
  if (replaced) {
    if (auto kept = remove_replaced_file(dir, *folder, guard.old_name, (*replacement)->artifact_sha256,
                                         &replaced->expected)) {
      report_kept("the replaced file stays under its backup name: " + *kept);
      left.push_back(fmt::format("the replaced file stays at {}: {}", old_text, *kept));
    } else {
      (void)dir.sync();
    }
  }
  if (!left.empty()) {
    delivered.warning = "kiv.library.staging_cleanup_failed";
    delivered.warning_reason = joined(left);
  }
  guard.folder_created = false;
  return delivered;
}

namespace detail_download_delivery {

// The names a settlement of a cut-short delivery works with in the copy's
// folder, and their texts as the user knows the paths.
struct LeftNames {
  std::string target_name;
  std::string old_name;
  std::string new_name;
  std::string target_text;
  std::string old_text;
  std::string new_text;
};

LeftBackup kept_left(const std::string& path_text, const std::string& why) {
  return LeftBackup{LeftBackupOutcome::Kept, path_text + ": " + why};
}

// Whether a row of `copies` names the file `path`.
bool names_a_copy(const std::vector<zov_store::ArtifactCopy>& copies, const fs::path& path) {
  const std::string text = library_fs::path_text_lossy(path);
  return std::any_of(copies.begin(), copies.end(), [&](const zov_store::ArtifactCopy& row) {
    return common::equals_ignore_ascii_case(row.stored_path, text);
  });
}

// The outcome of undoing an install the library was never told of: the
// backup's settlement, and the installed file as set aside under the new
// file's temporary name and checked there (none when nothing was undone).
struct Undone {
  LeftBackup left;
  std::optional<common::ExpectedFile> installed;
};

// The new content took the copy's name but the library still records the
// replaced content, which the backup holds: the install is undone while
// the backup holds just `recorded` and the file at the copy's name, set
// aside under the new file's temporary name, is still just the content the
// delivery installed (`installed_sha256`). Otherwise both stay.
Undone undo_unrecorded_install(const common::Directory& dir, const fs::path& folder, const LeftNames& n,
                               std::string_view recorded, const std::optional<std::string>& installed_sha256) {
  const std::string unresolved = "the library still records its content for " + n.target_text +
                                 ", which holds another file now: compare the two before removing either";
  auto keep = [&](const std::string& why) { return Undone{kept_left(n.old_text, why), std::nullopt}; };
  if (!installed_sha256 || examine_child(dir, n.new_name) != TargetState::Absent) return keep(unresolved);
  auto backup = digest_child(dir, folder, n.old_name);
  if (!backup || backup->changed_while_read || backup->digest != recorded) return keep(unresolved);
  // Set aside first and checked there, so that what is checked is what
  // then goes.
  if (!dir.rename_child_no_replace(n.target_name, n.new_name)) return keep(unresolved);
  (void)dir.sync();
  auto installed = digest_child(dir, folder, n.new_name);
  const bool just_installed = installed && !installed->changed_while_read && installed->digest == *installed_sha256;
  if (!just_installed || !dir.rename_child_no_replace(n.old_name, n.target_name)) {
    if (auto back = dir.rename_child_no_replace(n.new_name, n.target_name); !back) {
      return keep("the file installed at " + n.target_text + " stays at " + n.new_text + ": it cannot go back (" +
                  common::error_text(back.error()) + "); compare the two before removing either");
    }
    (void)dir.sync();
    return keep(unresolved);
  }
  (void)dir.sync();
  return Undone{LeftBackup{LeftBackupOutcome::Restored, n.old_text + " -> " + n.target_text}, installed->expected};
}

// Settles the new file's temporary beside the copy: it goes once the copy's
// name holds the content the library records (`recorded`), or the file put
// back there (`put_back`), and never while a row of the item names it.
// `installed`: what it must still be when an undo set it aside there.
LeftBackup settle_new_temporary(const common::Directory& dir, const fs::path& folder, const LeftNames& n,
                                const std::vector<zov_store::ArtifactCopy>& copies, std::string_view recorded,
                                bool put_back, const std::optional<common::ExpectedFile>& installed) {
  if (examine_child(dir, n.new_name) != TargetState::RegularFile) return kept_left(n.new_text, "it is not a regular file");
  if (names_a_copy(copies, folder / common::path_from_utf8(n.new_name))) {
    return kept_left(n.new_text, "the library records it as a copy");
  }
  if (!put_back) {
    auto held = digest_child(dir, folder, n.target_name);
    if (!held) {
      if (examine_child(dir, n.target_name) == TargetState::Absent) {
        return kept_left(n.new_text, n.target_text + " is missing; this file holds the download that was to replace it");
      }
      return kept_left(n.new_text, n.target_text + " cannot be read to check it");
    }
    if (held->changed_while_read || held->digest != recorded) {
      return kept_left(n.new_text, n.target_text +
                                       " does not hold what the library records for it; this file holds the download "
                                       "that was to replace it: remove it once you no longer need it");
    }
  }
  auto expected = installed ? installed : facts_of_child(dir, n.new_name);
  if (!expected) return kept_left(n.new_text, "it cannot be examined");
  if (auto why = remove_checked_child(dir, n.new_name, *expected)) return kept_left(n.new_text, *why);
  (void)dir.sync();
  return LeftBackup{LeftBackupOutcome::Removed, n.new_text};
}

}  // namespace detail_download_delivery

std::vector<LeftBackup> put_back_set_aside_files(const common::Directory& dir, const fs::path& folder,
                                                 const std::vector<std::string>& names) {
  std::vector<LeftBackup> out;
  auto entries = dir.list(std::numeric_limits<std::size_t>::max());
  if (!entries) return out;
  for (const common::DirectoryEntry& entry : *entries) {
    const std::optional<std::string> before = common::name_before_set_aside(entry.name);
    if (!before || std::find(names.begin(), names.end(), *before) == names.end()) continue;
    const auto settled = common::settle_set_aside_child(dir, entry.name);
    if (!settled) continue;
    const std::string aside = library_fs::path_text_lossy(folder / common::path_from_utf8(entry.name));
    const std::string back = library_fs::path_text_lossy(folder / common::path_from_utf8(settled->name));
    if (settled->put_back) {
      (void)dir.sync();
      out.push_back(LeftBackup{LeftBackupOutcome::PutBack, aside + " -> " + back});
    } else if (settled->error == std::errc::file_exists) {
      out.push_back(detail_download_delivery::kept_left(aside, "its name " + back + " is taken"));
    } else {
      out.push_back(detail_download_delivery::kept_left(aside, common::error_text(settled->error)));
    }
  }
  return out;
}

std::vector<LeftBackup> settle_left_delivery(DeliveryStore& store, const fs::path& managed_folder,
                                             std::string_view batch_id, const File& file,
                                             const std::optional<std::string>& installed_sha256) {
  using namespace detail_download_delivery;
  std::vector<LeftBackup> out;
  if (!file.copy_id || !file.entry_id || !file.expected_sha256) return out;
  // The leftovers lie beside the copy the file replaced, which keeps its row
  // (and its digest until the replacement is recorded).
  auto copies = store.list_warehouse_item_copies(*file.entry_id);
  if (!copies) return out;
  const auto copy = std::find_if(copies->begin(), copies->end(), [&](const zov_store::ArtifactCopy& row) {
    return row.copy_id == *file.copy_id && row.role == zov_store::CopyRole::Original;
  });
  if (copy == copies->end()) return out;
  const fs::path target = common::path_from_utf8(copy->stored_path);
  auto folder = library_fs::parent_folder(target);
  auto managed_final = library_fs::resolve_final(managed_folder);
  if (!folder || !managed_final) return out;
  auto folder_final = library_fs::resolve_final(*folder);
  if (!folder_final || !library_fs::lies_within(*folder_final, *managed_final)) return out;
  auto dir = library_fs::open_folder_within(*managed_final, *folder_final);
  if (!dir) return out;
  LeftNames n;
  n.old_name = delivery_temp_name(".kiv-old-", batch_id, file.downloadable_id);
  n.new_name = delivery_temp_name(".kiv-new-", batch_id, file.downloadable_id);
  // A removal of the backup or the temporary cut short: back under its name
  // first, and settled as such.
  out = put_back_set_aside_files(*dir, *folder, {n.old_name, n.new_name});
  const TargetState backup = examine_child(*dir, n.old_name);
  const bool temporary = examine_child(*dir, n.new_name) != TargetState::Absent;
  if (backup == TargetState::Absent && !temporary) return out;

  n.target_name = common::path_to_utf8(target.filename());
  n.target_text = library_fs::path_text_lossy(target);
  n.old_text = library_fs::path_text_lossy(*folder / common::path_from_utf8(n.old_name));
  n.new_text = library_fs::path_text_lossy(*folder / common::path_from_utf8(n.new_name));
  if (!is_entry_name(n.target_name)) {
    const std::string why = "the copy's path " + n.target_text + " names no file";
    if (backup != TargetState::Absent) out.push_back(kept_left(n.old_text, why));
    if (temporary) out.push_back(kept_left(n.new_text, why));
    return out;
  }

  bool put_back = false;
  std::optional<common::ExpectedFile> installed;
  if (backup != TargetState::Absent) {
    const TargetState at_target = examine_child(*dir, n.target_name);
    if (backup != TargetState::RegularFile) {
      out.push_back(kept_left(n.old_text, "it is not a regular file"));
    } else if (at_target == TargetState::Absent) {
      // Cut short while the replaced file lay set aside: it goes back.
      if (auto back = dir->rename_child_no_replace(n.old_name, n.target_name); !back) {
        out.push_back(kept_left(n.old_text, "it cannot go back to " + n.target_text + ": " +
                                                common::error_text(back.error())));
      } else {
        (void)dir->sync();
        out.push_back(LeftBackup{LeftBackupOutcome::Restored, n.old_text + " -> " + n.target_text});
        put_back = true;
      }
    } else if (at_target != TargetState::RegularFile) {
      out.push_back(kept_left(n.old_text, "something other than a file stands at " + n.target_text));
    } else if (copy->artifact_sha256 == *file.expected_sha256) {
      // The new file took the name but the library was never told.
      Undone undone = undo_unrecorded_install(*dir, *folder, n, *file.expected_sha256, installed_sha256);
      put_back = undone.installed.has_value();
      installed = std::move(undone.installed);
      out.push_back(std::move(undone.left));
    } else if (auto why = remove_replaced_file(*dir, *folder, n.old_name, *file.expected_sha256, nullptr)) {
      // The library records the replacement: the backup goes while it holds
      // just the replaced content.
      out.push_back(kept_left(n.old_text, *why));
    } else {
      (void)dir->sync();
      out.push_back(LeftBackup{LeftBackupOutcome::Removed, n.old_text});
    }
  }
  if (examine_child(*dir, n.new_name) != TargetState::Absent) {
    out.push_back(settle_new_temporary(*dir, *folder, n, *copies, copy->artifact_sha256, put_back, installed));
  }
  return out;
}

std::vector<LeftBackup> settle_left_new_item(DeliveryStore& store, const fs::path& managed_folder,
                                             std::string_view batch_id, const File& file, std::string_view entry_id,
                                             const std::optional<std::string>& installed_sha256) {
  using namespace detail_download_delivery;
  std::vector<LeftBackup> out;
  const std::string entry(entry_id);
  if (!is_entry_name(entry) || !entry.starts_with("whi-")) return out;
  auto managed_final = library_fs::resolve_final(managed_folder);
  if (!managed_final) return out;
  auto dir = library_fs::open_folder_within(*managed_final, *managed_final / common::path_from_utf8(entry));
  if (!dir) return out;
  // Only a folder the library knows nothing of is what the delivery was
  // making.
  auto copies = store.list_warehouse_item_copies(entry);
  if (!copies || !copies->empty()) return out;
  const fs::path folder = managed_folder / common::path_from_utf8(entry);
  const std::string temporary = delivery_temp_name(".kiv-new-", batch_id, file.downloadable_id);
  std::optional<std::string> installed_name;
  if (installed_sha256 && file.download_id) {
    auto completed = store.read_completed_download(*file.download_id);
    if (completed && *completed) {
      installed_name = managed_file_name_for_download((*completed)->suggested_file_name, file.downloadable_id);
    }
  }
  // A removal of either cut short: back under its name first, and settled
  // as such.
  std::vector<std::string> names{temporary};
  if (installed_name) names.push_back(*installed_name);
  out = put_back_set_aside_files(*dir, folder, names);
  auto settle = [&](const std::string& name, const std::optional<std::string>& just) {
    const std::string text = library_fs::path_text_lossy(folder / common::path_from_utf8(name));
    if (examine_child(*dir, name) != TargetState::RegularFile) return;
    std::optional<common::ExpectedFile> expected;
    if (just) {
      auto checked = digest_child(*dir, folder, name);
      if (!checked || checked->changed_while_read || checked->digest != *just) {
        out.push_back(kept_left(text, "the library does not record it, and it is not just the download that was "
                                      "being stored: keep it or remove it yourself"));
        return;
      }
      expected = checked->expected;
    } else {
      expected = facts_of_child(*dir, name);
    }
    if (!expected) {
      out.push_back(kept_left(text, "it cannot be examined"));
    } else if (auto why = remove_checked_child(*dir, name, *expected)) {
      out.push_back(kept_left(text, *why));
    } else {
      out.push_back(LeftBackup{LeftBackupOutcome::Removed, text});
    }
  };
  settle(temporary, std::nullopt);
  // Installed under its file name, never recorded: it goes while it is just
  // the content that was installed.
  if (installed_name) settle(*installed_name, installed_sha256);
  auto rest = dir->list(1);
  if (!rest || !rest->empty()) return out;
  (void)dir->sync();
  *dir = common::Directory();  // Windows removes no folder that a handle holds
  if (common::remove_empty_directory(folder)) out.push_back(LeftBackup{LeftBackupOutcome::Removed, library_fs::path_text_lossy(folder)});
  return out;
}

std::vector<std::string> find_left_new_items(const fs::path& managed_folder, std::string_view batch_id,
                                             const File& file) {
  std::vector<std::string> found;
  auto root = common::Directory::open(managed_folder);
  if (!root) return found;
  auto entries = root->list(std::numeric_limits<std::size_t>::max());
  if (!entries) return found;
  const fs::path temporary = common::path_from_utf8(delivery_temp_name(".kiv-new-", batch_id, file.downloadable_id));
  for (const auto& entry : *entries) {
    if (entry.kind != common::FileKind::Directory || !entry.name.starts_with("whi-")) continue;
    auto status = library_fs::status_no_follow(managed_folder / common::path_from_utf8(entry.name) / temporary);
    if (status && status->kind == library_fs::EntryKind::File) found.push_back(entry.name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace kiv::acquisition::library_download
