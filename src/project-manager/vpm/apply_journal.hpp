// What keeps a project's packages and its VPM manifest consistent when an
// apply of package changes is killed part-way.
//
// An apply prepares everything in the staging folder
// "Packages/.kiv-vpm-staging" first. Before it changes the first thing
// outside it, it writes the commit journal "commit.json" there (atomically,
// flushed): the packages it installs, removes and the legacy files it
// deletes, and the text of the new "vpm-manifest.json". The staging folder
// is removed once the manifest is written.
//
// An apply holds an operating-system lock on "Packages/.kiv-apply.lock",
// beside the staging folder, from before it makes the staging folder until
// after the folder is gone; the system releases it when the process ends
// however it ends. The lock file itself is never deleted, so every process
// that locks it locks the same file. Recovery looks at a staging folder only
// while it holds that lock: a staging folder seen then was left by an apply
// that has ended (killed, or stopped by a failed commit); while another
// process's apply holds the lock, the folder is live work and is left alone.
// A folder left by a killed apply tells what was under way:
// - without a journal the project was never touched: the folder goes;
// - with one the commit had begun: it is carried to its end (the staged
//   packages still in the staging folder take their places, removals and
//   legacy deletions are repeated, the journal's manifest is written), so
//   the manifest names exactly the package folders that are there.
// Nothing is followed through a link: the paths are confined to the
// project, and a link in the staging folder's place is removed as a link.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/codec.hpp"
#include "common/result.hpp"

namespace kiv::project_manager::vpm {

inline constexpr const char* kApplyJournalName = "commit.json";
inline constexpr const char* kApplyLockName = ".kiv-apply.lock";

// The commit of one apply, as its journal records it.
struct ApplyJournal {
  std::vector<std::string> installs;  // package ids: staged "<id>" -> "Packages/<id>"
  std::vector<std::string> removals;  // package ids: "Packages/<id>" deleted
  std::vector<std::string> legacy;    // project-relative paths deleted with their ".meta"
  std::string manifest_text;          // the new "Packages/vpm-manifest.json"
};
KIV_JSON_CODEC(ApplyJournal);

// Marks an apply to `project_root` as under way in this process for as long
// as it lives, so that a recovery leaves its staging folder alone. `held()`
// is false when another apply of this process has the project already.
class ApplyInProgress {
 public:
  explicit ApplyInProgress(std::filesystem::path project_root);
  ~ApplyInProgress();
  ApplyInProgress(const ApplyInProgress&) = delete;
  ApplyInProgress& operator=(const ApplyInProgress&) = delete;
  bool held() const { return held_; }

 private:
  std::filesystem::path root_;
  bool held_ = false;
};

// The lock of the package changes of one project, held while the object
// lives.
class ApplyLock {
 public:
  // Locks the lock file in the existing folder `packages_dir` (the file is
  // created when missing). None when another open handle, of this process or
  // another, holds it. An error when the file cannot be opened or locked (a
  // folder or a link in its place, the folder gone).
  static Result<std::unique_ptr<ApplyLock>, std::error_code> try_take(const std::filesystem::path& packages_dir);
  ~ApplyLock();
  ApplyLock(const ApplyLock&) = delete;
  ApplyLock& operator=(const ApplyLock&) = delete;

 private:
  struct Held;
  explicit ApplyLock(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

// Removes a file, a link (as the link) or a whole folder; a missing entry is
// no error. The error is a one-line text.
Result<void, std::string> remove_apply_entry(const std::filesystem::path& path);

// Writes the journal into the staging folder, flushed to the disk.
Result<void, std::string> write_apply_journal(const std::filesystem::path& staging, const ApplyJournal& journal);

// Carries out the committed part of `journal` on `project_root` from what
// `staging` still holds: moves each staged package into place (the package
// it replaces aside first), deletes the removed packages and the legacy
// files that the rule of legacy_paths.hpp still lets go, and writes the
// journal's manifest with the permission bits of the one it replaces. Every
// step may already have been done.
Result<void, std::string> complete_apply_commit(const std::filesystem::path& project_root,
                                                const std::filesystem::path& staging, const ApplyJournal& journal);

enum class ApplyRecovery {
  Nothing,    // no staging folder
  Busy,       // an apply works on the project: of this process, or one
              // of another process that holds the project's apply lock
  Discarded,  // a staging folder without a journal was removed
  Completed,  // a journalled commit was carried to its end
};

// Why a read or a change of a project is refused while what a change cut
// short left in its staging folder `staging` cannot be settled, where
// `completion_error` is what stopped the settling (a file that may not be
// deleted, a link on the way, a path the legacy rule refuses, a lock that
// cannot be taken). The text names the cause and what the user can do: clear
// the cause, or give the change up (a journal that cannot be read can only be
// given up). It never promises that a read completes the change by itself.
std::string interrupted_apply_refusal(const std::filesystem::path& staging, std::string_view completion_error);

// Why a killed apply's leftovers could not be settled.
struct ApplyRecoveryError {
  std::string message;  // one line
  // Whether the staging folder was seen. When "Packages" itself cannot be
  // looked into (no search permission, a file in its place), nothing is
  // known of a change cut short: `message` is that failure, with the path
  // ("<project>/Packages cannot be read: Permission denied"), and the texts
  // of `interrupted_apply_refusal` do not apply.
  bool staging_seen = true;
};

// Settles what a killed apply left in `project_root` (see above); the
// staging folder then stays for a later attempt.
Result<ApplyRecovery, ApplyRecoveryError> recover_interrupted_apply(const std::filesystem::path& project_root);

// The part of the recovery that runs under the project's apply lock, for a
// caller that holds it: settles whatever is in the place of the staging
// folder `staging` of `project_root` (Nothing, Discarded or Completed).
Result<ApplyRecovery, std::string> settle_left_staging(const std::filesystem::path& project_root,
                                                       const std::filesystem::path& staging);

}  // namespace kiv::project_manager::vpm
