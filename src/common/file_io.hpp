// The file layer: the operating system's file calls behind one interface,
// POSIX (common/posix/) and Windows (common/windows/), so that callers hold no
// system-specific code.
//
// - Opening never follows a symbolic link (on Windows: a symbolic link or
//   junction) in the last component unless asked to; such a link is refused
//   with `std::errc::too_many_symbolic_link_levels`.
// - Files and folders this layer creates get the mode the caller names (0600
//   and 0700 by default) on POSIX; on Windows they inherit the folder's access
//   rights.
// - Every failure is a `std::error_code` of the system's own category that
//   compares equal to the portable `std::errc` conditions (e.g.
//   `std::errc::no_such_file_or_directory`, `std::errc::file_exists`); compare
//   with those, never with errno or Windows error numbers.
// - Paths are `std::filesystem::path`; make them from UTF-8 text with
//   `path_from_utf8` (common/path_text.hpp). Names that listings return are
//   UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/result.hpp"
// `NativeFileHandle` (a descriptor on POSIX, a HANDLE on Windows) and
// `kNoFileHandle`: the header of common/posix or common/windows, whichever
// folder the build puts on the include path.
#include "native_file_handle.hpp"

namespace kiv::common {

enum class FileKind {
  Regular,
  Directory,
  SymbolicLink,  // also a Windows junction (mount point)
  Other,         // device, pipe, socket
};

struct FileInfo {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
  // Last modification and last access, in nanoseconds since the Unix epoch.
  std::int64_t modified_ns = 0;
  std::int64_t accessed_ns = 0;
  // Creation (birth), in nanoseconds since the Unix epoch; none where the
  // file system keeps no such time.
  std::optional<std::int64_t> created_ns;
  // The last change of the file's data or of its record (a write, a resize,
  // a rename, a change of mode or links; not a read), in nanoseconds since
  // the Unix epoch: st_ctim on POSIX, ChangeTime on Windows. No program can
  // set it back. On Windows only what is read through a handle has it (none
  // from the folder's record of an entry, nor where the file system keeps no
  // such time).
  std::optional<std::int64_t> changed_ns;
  // POSIX permission bits (07777). On Windows: 0666 for a file, 0777 for a
  // folder, without the write bits when the entry is read-only.
  std::uint32_t mode = 0;
};

// What tells one file apart from every other file of the system while it
// exists: the device and inode numbers on POSIX, the volume serial number
// and the file id on Windows. A file renamed keeps it; a new file put in
// place under the same name has another one.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file_high = 0;  // 0 on POSIX
  std::uint64_t file = 0;

  bool operator==(const FileIdentity&) const = default;
};

// Whether two identities, read at different times or through different
// handles, name one file. A volume of zero is one the system could not tell
// (Wine gives every volume the serial number 0): the file ids decide then.
inline bool same_file_identity(const FileIdentity& a, const FileIdentity& b) noexcept {
  return a.file_high == b.file_high && a.file == b.file && (a.volume == b.volume || a.volume == 0 || b.volume == 0);
}

// The file a caller expects to find at a name when it acts on it: the one it
// examined (its identity) and, where given, still of the size and change
// time it had then (`FileInfo::changed_ns`, taken from the open file before
// its content was read), so that a file written or replaced in place since
// does not pass for it.
struct ExpectedFile {
  FileIdentity identity;
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> changed_ns;
};

enum class FileAccess { Read, Write, ReadWrite };

enum class FileCreation {
  OpenExisting,      // the file must exist
  CreateNew,         // the file must not exist (std::errc::file_exists)
  CreateOrTruncate,  // created when missing, emptied when present
  OpenOrCreate,      // created when missing, kept as it is when present
};

struct FileOpenOptions {
  FileAccess access = FileAccess::Read;
  FileCreation creation = FileCreation::OpenExisting;
  // Follow a symbolic link in the last component (refused when false).
  bool follow_links = false;
  // Writes go to the end of the file.
  bool append = false;
  // The POSIX mode of a file this open creates.
  std::uint32_t mode = 0600;
};

// One open file (or folder, or standard stream); closed on destruction.
// Move-only.
class File {
 public:
  File() noexcept;
  explicit File(NativeFileHandle handle) noexcept;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens `path`. A folder can be opened for reading (to examine or flush it);
  // reading from it fails. Opening for reading never blocks on a named pipe.
  static Result<File, std::error_code> open(const std::filesystem::path& path,
                                            const FileOpenOptions& options = {});

