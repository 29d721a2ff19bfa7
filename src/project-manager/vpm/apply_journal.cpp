#include "project-manager/vpm/apply_journal.hpp"

#include <fmt/format.h>

#include <mutex>
#include <set>
#include <utility>

#include "common/codec_impl.hpp"
#include "common/codec_io.hpp"
#include "common/file_io.hpp"
#include "common/folder_removal.hpp"
#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "platform/store_lock.hpp"
#include "project-manager/vpm/installer.hpp"
#include "project-manager/vpm/legacy_paths.hpp"

namespace kiv::project_manager::vpm {

namespace fs = std::filesystem;

namespace detail_apply_journal {

// The journal is small: ids, paths and one manifest.
constexpr std::uint64_t kMaxJournalBytes = 64ull * 1024 * 1024;

constexpr auto kApplyJournal = json::record<ApplyJournal>(
    "ApplyJournal", json::Unknown::Refuse, json::field("installs", &ApplyJournal::installs),
    json::field("removals", &ApplyJournal::removals), json::field("legacy", &ApplyJournal::legacy),
    json::field("manifest", &ApplyJournal::manifest_text));

std::mutex& in_progress_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::set<fs::path>& in_progress_roots() {
  static std::set<fs::path> roots;
  return roots;
}

// One spelling per project folder: "." parts and a trailing separator go.
fs::path project_key(const fs::path& root) {
  fs::path key = root.lexically_normal();
  if (!key.has_filename() && key.has_parent_path() && key.parent_path() != key) key = key.parent_path();
  return key;
}

bool apply_in_progress(const fs::path& root) {
  std::lock_guard lock(in_progress_mutex());
  return in_progress_roots().contains(project_key(root));
}

std::string text_of(const fs::path& path) { return common::path_to_utf8_lossy(path); }

Result<fs::path, std::string> inside_project(const fs::path& root, const std::string& relative) {
  auto path = common::confine(root, relative);
  if (!path) return Err(std::move(path).error().message);
  return std::move(path).value();
}

// Removes a file, a link (as the link) or a whole folder; a missing entry
// is no error.
Result<void, std::string> remove_entry(const fs::path& path) {
  auto info = common::link_info(path);
  if (!info) {
    if (info.error() == std::errc::no_such_file_or_directory) return ok;
    return Err(fmt::format("removing {}: {}", text_of(path), common::error_text(info.error())));
  }
  if (info->kind == common::FileKind::Directory) {
    auto removed = common::remove_directory_tree_robust(path);
    if (!removed) return Err(fmt::format("removing {}: {}", text_of(path), removed.error().message));
    return ok;
  }
  if (auto removed = common::remove_file(path); !removed) {
    return Err(fmt::format("removing {}: {}", text_of(path), common::error_text(removed.error())));
  }
  return ok;
}

bool exists_no_follow(const fs::path& path) { return common::link_info(path).has_value(); }

Result<void, std::string> rename_entry(const fs::path& from, const fs::path& to) {
  if (auto moved = common::publish_no_replace(from, to); !moved) {
    return Err(fmt::format("moving {} to {}: {}", text_of(from), text_of(to), common::error_text(moved.error())));
  }
  return ok;
}

}  // namespace detail_apply_journal

KIV_JSON_RECORD(ApplyJournal, detail_apply_journal::kApplyJournal)

struct ApplyLock::Held {
  std::unique_ptr<platform::StoreLockHandle> handle;
};

ApplyLock::ApplyLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}

ApplyLock::~ApplyLock() = default;

Result<std::unique_ptr<ApplyLock>, std::error_code> ApplyLock::try_take(const fs::path& packages_dir) {
  platform::FileStoreLocker locker;
  auto locked = locker.try_lock(packages_dir / kApplyLockName);
  if (!locked) {
    if (locked.error().kind == platform::StoreLockError::Kind::AlreadyLocked) return std::unique_ptr<ApplyLock>();
    return Err(locked.error().error);
  }
  auto held = std::make_unique<Held>();
  held->handle = std::move(locked).value();
  return std::unique_ptr<ApplyLock>(new ApplyLock(std::move(held)));
}

Result<void, std::string> remove_apply_entry(const fs::path& path) { return detail_apply_journal::remove_entry(path); }

