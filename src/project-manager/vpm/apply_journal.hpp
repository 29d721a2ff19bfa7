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
// An apply holds an operating-system lock on ".kiv-apply.lock" inside the
// staging folder for its whole life, released by the system when its process
// ends however it ends. So a staging folder whose lock can be taken was left
// by a killed apply; one whose lock is held is another process's live work
// (a second provider on the same projects) and is left alone. A folder left
// by a killed apply tells what was under way:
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

// The lock on a staging folder, held while the object lives.
class StagingLock {
 public:
  // Locks the lock file inside the existing folder `staging` (created when
  // missing). None when another open handle, of this process or another,
  // holds it: the folder is live work. An error when the folder is gone or
  // the lock cannot be tried.
  static Result<std::unique_ptr<StagingLock>, std::error_code> try_take(const std::filesystem::path& staging);
  ~StagingLock();
  StagingLock(const StagingLock&) = delete;
  StagingLock& operator=(const StagingLock&) = delete;

  // Removes everything in the staging folder but the lock file.
  Result<void, std::string> empty_folder();

  // Removes the staging folder and gives up the lock: everything but the
  // lock file first, then the lock file, the lock and the emptied folder.
  // A claim taken by another process between the last two steps keeps its
  // lock file, so the folder, which it then owns, stays.
  Result<void, std::string> remove_folder();

 private:
  struct Held;
  StagingLock(std::filesystem::path staging, std::unique_ptr<Held> held);
  std::filesystem::path staging_;
  std::unique_ptr<Held> held_;
};

// Writes the journal into the staging folder, flushed to the disk.
Result<void, std::string> write_apply_journal(const std::filesystem::path& staging, const ApplyJournal& journal);

// Carries out the committed part of `journal` on `project_root` from what
// `staging` still holds: moves each staged package into place (the package
// it replaces aside first), deletes the removed packages and legacy files,
// and writes the journal's manifest. Every step may already have been done.
Result<void, std::string> complete_apply_commit(const std::filesystem::path& project_root,
                                                const std::filesystem::path& staging, const ApplyJournal& journal);

enum class ApplyRecovery {
  Nothing,    // no staging folder
  Busy,       // an apply works on the project: of this process, or one
              // of another process that holds the staging folder's lock
  Discarded,  // a staging folder without a journal was removed
  Completed,  // a journalled commit was carried to its end
};

// Settles what a killed apply left in `project_root` (see above). The error
// is a one-line text; the staging folder then stays for a later attempt.
Result<ApplyRecovery, std::string> recover_interrupted_apply(const std::filesystem::path& project_root);

}  // namespace kiv::project_manager::vpm