  bool valid() const noexcept;
  NativeFileHandle native_handle() const noexcept { return handle_; }
  NativeFileHandle release() noexcept;

  // Reads up to `size` bytes; 0 means the end of the file (or of a closed
  // pipe). Interrupted reads are repeated.
  Result<std::size_t, std::error_code> read(char* buffer, std::size_t size);
  // Reads up to `size` bytes at `offset` without moving the file position.
  Result<std::size_t, std::error_code> read_at(std::uint64_t offset, char* buffer, std::size_t size);
  // Reads exactly `size` bytes at `offset`; a file that ends before is
  // `std::errc::io_error`.
  Result<void, std::error_code> read_exact_at(std::uint64_t offset, char* buffer, std::size_t size);
  // Writes all of `bytes` at `offset` without moving the file position.
  Result<void, std::error_code> write_all_at(std::uint64_t offset, std::string_view bytes);
  // Writes all of `bytes`, repeating short and interrupted writes. `written`,
  // when given, receives how many bytes got out (all of them unless it fails).
  Result<void, std::error_code> write_all(std::string_view bytes, std::size_t* written = nullptr);
  // Flushes the file's data and size to the disk.
  Result<void, std::error_code> sync();
  Result<FileInfo, std::error_code> info() const;
  // Whether this open file is reached at `final_path` (a final form, as
  // platform::resolve_final_path answers it), that is, whether the check
  // that took that path saw this file. On Windows the handle's final path
  // now is compared: a file opened through a link that the client cannot
  // see as one (Wine's view of a POSIX link, a share whose server follows
  // its own links) or moved since shows another path. On POSIX nothing is
  // looked at (true): what is done through a descriptor reaches what it
  // holds, and its identity tells that.
  Result<bool, std::error_code> is_at(const std::filesystem::path& final_path) const;
  // Sets the modification time (nanoseconds since the Unix epoch).
  Result<void, std::error_code> set_modified(std::int64_t modified_ns);
  // Sets the access and modification times.
  Result<void, std::error_code> set_times(std::int64_t accessed_ns, std::int64_t modified_ns);
  // Sets the POSIX permission bits; on Windows only the owner's write bit
  // counts (without it the file becomes read-only).
  Result<void, std::error_code> set_mode(std::uint32_t mode);
  // Starts writing the bytes [offset, offset + size) back to the disk
  // without waiting (a hint: a later sync then waits for less; nothing is
  // done where the system has no such call).
  void start_write_back(std::uint64_t offset, std::uint64_t size) noexcept;
  // Tells the system the file will be read once from start to end (a hint;
  // nothing is done where the system takes no such hint).
  void advise_sequential_read() noexcept;
  // Moves the file position to `offset` (beyond the end is allowed: a later
  // write leaves zero bytes in between).
  Result<void, std::error_code> seek_to(std::uint64_t offset);
  // Sets the size; a longer file is extended with zero bytes.
  Result<void, std::error_code> resize(std::uint64_t size);
  // Closes the file and reports a failure of the close itself (which can
  // carry a deferred write error). Closing a closed file does nothing.
  Result<void, std::error_code> close();

 private:
  void reset() noexcept;
  NativeFileHandle handle_;
};

// Copies the rest of `in` to `out` (from their current positions) and
// returns the number of bytes copied. On Linux the kernel copies where the
// file systems allow it (copy_file_range).
Result<std::uint64_t, std::error_code> copy_file_data(File& in, File& out);

// Creates `path` as a new file (`CreateNew`, never through a link) holding
// exactly `bytes`, flushed to the disk and closed. When a step after the
// creation fails the file is removed again. `failed_step` names the step:
// "cannot create", "cannot write", "cannot flush", "cannot set the mode of"
// or "cannot close". With `exact_mode` the file gets `mode` as given, bits
// the process's umask would take away included (set on the open file once
// its bytes are flushed; on Windows only the read-only attribute follows).
// Without `flush` the bytes are left to the system to write back (a kill
// never loses them, a power failure may).
struct NewFileError {
  std::string_view failed_step;
  std::error_code error;
};
Result<void, NewFileError> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                          std::uint32_t mode = 0600, bool exact_mode = false, bool flush = true);