ApplyInProgress::ApplyInProgress(fs::path project_root) : root_(detail_apply_journal::project_key(project_root)) {
  std::lock_guard lock(detail_apply_journal::in_progress_mutex());
  held_ = detail_apply_journal::in_progress_roots().insert(root_).second;
}

ApplyInProgress::~ApplyInProgress() {
  if (!held_) return;
  std::lock_guard lock(detail_apply_journal::in_progress_mutex());
  detail_apply_journal::in_progress_roots().erase(root_);
}

Result<void, std::string> write_apply_journal(const fs::path& staging, const ApplyJournal& journal) {
  const fs::path file = staging / kApplyJournalName;
  if (auto written = common::write_file_atomic(file, json::to_compact(journal)); !written) {
    return Err(written.error().message);
  }
  return ok;
}

Result<void, std::string> complete_apply_commit(const fs::path& project_root, const fs::path& staging,
                                                const ApplyJournal& journal) {
  namespace d = detail_apply_journal;
  KIV_TRY(const fs::path packages_dir, d::inside_project(project_root, "Packages"));
  for (const std::string& id : journal.installs) {
    if (!is_valid_package_id(id)) return Err("refusing the package id \"" + id + "\"");
    const fs::path staged = staging / id;
    if (!d::exists_no_follow(staged)) continue;  // in place already
    KIV_TRY(const fs::path target, d::inside_project(project_root, "Packages/" + id));
    if (d::exists_no_follow(target)) {
      // The version it replaces goes aside first (deleted with the staging
      // folder); one already aside means the target is someone else's.
      const fs::path aside = staging / (id + ".previous");
      if (d::exists_no_follow(aside)) return Err(fmt::format("{} is in the way of the staged package", d::text_of(target)));
      KIV_TRY_VOID(d::rename_entry(target, aside));
    }
    KIV_TRY_VOID(d::rename_entry(staged, target));
  }
  for (const std::string& id : journal.removals) {
    if (!is_valid_package_id(id)) return Err("refusing the package id \"" + id + "\"");
    KIV_TRY(const fs::path target, d::inside_project(project_root, "Packages/" + id));
    KIV_TRY_VOID(d::remove_entry(target));
  }
  for (const std::string& relative : journal.legacy) {
    // The apply's rule holds at the deletion too: the journal is a file in
    // the project, and a link may have been put on the way since. A path
    // that fails it refuses the commit; what is gone already is done.
    auto checked = check_legacy_path(project_root, relative);
    if (!checked) {
      return Err(legacy_path_refusal(relative, checked.error()));
    }
    if (*checked) {
      KIV_TRY(const fs::path path, d::inside_project(project_root, **checked));
      KIV_TRY_VOID(d::remove_entry(path));
    }
    // Its ".meta" beside it, unless that is a link (which is left).
    auto meta = check_legacy_path(project_root, relative + ".meta");
    if (meta && *meta) {
      KIV_TRY(const fs::path path, d::inside_project(project_root, **meta));
      KIV_TRY_VOID(d::remove_entry(path));
    }
  }
  common::AtomicWriteOptions options;
  options.create_parent_directories = true;
  // The user's manifest keeps its permission bits (a fresh one is 0600).
  options.keep_target_mode = true;
  if (auto written = common::write_file_atomic(packages_dir / "vpm-manifest.json", journal.manifest_text, options);
      !written) {
    return Err(written.error().message);
  }
  return ok;
}

Result<ApplyRecovery, ApplyRecoveryError> recover_interrupted_apply(const fs::path& project_root) {
  namespace d = detail_apply_journal;
  if (d::apply_in_progress(project_root)) return ApplyRecovery::Busy;
  // A project whose "Packages" cannot be confined (a link) holds no staging
  // folder of ours.
  auto packages_dir = d::inside_project(project_root, "Packages");
  if (!packages_dir) return ApplyRecovery::Nothing;
  const fs::path staging = *packages_dir / kStagingFolderName;
  // A first look without the lock, so that reading a project without a
  // staging folder writes nothing into it. When it fails, "Packages" is what
  // cannot be looked into (it cannot be searched, or is no folder): nothing
  // is seen of a change cut short, and the failure says so.
  if (auto seen = common::link_info(staging); !seen) {
    if (seen.error() == std::errc::no_such_file_or_directory) return ApplyRecovery::Nothing;
    return Err(ApplyRecoveryError{
        fmt::format("{} cannot be read: {}", d::text_of(*packages_dir), common::error_text(seen.error())), false});
  }
  // Claimed for the recovery, so that an apply of this process starting
  // meanwhile is refused as under way.
  ApplyInProgress claim(project_root);
  if (!claim.held()) return ApplyRecovery::Busy;
  auto lock = ApplyLock::try_take(*packages_dir);
  if (!lock) {
    if (lock.error() == std::errc::no_such_file_or_directory) return ApplyRecovery::Nothing;  // "Packages" gone
    return Err(ApplyRecoveryError{fmt::format("locking {}: {}", d::text_of(*packages_dir / kApplyLockName),
                                              common::error_text(lock.error()))});
  }
  if (!*lock) return ApplyRecovery::Busy;
  auto settled = settle_left_staging(project_root, staging);
  if (!settled) return Err(ApplyRecoveryError{std::move(settled).error()});
  return *settled;
}

