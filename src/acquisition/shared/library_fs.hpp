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
// A deletion of a stored file reaches it from the root folder it must lie
// in, along the names its stored path has below that root (nothing below
// the root resolves where the path leads: the names are compared as text,
// and only the part that spells the root itself, where its text is another
// spelling, is told by the folder it names), one folder at a time
// from the opened root: a link or a mount point at any step is refused, a
// missing folder on the way is told apart from a missing name in the file's
// own folder. It reads the file through that one handle and removes it only
// while it is still the file read, as it was read:
//
//   auto found = reach_stored_file(root, stored);
//   // compare found->reached.expected.size with the recorded size, hash
//   // found->reached.file and compare the digest with the recorded one
//   // take the lock that keeps other writers out; check the rows
//   auto removed = remove_reached_file(found->reached, found->checked);
//
// On Windows the calls below an open folder go by its path: the folder and
// the file reached must be at the root's final path joined with the names
// walked, or nothing is deleted; a link the client cannot see as one
// (Wine's view of a POSIX link, a share whose server follows its own links)
// shows there. On POSIX every call is relative to the descriptor.

enum class ReachFault : std::uint8_t {
  Missing,        // the name is absent from the file's own folder, reached as stored
  FolderMissing,  // a folder on the way (the root included) is absent
  NotAFile,       // a link, a folder or another non-regular entry stands at the name
  Outside,        // the stored path does not lie below the root as written
  Redirected,     // a link or a mount point stands on the way, or a folder is reached elsewhere
  Changed,        // something else than a folder stands on the way, or the file is no longer as read
  Unreadable,     // it cannot be examined or opened
  NotRemoved,     // the system refused the deletion
};

struct ReachFailure {
  ReachFault fault = ReachFault::Unreadable;
  std::error_code error;      // the system's answer where one caused it
  // The entry the reach stopped at: spelled as the stored path spells it,
  // or at its final path once reached; empty when none.
  std::filesystem::path at;
  // A file found changed at its removal whose name another file took
  // meanwhile: the name it stays under in its folder.
  std::optional<std::string> kept_under;
};

// The cause of a failure in words, naming the entry it stopped at ("the
// folder /data/whi-1/Sub is missing").
std::string reach_failure_text(const ReachFailure& failure);

// The names of `path` below the folder `folder`, compared by their
// components as text: repeated separators and "." do not count; ".." is
// compared as written in the folder and refused below it. With
// `windows_rules` "\" and "/" both separate (only "\" after an
// extended-length prefix), prefixes compare by their parts (a drive
// letter's case does not count), and a name below the folder that is not
// a plain file name ("." or "/" after an extended-length prefix, a ":"
// that would name a stream) is refused. None when `path` does not lie
// below `folder`, or is `folder` itself.
std::optional<std::vector<std::string>> names_below(std::string_view folder, std::string_view path,
                                                    bool windows_rules);
// The same with this system's rules.
std::optional<std::vector<std::string>> names_below(const std::filesystem::path& folder,
                                                    const std::filesystem::path& path);

// --- The data root in another spelling -------------------------------------
//
// Each stored path carries the data root as the start that stored it was
// given it; a later start may be given the same folder another way (a link
// to it, a bind mount of it, "..", the data moved with a link left where it
// was; on Windows another letter case, a short name, a mapped or subst
// drive, a share). The part of a stored path up to the data root is then
// told by the folder it names, not by its text: the shortest part that is
// the root's own folder and after which only plain names follow. What lies
// below is still reached from the opened root along those names.

// What tells a folder in every spelling: its identity (device and inode,
// volume serial and file id) and its final path, which is compared where
// the file system gives no file ids.
struct FolderFacts {
  common::FileIdentity identity;
  std::filesystem::path final_path;
};
// The facts of the folder `folder` names (a link there followed); none when
// it cannot be opened or resolved.
std::optional<FolderFacts> folder_facts(const std::filesystem::path& folder);

// The names of `path` after the shortest part of it that is the folder
// `folder` describes (the same identity, or without file ids the same final
// path), when only plain names follow that part (as `names_below` takes
// them). None when no part of `path` is that folder, or only `path` itself.
// Each part looked at is opened by its path, links followed: for a path that
// `names_below` does not find below the folder by its text.
std::optional<std::vector<std::string>> names_below_folder(const FolderFacts& folder, const std::filesystem::path& path);

// Whether the final path `final_path` (as `resolve_final` answers it) is the
// folder `folder` describes or lies within it, told by the folder itself:
// where two final paths name one folder (a bind mount of it, or of a folder
// above it), `lies_within` on the texts cannot tell.
bool lies_within_folder(const std::filesystem::path& final_path, const FolderFacts& folder);