// Operations on an open file that the caller keeps (the handle is not
// closed): for code that hands one open file to several steps.
Result<void, std::error_code> write_all_to(NativeFileHandle handle, std::string_view bytes,
                                           std::size_t* written = nullptr);
Result<void, std::error_code> sync_handle(NativeFileHandle handle);
Result<FileInfo, std::error_code> handle_info(NativeFileHandle handle);
Result<FileIdentity, std::error_code> handle_identity(NativeFileHandle handle);
Result<std::size_t, std::error_code> read_from(NativeFileHandle handle, char* buffer, std::size_t size);
// A second handle of the same open file (not inherited by child processes),
// owned by the returned File.
Result<File, std::error_code> duplicate_handle(NativeFileHandle handle);

struct DirectoryEntry {
  std::string name;  // UTF-8 (on POSIX: the name's bytes)
  FileKind kind;     // the entry itself: links are not followed
};

// The mount an entry is reached through. On Linux `device` is the id of the
// file system's device and `mount_id` the mount's own id (statx; where statx
// gives none, the id /proc records for the open entry): a bind mount of a
// folder of the same file system keeps the device id, only the mount id
// tells it. On Windows `device` is the volume's serial number and there is no
// mount id: a volume is mounted in a folder only at a reparse point (a mount
// point), which this layer counts as a link.
struct MountFacts {
  std::uint64_t device = 0;
  std::optional<std::uint64_t> mount_id;
};

// Whether `entry` lies on another mount than `folder`: another device, or
// mount ids that are both known and differ.
inline bool on_another_mount(const MountFacts& folder, const MountFacts& entry) noexcept {
  return folder.device != entry.device || (folder.mount_id && entry.mount_id && *folder.mount_id != *entry.mount_id);
}

// What a removal by identity did (`Directory::remove_child_file`): true
// (`removed`) when the entry went. False when it was not the expected file:
// it is then under its name as it was found, or, when it had been set aside
// already and its name was taken meanwhile (another file put there), under
// the private name `kept_under` in the same folder.
struct ChildRemoval {
  bool removed = false;
  std::optional<std::string> kept_under;

  explicit operator bool() const noexcept { return removed; }
};

// An entry taken from its name by the first step of a removal by identity
// (`Directory::set_aside_child`), until the second
// (`Directory::remove_set_aside_child`) removes it or puts it back. On POSIX
// it lies under a private name in the same folder (`held_under`), from which
// `name_before_set_aside` reads its name back; where the file system can
// give it none, and on Windows, it stays under its name (`held_under` is
// `name`), on Windows held by a handle that can delete it (`held`).
// Move-only.
struct SetAsideChild {
  std::string name;
  std::string held_under;
  File held;
};

// An open folder whose entries are reached by name relative to it, never
// through a link: every call is relative to the folder's handle (on POSIX
// openat, mkdirat, renameat2; on Windows NtCreateFile and the rename
// information with the folder as the root directory, and the listing of the
// handle itself), so a folder on the way that is swapped for a link meanwhile
// is not followed. Names are single components (UTF-8). Move-only.
class Directory {
 public:
  Directory() = default;
  // Takes over an open folder.
  explicit Directory(File folder) noexcept : folder_(std::move(folder)) {}

  // Opens the folder `path`; a link at its last component is refused
  // (`too_many_symbolic_link_levels`; on Linux `not_a_directory`, as open(2)
  // reports it) unless `follow_link`, then the folder it leads to is
  // opened. A non-folder is `not_a_directory`.
  static Result<Directory, std::error_code> open(const std::filesystem::path& path, bool follow_link = false);

  bool valid() const noexcept { return folder_.valid(); }
  NativeFileHandle native_handle() const noexcept { return folder_.native_handle(); }
  // The identity of the folder held open.
  Result<FileIdentity, std::error_code> identity() const;
  // Whether this folder is reached at `final_path` (a final form, as
  // platform::resolve_final_path answers it), that is, whether the check
  // that took that path saw this folder. On Windows the handle's final path
  // now is compared: a folder opened through a link the client cannot see
  // as one, or moved since, shows another path. On POSIX nothing is looked
  // at (true): the descriptor reaches what it holds, and its identity tells
  // that.
  Result<bool, std::error_code> is_at(const std::filesystem::path& final_path) const;
  // Flushes the folder's entries (names just created, renamed or removed) to
  // the disk. On Windows the file system journals them itself: nothing to do.
  Result<void, std::error_code> sync() const;

