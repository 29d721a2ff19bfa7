// The file-system facts the library download and view code decides on:
// what stands at a path without following a link there, the final form of a
// path, component-wise containment, the parent folder, creation times, and
// paths written as text.
//
// Not-found is ENOENT or ENOTDIR (the file or a folder on its way is
// missing); every other failure is reported as it is, so that callers can
// keep "missing" apart from "cannot be examined". The facts come from the
// file layer (common/file_io.hpp); failures carry the errno value of their
// portable condition.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "acquisition/shared/time_instant.hpp"
#include "common/file_io.hpp"
#include "common/result.hpp"

namespace kiv::acquisition::library_fs {

enum class EntryKind : std::uint8_t { File, Directory, Link, Other };

// A moment read from the file system, in whole seconds (signed: before 1970
// is negative) and nanoseconds.
struct FsTime {
  std::int64_t secs = 0;
  std::uint32_t nanos = 0;
  bool operator==(const FsTime&) const = default;
};

struct EntryStatus {
  EntryKind kind = EntryKind::Other;
  std::uint64_t size = 0;
  FsTime modified;
  std::optional<FsTime> created;  // none when the file system keeps no birth time
};

struct StatusFailure {
  bool not_found = false;
  int os_error = 0;      // the errno value of the failure's portable condition
  std::error_code code;  // the failure as the system reported it, for its text
};

bool is_not_found_error(int os_error);

// The status of `path` itself (a link at its last component is reported as a
// link, not followed), with its birth time where the system reports one.
Result<EntryStatus, StatusFailure> status_no_follow(const std::filesystem::path& path);
// The same for a path given as text, without building a path object.
Result<EntryStatus, StatusFailure> status_no_follow(const char* path);

// A folder held open, so that many entries in it are examined without
// walking the folder's path again for each.
class OpenFolder {
 public:
  // None when the folder cannot be opened.
  static std::optional<OpenFolder> open(const std::filesystem::path& path);
  OpenFolder(OpenFolder&& other) noexcept;
  OpenFolder& operator=(OpenFolder&&) = delete;
  OpenFolder(const OpenFolder&) = delete;
  ~OpenFolder();

  // The kind of the entry `name` (one component), a link there not followed.
  Result<EntryKind, StatusFailure> kind_no_follow(const char* name) const;

  // The folder's entries ("." and ".." left out) with their kinds, in
  // listing order; none when the folder cannot be listed, cannot be
  // searched, or holds more than `max_entries` entries.
  struct ListedEntry {
    std::string name;
    std::optional<EntryKind> kind;
  };
  std::optional<std::vector<ListedEntry>> list_entries(std::size_t max_entries) const;

 private:
  explicit OpenFolder(common::Directory folder) : folder_(std::move(folder)) {}
  common::Directory folder_;
};

// The path with every link followed and every "." and ".." resolved, as the
// system resolves it (platform/final_path.hpp: every spelling of a place, on
// Windows also a share, an extended-length or device form, a mapped drive
// or a short name, gives one path); none when that fails (a missing
// component included). For comparisons and checks: the paths the library
// stores keep the spelling they were given.
std::optional<std::filesystem::path> resolve_final(const std::filesystem::path& path);
// The same, with the failure: not-found when a component is missing.
Result<std::filesystem::path, StatusFailure> resolve_final_or_failure(const std::filesystem::path& path);

// Whether every component of `root` equals the corresponding component of
// `inner` ("/lib2" does not lie inside "/lib"). Both should be final forms.
bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& root);

// The folder `folder` (a final form lying within the final form `root`),
// opened from `root` one folder at a time, a link on the way refused: what
// is then examined and removed through it lies within `root`, whatever is
// put on the way meanwhile. Fails with the first step's error
// (`invalid_argument` when `folder` does not lie within `root`).
Result<common::Directory, std::error_code> open_folder_within(const std::filesystem::path& root,
                                                              const std::filesystem::path& folder);

// --- A stored file a deletion acts on ------------------------------------
//
// A deletion of a stored file checks it by its path, reaches it again from
// the root folder it must lie in (folder by folder, no link followed), reads
// it through that one handle and removes it only while it is still the file
// read, as it was read:
//
//   auto checked = check_file_within(root, stored);  // by its path
//   auto reached = reach_checked_file(root, *checked);
//   // compare reached->expected.size with the recorded size, hash
//   // reached->file and compare the digest with the recorded one
//   // take the lock that keeps other writers out; check the rows
//   auto removed = remove_reached_file(*reached, *checked);
//
// On Windows the calls below an open folder go by its path: before the hash
// and again before the deletion the folder (and the file) must still be at
// the final path the check took, and be the folder (and file) whose
// identity it took, or nothing is deleted; a link the client cannot see as
// one (Wine's view of a POSIX link, a share whose server follows its own
// links) shows there. On POSIX every call is relative to the descriptor and
// the identities alone tell.

enum class ReachFault : std::uint8_t {
  Missing,     // the file, or a folder on its way, is gone
  NotAFile,    // a link, a folder or another non-regular entry stands at the path
  Outside,     // its final path does not lie within the root
  Changed,     // another folder or file than the check saw is reached there
  Unreadable,  // it cannot be examined or opened
  NotRemoved,  // the system refused the deletion
};

struct ReachFailure {
  ReachFault fault = ReachFault::Unreadable;
  std::error_code error;  // the system's answer where one caused it
};

// What the check found at a stored file's path.
struct CheckedFile {
  std::filesystem::path final_path;  // inside the root
  std::filesystem::path folder;      // final_path's folder
  std::string name;                  // final_path's last component, UTF-8
  common::FileIdentity folder_identity;
  common::FileIdentity file_identity;
};

// The file reached again as checked: its folder held open, the file open
// for reading, and what the deletion expects to find: its identity, and its
// size and change time taken from the handle before anything was read.
struct ReachedFile {
  common::Directory folder;
  common::File file;
  common::ExpectedFile expected;
};

// Checks the file `path` names: a regular file (not a link at its last
// component) whose final path lies within `root` (a final form, not `root`
// itself); takes the identities of the file and of its folder found there.
Result<CheckedFile, ReachFailure> check_file_within(const std::filesystem::path& root,
                                                    const std::filesystem::path& path);
// Opens the checked file from `root` one folder at a time without following
// a link: `Changed` when the folder or the file found there is not the one
// checked (its identity; on Windows also its final path).
Result<ReachedFile, ReachFailure> reach_checked_file(const std::filesystem::path& root, const CheckedFile& checked);
// Closes the reached file's handle (Windows deletes no file a handle holds)
// and removes the entry, relative to the held folder, while the folder is
// still at the checked path and the entry is still `reached.expected`:
// `Changed` (nothing deleted) when either is not so, `Missing` when the file
// went meanwhile.
Result<void, ReachFailure> remove_reached_file(ReachedFile& reached, const CheckedFile& checked);

// The path less its last component; none for a root, an empty path or a
// single relative component, which have no folder of their own.
std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path);

// The folder of a path text of the form "<folder>/<name>" (no doubled '/'
// before the name, a name other than "." and ".."), as the text before the
// last '/', which is what `parent_folder` gives for it; none for any other
// form, which callers hand to the path functions.
std::optional<std::string_view> plain_parent_text(std::string_view path);

// The path as UTF-8 text; bytes that are not UTF-8 become U+FFFD.
std::string path_text_lossy(const std::filesystem::path& path);

// The moment as the records store it; none before 1970, which they cannot
// hold.
std::optional<SystemTime> to_system_time(const FsTime& time);

}  // namespace kiv::acquisition::library_fs