// The names of the stored path `path` below the data root `root`, along
// which a deletion reaches it: as `names_below` compares their text, or,
// where `path` spells the root otherwise, after the part of it that is the
// root's folder (`names_below_folder`). `Outside` at `path` when no part is
// (its error `invalid_argument` where a part is, but other than plain names
// follow it; `is_a_directory` where `path` is the root itself); the root's
// own failure when it cannot be opened.
Result<std::vector<std::string>, ReachFailure> stored_names_below(const std::filesystem::path& root,
                                                                  const std::filesystem::path& path);

// --- The data root moved away ----------------------------------------------
//
// A start may be given the data root in a new place: the data moved (to a
// larger disk, after an unmount) and the old place gone or left as
// something else (an empty folder, a mount point, a file, the folder and
// lock file of a start made with it). A stored path then spells a data root
// that is not the one served. Nothing tells that the file at the same names
// below the new root is the one the path names (the old folder may be on a
// disk that comes back), so such a path is not reached there: its answers
// say where it was stored, what stands there now, and the ways out: put
// back what was there, or a link at the old place to the new one, through
// which every spelling rule above finds the root's own folder.

// The data root that the stored path of a copy was stored under, as the
// path spells it: the path less the copy's path below its item's folder
// (`relative_path`, "/" or "\" between names) and less that folder (items
// lie directly in the data root). None when the path does not end in those
// names, or nothing absolute is left.
std::optional<std::filesystem::path> stored_data_root(std::string_view stored_path, std::string_view relative_path);

// Whether `folder` names nothing: a folder on its way, or it itself, is
// missing (a link there that leads nowhere included).
bool is_gone(const std::filesystem::path& folder);

// Whether the file `file` lies in the folder `folder` itself, told by the
// folder's identity (its spelling may differ).
bool lies_directly_in(const std::filesystem::path& file, const std::filesystem::path& folder);

// The lock file a start of the provider makes in its data root (and a
// start with a data root moved away makes in the folder left there).
inline constexpr std::string_view kDataRootLockFileName = ".kiv-provider.lock";

// Why a stored path was refused as lying outside the data root `root`
// (`Outside`, as `stored_names_below` answers it), and what to do. Where
// nothing stands at the path and it names the data root it was stored
// under (`stored_data_root` of the path and `relative_path`, the copy's path
// below its item's folder), the data left that place, whatever stands there
// now (nothing, a link, a file, an empty folder or mount point, a folder an
// earlier start left its lock file in): the reason names the stored path,
// the old root, what stands there and the two ways out: put back or mount
// again what was there, or make the old place a link to `root` where the
// library served lies in `root` (`library_in_root`), else to where the data
// is now, once what stands there is taken away. It never says to start with
// that place (a start makes its data root, and its lock file, where the
// link has to go). Where the file is at its stored path, outside `root`,
// the reason says to start with the data root it was stored under.
std::string outside_root_text(const ReachFailure& failure, const std::filesystem::path& root,
                              std::string_view relative_path = {}, bool library_in_root = false);

// Where the reach found the file: the way it took (the root and the
// folders' names below it), the final paths the file must still be at (on
// Windows), its name in its folder, and the identities it found.
struct CheckedFile {
  std::filesystem::path root;       // as given
  std::vector<std::string> names;   // the folders' names from the root to the file's folder
  std::filesystem::path final_path;  // the root's final path joined with the names walked
  std::filesystem::path folder;      // final_path's folder
  std::string name;                  // the file's name in its folder, UTF-8
  common::FileIdentity folder_identity;
  common::FileIdentity file_identity;
};

// The file as reached: its folder held open, the file open for reading,
// and what the deletion expects to find: its identity, and its size and
// change time taken from the handle before anything was read.
struct ReachedFile {
  common::Directory folder;
  common::File file;
  common::ExpectedFile expected;
};

struct StoredFile {
  CheckedFile checked;
  ReachedFile reached;
};

// The folder `folder` (a folder below `root`, or `root` itself, as
// `names_below` compares them) opened from `root` (opened by its path, a
// link there followed: the root is the caller's setting) one name at a
// time, no link followed and no mount point entered.
Result<common::Directory, ReachFailure> reach_folder(const std::filesystem::path& root,
                                                     const std::filesystem::path& folder);
// The regular file the stored path `path` names, reached from `root` along
// its names below it (`stored_names_below`), its folder as `reach_folder`
// reaches one, and opened there for reading.
Result<StoredFile, ReachFailure> reach_stored_file(const std::filesystem::path& root,
                                                   const std::filesystem::path& path);
// The same along `names`, the names of `path` below `root` as
// `stored_names_below` gave them.
Result<StoredFile, ReachFailure> reach_stored_file(const std::filesystem::path& root,
                                                   const std::filesystem::path& path, std::vector<std::string> names);
// Closes the reached file's handle (Windows deletes no file a handle holds)
// and removes the entry, relative to the held folder, while the stored path
// still leads to that folder (walked again from the root, as the reach
// walks it) and its name to the file read, and the entry is still
// `reached.expected`: `Changed` (nothing deleted) when one is not so, the
// walk's failure when the path no longer leads to a folder, `Missing` when
// the file went meanwhile from the folder the path still leads to.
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