  // The folder `name` in this one, a link there refused.
  Result<Directory, std::error_code> open_child(std::string_view name) const;
  // Creates the folder `name` (`file_exists` when the name is taken).
  Result<void, std::error_code> make_child(std::string_view name, std::uint32_t mode = 0700) const;
  // Creates the folder `name` when it is missing, then opens it.
  Result<Directory, std::error_code> make_or_open_child(std::string_view name, std::uint32_t mode = 0700) const;
  // Creates the new file `name` for writing (`file_exists` when the name is
  // taken, a link included).
  Result<File, std::error_code> create_child_file(std::string_view name, std::uint32_t mode = 0600) const;
  // Opens the entry `name` for reading, a link there refused. The open never
  // waits on a named pipe; on POSIX such an entry stays non-blocking, so a
  // caller that reads what is not a regular file checks `info()` first.
  Result<File, std::error_code> open_child_file(std::string_view name) const;
  // The entry `name` itself (a link is described, not followed).
  Result<FileInfo, std::error_code> child_info(std::string_view name) const;
  // The folder's entries as `list_directory` gives them, when it holds at
  // most `max_entries`; else `std::errc::value_too_large` (the rest is not
  // read).
  Result<std::vector<DirectoryEntry>, std::error_code> list(std::size_t max_entries) const;
  // Removes the entry `name`: a file, or a link as the link (never what it
  // leads to); a folder is refused (`is_a_directory`). With `expected`, the
  // entry is removed only while it is still that file: another file put in
  // its place since is left alone and the answer is false. Without, the
  // entry is unlinked (on Windows deleted through a handle of its own, a
  // read-only file included). On Windows, once the deleting handle is
  // closed, the folder is asked through its handle whether the entry went,
  // and one that stayed is an error (`device_or_resource_busy`): Wine, like
  // a share's server, removes the name by a path that another program may
  // have sent elsewhere meanwhile.
  Result<ChildRemoval, std::error_code> remove_child_file(
      std::string_view name, const std::optional<FileIdentity>& expected = std::nullopt) const;
  // The same, the entry removed only while it is still `expected` in every
  // fact given: its identity, and its size and change time as taken before
  // (a file written in place since keeps its identity, not its change time).
  // The comparison and the act are one: the entry is set aside and what was
  // set aside is compared and removed (`set_aside_child`, then
  // `remove_set_aside_child`), so a file put under the name meanwhile is
  // never the one removed.
  Result<ChildRemoval, std::error_code> remove_child_file(std::string_view name, const ExpectedFile& expected) const;
  // The first step of that removal. The entry's change time is compared now
  // and, while it is still the expected file, the entry is taken from its
  // name: on POSIX renamed without replacing to a private name in this folder
  // (where the file system has no such rename, linked to it and unlinked
  // from its name); on Windows opened for its deletion. None, nothing done,
  // when it is not the expected file. A folder is refused (`is_a_directory`),
  // a missing entry is `no_such_file_or_directory`.
  Result<std::optional<SetAsideChild>, std::error_code> set_aside_child(std::string_view name,
                                                                        const ExpectedFile& expected) const;
  // The second step: what was set aside is compared with `expected` (its
  // identity and size; on Windows through the held handle, its change time
  // too) and removed while it is that file. Otherwise it goes back under its
  // name, or stays under its private name where the name was taken
  // meanwhile (`kept_under`). An entry that left its private name meanwhile
  // is not removed (`device_or_resource_busy`).
  Result<ChildRemoval, std::error_code> remove_set_aside_child(SetAsideChild child,
                                                               const ExpectedFile& expected) const;
  // Renames the entry `from` to `to` only when `to` is free (`file_exists`).
  // Where a POSIX file system has no such rename, a file is linked to its
  // new name and then unlinked from the old one (a folder is refused there).
  Result<void, std::error_code> rename_child_no_replace(std::string_view from, std::string_view to) const;
  // The same for a folder handle the caller keeps.
  static Result<void, std::error_code> rename_child_no_replace_at(NativeFileHandle folder, std::string_view from,
                                                                  std::string_view to);
  // The mount this folder is reached through.
  Result<MountFacts, std::error_code> mount() const;