Result<ApplyRecovery, std::string> settle_left_staging(const fs::path& project_root, const fs::path& staging) {
  namespace d = detail_apply_journal;
  // Under the lock, whatever is in the staging folder's place now is an
  // ended apply's: an apply makes the folder only while it holds the lock
  // and removes it before it gives the lock up. The first look may be stale
  // (the apply seen then has finished since), so it is looked at again.
  auto info = common::link_info(staging);
  if (!info) {
    if (info.error() == std::errc::no_such_file_or_directory) return ApplyRecovery::Nothing;
    return Err(fmt::format("examining {}: {}", d::text_of(staging), common::error_text(info.error())));
  }
  // No apply works through anything but a folder: a link or a file in its
  // place is nobody's work.
  if (info->kind != common::FileKind::Directory) {
    KIV_TRY_VOID(d::remove_entry(staging));
    return ApplyRecovery::Discarded;
  }
  auto text = common::read_file_bounded(staging / kApplyJournalName, d::kMaxJournalBytes);
  if (text) {
    auto journal = json::from_text<ApplyJournal>(*text);
    if (!journal) return Err(fmt::format("reading {}: {}", d::text_of(staging / kApplyJournalName), journal.error()));
    KIV_TRY_VOID(complete_apply_commit(project_root, staging, *journal));
    KIV_TRY_VOID(d::remove_entry(staging));
    return ApplyRecovery::Completed;
  }
  if (text.error().kind != common::FsErrorKind::NotFound) return Err(text.error().message);
  KIV_TRY_VOID(d::remove_entry(staging));
  return ApplyRecovery::Discarded;
}

std::string interrupted_apply_refusal(const fs::path& staging, std::string_view completion_error) {
  namespace d = detail_apply_journal;
  const fs::path file = staging / kApplyJournalName;
  auto text = common::read_file_bounded(file, d::kMaxJournalBytes);
  if (!text && (text.error().kind == common::FsErrorKind::NotFound ||
                text.error().kind == common::FsErrorKind::NotDirectory)) {
    // No journal: the change stopped before it touched the project, and
    // only its staging folder is in the way.
    return fmt::format(
        "the project holds the staging folder of a package change that was cut short before it changed anything, "
        "and the folder cannot be removed ({}): remove {} or move it out of the project",
        completion_error, d::text_of(staging));
  }
  std::string fault;
  if (!text) {
    fault = std::move(text).error().message;
  } else if (auto journal = json::from_text<ApplyJournal>(*text); !journal) {
    fault = fmt::format("reading {}: {}", d::text_of(file), journal.error());
  }
  if (!fault.empty()) {
    // Nothing will complete it: recovery refuses what it cannot read, on
    // every read and at every start. Only the user can look and decide.
    return fmt::format(
        "the project holds a package change that was cut short whose journal cannot be read, so it cannot be "
        "completed ({}): check what {} holds, then remove that folder or move it out of the project",
        fault, d::text_of(staging));
  }
  // The completion itself fails, and fails the same way on every read and
  // at every start until the user clears its cause (a file that may not be
  // deleted, a link put on the way) or gives the change up.
  return fmt::format(
      "the project holds a package change that was cut short and cannot be completed ({}): clear that cause "
      "(make what it names deletable, or take away what is in its way) and try again, which completes the "
      "change; or give the change up: check what {} holds, then remove that folder or move it out of the project",
      completion_error, d::text_of(staging));
}

}  // namespace kiv::project_manager::vpm