 private:
  File folder_;
};

// The name that the entry `entry_name` had before a removal by identity set
// it aside under that private name (`Directory::set_aside_child`), when
// another run of this program (one that ended in between, as a killed one
// does) set it aside; none for any other name, and for those this process
// makes, whose removals may still be between their steps.
std::optional<std::string> name_before_set_aside(std::string_view entry_name);

// What `settle_set_aside_child` did with an entry left set aside.
struct SetAsideSettlement {
  std::string name;         // the name it had, and has again when put back
  bool put_back = false;
  std::error_code error;    // why it stays under its private name (`file_exists`: the name is taken)
};

// Puts the entry `entry_name` of `folder`, set aside by a removal that did not
// end, back under the name it had when that name is free (never replacing
// what has it now). None when `entry_name` is no such entry
// (`name_before_set_aside`).
std::optional<SetAsideSettlement> settle_set_aside_child(const Directory& folder, std::string_view entry_name);

// Makes durable, in one step at the end, many files and folders just
// written below the open folder `folder`: the contents of `files`, the
// entries of `folders` (both relative to `folder`, "/"-separated UTF-8) and
// `folder`'s own entries. On Linux one flush of the file system that holds
// the folder (syncfs, which reports that file system's write-back errors)
// serves them all, where a flush per file would wait for the disk once per
// file; on other POSIX systems each file, each folder and then `folder` is
// flushed; on Windows each file is flushed (the file system journals the
// folders' entries itself).
Result<void, std::error_code> sync_written_tree(const Directory& folder, const std::vector<std::string>& files,
                                                const std::vector<std::string>& folders);

// The standard streams of the process as native handles, written and read
// without any text translation (no CR is added before LF on Windows).
// `kNoFileHandle` when the process has no such stream (on POSIX: a closed
// descriptor; on Windows: a null or invalid standard handle). The handle is
// the process's own: whoever closes it closes the stream.
enum class StandardStream { Input, Output, Error };
NativeFileHandle standard_handle(StandardStream stream) noexcept;
// Writes all of `bytes` to the standard stream without taking it over
// (for the failure lines of the process entry).
Result<void, std::error_code> write_standard_stream(StandardStream stream, std::string_view bytes);

// Hands the file over to the C runtime as a descriptor, for libraries that
// take one (libzip's zip_fdopen): on POSIX the descriptor itself, on Windows
// a new C runtime descriptor that owns the handle. On failure the file is
// closed.
Result<int, std::error_code> release_to_c_descriptor(File file, bool read_only);
// Closes a C runtime descriptor that no library took over.
void close_c_descriptor(int descriptor) noexcept;

// The entry itself: a symbolic link is described, not followed.
Result<FileInfo, std::error_code> link_info(const std::filesystem::path& path);
// `link_info` of the path that a UTF-8 text names, the same answer as
// `link_info(path_from_utf8(text))`, for callers that look at thousands of
// paths held as text. On Windows the path of a plain file or folder or of a
// missing entry, short and without a device in it, is read without making a
// path object: its parts each cost a heap allocation, and the threads of
// such a caller queue for the heap.
Result<FileInfo, std::error_code> link_info_of_text(std::string_view text);
// What the path leads to, following symbolic links.
Result<FileInfo, std::error_code> file_info(const std::filesystem::path& path);
// The entry itself as its folder describes it, never opened. `link_info`
// reads a plain file or folder so too, and on Windows opens a reparse point to
// read its tag; here any reparse point counts as a symbolic link.
Result<FileInfo, std::error_code> entry_attributes(const std::filesystem::path& path);

// The kind, size and identity of the entry itself (a link is described, not
// followed), for code that must tell whether an entry is a file it knows
// under another name (a hard link, a bind mount) before it opens it. On
// POSIX the entry is examined by path and never opened: closing any
// descriptor of a file drops the process's POSIX locks on it, SQLite's among
// them. On Windows the entry is opened with no access to its content,
// sharing everything and not following a reparse point, which disturbs no
// other handle of it. A device (on Windows) has no identity: all zero.
struct EntryIdentity {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
  FileIdentity identity;
  // The entry's change time (`FileInfo::changed_ns`), where the system
  // tells it.
  std::optional<std::int64_t> changed_ns;
};
Result<EntryIdentity, std::error_code> entry_identity(const std::filesystem::path& path);

// What tells a file apart from every file that had or will have its name,
// for a file that other programs may remove and put back while this process
// does not hold it: its identity together with its birth time. An identity
// alone is handed out again once its file is gone (a freed inode number,
// Wine's file ids made from them, a FAT volume's ids made from an entry's
// place), so an identity that differs proves another file, and one that
// matches proves the same file only with the same birth time.
struct FileOrigin {
  // On POSIX the device and inode numbers (as `FileIdentity`); on Windows
  // the volume serial number and the 128-bit file id (FILE_ID_INFO, the
  // 64-bit index where the system gives no such id).
  FileIdentity identity;
  // The birth (statx's btime; Windows' creation time), in nanoseconds since
  // the Unix epoch; none where the file system keeps no such time, or where
  // it hands file ids out again from an entry's place (the FAT family), so
  // that a matching time proves nothing there either, and under Wine (whose
  // creation time is the last write).
  std::optional<std::int64_t> born_ns;

  bool operator==(const FileOrigin&) const = default;
};

enum class SameFile {
  Yes,       // the same identity and the same birth time
  No,        // another identity, or another birth time
  Unproven,  // the same identity, but a birth time is not known on both sides
};
SameFile same_origin(const FileOrigin& then, const FileOrigin& now) noexcept;

// The facts of an entry by which a later look tells whether it is still the
// same file, unchanged. The entry itself is described (a link is not
// followed). On POSIX the entry is examined by path and never opened (see
// `entry_identity`); on Windows it is opened with no access to its content.
struct EntryFacts {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
  FileOrigin origin;
  // The last write of its data (`FileInfo::modified_ns`).
  std::int64_t modified_ns = 0;
  // Its change time (`FileInfo::changed_ns`), where the system tells it.
  std::optional<std::int64_t> changed_ns;
};
Result<EntryFacts, std::error_code> entry_facts(const std::filesystem::path& path);

// Creates one folder (its parent must exist); `std::errc::file_exists` when
// the name is taken.
Result<void, std::error_code> make_directory(const std::filesystem::path& path, std::uint32_t mode = 0700);
// Removes a file, or a symbolic link as the link. On Windows a read-only file
// is removed as well (as POSIX does): its read-only attribute is cleared first.
Result<void, std::error_code> remove_file(const std::filesystem::path& path);
// Removes an empty folder.
Result<void, std::error_code> remove_empty_directory(const std::filesystem::path& path);
// Sets the POSIX permission bits. On Windows only the owner's write bit
// counts: without it the entry becomes read-only.
Result<void, std::error_code> set_mode(const std::filesystem::path& path, std::uint32_t mode);

// Renames `from` to `to`, replacing what `to` names (a file, or an empty
// folder when `from` is a folder) atomically: a reader sees the old or the
// new entry, never neither. Both must be on one volume.
Result<void, std::error_code> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames `from` to `to` only when `to` does not exist; an existing one
// (of any kind, a dangling link included) is kept and the rename fails with
// `std::errc::file_exists`. The check and the rename are one step (on a POSIX
// file system without the no-replace rename, a folder is the exception: its
// name is tested first). Both must be on one volume.
Result<void, std::error_code> publish_no_replace(const std::filesystem::path& from,
                                                 const std::filesystem::path& to);
// Flushes a folder's entries (names just created, renamed or removed) to the
// disk. On Windows the file system journals them itself: nothing to do.
Result<void, std::error_code> sync_directory(const std::filesystem::path& path);

// The entries of a folder other than "." and "..", in no particular order.
// Every folder listing of the program goes through here: on Windows it takes
// the long-path form ("\\?\"), so folders past MAX_PATH list their own
// entries (the C runtime's listing behind std::filesystem's iterators does
// not).
Result<std::vector<DirectoryEntry>, std::error_code> list_directory(const std::filesystem::path& path);

// A failure and the entry it happened at.
struct PathError {
  std::filesystem::path path;
  std::error_code error;
};

// One entry met by `walk_directory`.
struct WalkedEntry {
  std::filesystem::path path;  // the walk's root joined with `relative`
  std::string relative;        // UTF-8 components below the root, "/" between them
  FileKind kind;               // the entry itself: links are not followed
};

// Visits every entry below the folder `root` through `list_directory`, depth
// first: a folder is visited before its own entries, in no particular order
// within one folder. A link (on Windows also a junction) is visited but never
// entered. `visit` answers false to end the walk there (the walk then answers
// success). A folder that cannot be listed ends the walk with its failure.
Result<void, PathError> walk_directory(const std::filesystem::path& root,
                                       const std::function<bool(const WalkedEntry&)>& visit);
// Removes everything inside the folder `path` (the folder itself stays),
// depth first. Links are removed as links and never followed: on POSIX each
// entry is reached relative to its opened folder, so a folder swapped for a
// link while the removal runs is not entered. The removal never crosses into
// another mount (`MountFacts`): a folder below `path` that is a mount point
// (another file system, or another mount of the same one, as a bind mount
// is) is neither entered nor removed, and `path` itself being a mount point
// is refused before anything is removed; either fails the removal with
// `std::errc::cross_device_link`, naming the mount point. On POSIX a file
// that is a mount point (a bind-mounted file) is refused so too. On Windows
// a volume is mounted in a folder only at a reparse point, which goes as a
// link (the mount point is removed, the volume behind it is not entered);
// `path` being a drive or share root, or on another volume than the folder
// that holds it, is refused as a mount point. The first failure stops the
// removal and names its entry; what was removed before stays removed.
Result<void, PathError> remove_directory_contents(const std::filesystem::path& path);

// Gives the owner back what removing the folder `path` with everything in it
// needs: read, write and search permission on `path` and on every folder
// below it, write permission on every other entry without it (on Windows:
// the read-only attribute is cleared). Links are neither changed nor
// followed, and nothing on another mount is changed: a mount point at or
// below `path`, as `remove_directory_contents` knows one, is neither changed
// nor entered. Entries that cannot be examined or changed are passed over.
void restore_owner_permissions_for_removal(const std::filesystem::path& path);

// The folder `name` (one component) of the open folder `parent`, removed
// with everything in it, as `remove_directory_contents` removes a folder's
// contents, then the emptied folder itself from `parent`. The folder is
// reached relative to `parent` and never through a link: on POSIX it is
// opened by its name in `parent` without following a link and removed from
// `parent` by name; on Windows it is reached through `parent`'s current
// final path, so a folder above it swapped for a link is not followed. A
// link or any other non-folder at `name` is refused with the error
// `Directory::open_child` gives it, nothing removed; a folder on another
// mount than `parent` is refused with `std::errc::cross_device_link` before
// anything is removed, and so is a mount point below it when the removal
// meets it. The failure's path is relative to `parent` ("<name>/a/b").
Result<void, PathError> remove_child_directory_tree(const Directory& parent, std::string_view name);
// `restore_owner_permissions_for_removal` for the folder `name` of the open
// folder `parent`, reached relative to it; nothing is done when it is a
// link, not a folder, or on another mount than `parent`.
void restore_owner_permissions_for_removal(const Directory& parent, std::string_view name);

// Creates a new folder in `parent` named `prefix` followed by six random
// letters and digits (as mkdtemp does), private to the user; returns its
// path.
Result<std::filesystem::path, std::error_code> make_unique_directory(const std::filesystem::path& parent,
                                                                     std::string_view prefix);

// This process's id.
std::uint32_t current_process_id() noexcept;

// The error's text as users read it. On Windows an error of a Windows call
// (the system category) reads as Windows says it, in English ("The process
// cannot access the file because it is being used by another process."),
// never as the errno value it maps onto. Else an error with a portable
// condition reads as the C library's text of that condition ("No such file
// or directory", the same on every system), and any other as its own message.
std::string error_text(const std::error_code& error);
// The text of a failed system call as the error records carry it: its
// `error_text` followed by " (os error N)", N being the number the system
// reported (errno on POSIX, the Windows error code for a Windows call).
std::string os_error_text(const std::error_code& error);
// The text of a portable errno value, the same on every system ("Message too
// long"): the values the Windows C runtime has no text for (the sockets' and
// STREAMS' values its errno.h adds) get the texts the GNU C library gives them.
std::string errno_text(int errno_value);
// The errno value of the error's portable condition; EIO when it has none.
int portable_errno(const std::error_code& error);

}  // namespace kiv::common
