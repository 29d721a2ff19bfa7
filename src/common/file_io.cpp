/*
 * Builds the system-independent file operations on top of File, Directory and the path calls: new
 * files that are removed again on failure, calls on handles the caller keeps, unique folders and
 * folder walks. It also makes and parses the private names used while an entry is removed by
 * identity. Such a name is a prefix, six letters fixed for the process, six fresh ones, a '-' and
 * the old name. The maker and the parser must agree on that layout, and the fixed letters let a
 * later run restore leftovers without touching entries of its own removals.
 */
#include "common/file_io.hpp"

#include <cerrno>
#include <random>
#include <string>

#include "common/path_text.hpp"
#include "common/set_aside_name.hpp"

namespace kiv::common {

SameFile same_origin(const FileOrigin& then, const FileOrigin& now) noexcept {
  // A differing identity settles the question before any birth time is read. With equal
  // identities, births 100 and 200 give No, 100 and 100 give Yes, and a birth missing on either
  // side gives Unproven.
  if (!same_file_identity(then.identity, now.identity)) return SameFile::No;
  if (!then.born_ns || !now.born_ns) return SameFile::Unproven;
  return *then.born_ns == *now.born_ns ? SameFile::Yes : SameFile::No;
}

Result<void, NewFileError> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                          std::uint32_t mode, bool exact_mode, bool flush) {
  auto opened = File::open(path, {.access = FileAccess::Write, .creation = FileCreation::CreateNew, .mode = mode});
  // Returns without the cleanup below: with `CreateNew` a file found here belongs to someone else
  // and must not be removed. From here on the file is this call's own.
  if (!opened) return Err(NewFileError{"cannot create", opened.error()});
  // Assigning an empty File closes the handle before the removal, since Windows may refuse to
  // delete a file that is still open. A failed removal is ignored so that the first error is the
  // one reported. `step` is kept as a view, so pass only string literals.
  auto fail = [&](std::string_view step, const std::error_code& error) -> Result<void, NewFileError> {
    *opened = File();
    (void)remove_file(path);
    return Err(NewFileError{step, error});
  };
  if (auto written = opened->write_all(bytes); !written) return fail("cannot write", written.error());
  if (flush) {
    if (auto synced = opened->sync(); !synced) return fail("cannot flush", synced.error());
  }
  if (exact_mode) {
    if (auto set = opened->set_mode(mode); !set) return fail("cannot set the mode of", set.error());
  }
  // Closed explicitly because the destructor has no way to report a failure.
  if (auto closed = opened->close(); !closed) return fail("cannot close", closed.error());
  return ok;
}

namespace detail_file_io {

// Runs `operation` on a File that borrows `handle` and gives it back.
template <class Operation>
auto on_borrowed(NativeFileHandle handle, Operation&& operation) {
  // A File closes its handle on destruction, so `release()` must run before `borrowed` goes out of
  // scope. `operation` must neither close the File nor keep a reference to it.
  File borrowed(handle);
  auto result = operation(borrowed);
  (void)borrowed.release();
  return result;
}

}  // namespace detail_file_io

Result<void, std::error_code> write_all_to(NativeFileHandle handle, std::string_view bytes, std::size_t* written) {
  return detail_file_io::on_borrowed(handle, [&](File& file) { return file.write_all(bytes, written); });
}

Result<void, std::error_code> sync_handle(NativeFileHandle handle) {
  return detail_file_io::on_borrowed(handle, [](File& file) { return file.sync(); });
}

Result<FileInfo, std::error_code> handle_info(NativeFileHandle handle) {
  return detail_file_io::on_borrowed(handle, [](File& file) { return file.info(); });
}

Result<std::size_t, std::error_code> read_from(NativeFileHandle handle, char* buffer, std::size_t size) {
  return detail_file_io::on_borrowed(handle, [&](File& file) { return file.read(buffer, size); });
}

namespace detail_file_io {

constexpr std::string_view kNameLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Appends `count` letters and digits chosen at random to `name`.
void append_random_letters(std::string& name, int count) {
  // Each thread has its own generator, so no lock is needed. Mixing in the process id gives
  // different seeds to two processes even if `random_device` hands both the same value.
  thread_local std::mt19937_64 generator{std::random_device{}() ^ current_process_id()};
  for (int i = 0; i < count; ++i) name += kNameLetters[generator() % kNameLetters.size()];
}

constexpr std::string_view kSetAsidePrefix = ".kiv-aside-";
constexpr std::size_t kSetAsideLetters = 6;

// The letters that mark the private names this process makes, chosen once.
const std::string& own_set_aside_letters() {
  // Initialised once for all threads, although the generators are per thread: a name made on one
  // thread must be recognised as this process's own on another.
  static const std::string letters = [] {
    std::string chosen;
    append_random_letters(chosen, static_cast<int>(kSetAsideLetters));
    return chosen;
  }();
  return letters;
}

}  // namespace detail_file_io

// With own letters "Ab3dE9" and fresh letters "k2LmN0", "x.txt" becomes
// ".kiv-aside-Ab3dE9k2LmN0-x.txt".
std::string detail_set_aside::fresh_set_aside_name(std::string_view name) {
  std::string aside(detail_file_io::kSetAsidePrefix);
  aside += detail_file_io::own_set_aside_letters();
  detail_file_io::append_random_letters(aside, static_cast<int>(detail_file_io::kSetAsideLetters));
  aside += '-';
  aside += name;
  return aside;
}

std::optional<std::string> name_before_set_aside(std::string_view entry_name) {
  using detail_file_io::kSetAsideLetters;
  if (!entry_name.starts_with(detail_file_io::kSetAsidePrefix)) return std::nullopt;
  const std::string_view rest = entry_name.substr(detail_file_io::kSetAsidePrefix.size());
  // The rest needs twelve letters, the '-' and at least one character of the old name, so 13
  // characters or fewer are refused. The size test must come first, as it keeps the read of index
  // 12 in range.
  if (rest.size() <= 2 * kSetAsideLetters + 1 || rest[2 * kSetAsideLetters] != '-') return std::nullopt;
  for (const char c : rest.substr(0, 2 * kSetAsideLetters)) {
    if (detail_file_io::kNameLetters.find(c) == std::string_view::npos) return std::nullopt;
  }
  // This process's own: a removal of this run may be between its steps.
  if (rest.substr(0, kSetAsideLetters) == detail_file_io::own_set_aside_letters()) return std::nullopt;
  // The cut is at a fixed position, not at a search for '-', so an old name that contains dashes
  // comes back whole.
  return std::string(rest.substr(2 * kSetAsideLetters + 1));
}

std::optional<SetAsideSettlement> settle_set_aside_child(const Directory& folder, std::string_view entry_name) {
  std::optional<std::string> name = name_before_set_aside(entry_name);
  if (!name) return std::nullopt;
  // The old name is filled in before the rename, so the caller gets it together with the error
  // when the rename fails.
  SetAsideSettlement settled{std::move(*name), false, {}};
  if (auto back = folder.rename_child_no_replace(entry_name, settled.name); !back) {
    settled.error = back.error();
  } else {
    settled.put_back = true;
  }
  return settled;
}

Result<ChildRemoval, std::error_code> Directory::remove_child_file(std::string_view name,
                                                                  const ExpectedFile& expected) const {
  KIV_TRY(std::optional<SetAsideChild> child, set_aside_child(name, expected));
  // No child means the entry was not the expected file and was left in place, hence the default
  // answer: not removed, and no private name.
  if (!child) return ChildRemoval{};
  return remove_set_aside_child(std::move(*child), expected);
}

Result<std::filesystem::path, std::error_code> make_unique_directory(const std::filesystem::path& parent,
                                                                     std::string_view prefix) {
  // Starting from `file_exists` lets the loop begin, and only that error lets it go on: a taken
  // name is retried with new letters, while any other failure ends the loop at once. After 100
  // taken names the answer is `file_exists`.
  std::error_code last = std::make_error_code(std::errc::file_exists);
  for (int attempt = 0; attempt < 100 && last == std::errc::file_exists; ++attempt) {
    std::string name(prefix);
    detail_file_io::append_random_letters(name, 6);
    std::filesystem::path folder = parent / path_from_utf8(name);
    auto made = make_directory(folder, 0700);
    if (made) return folder;
    last = made.error();
  }
  return Err(last);
}

namespace detail_file_io {

// Lists `folder` and visits its entries, entering folders; false once
// `visit` asked to stop.
Result<bool, PathError> walk_folder(const std::filesystem::path& folder, const std::string& prefix,
                                    const std::function<bool(const WalkedEntry&)>& visit) {
  // The whole listing is taken before the first visit, so entries that `visit` adds to this folder
  // are not met. A subfolder it removes but still answers true for ends the walk with the failure
  // to list it.
  auto entries = list_directory(folder);
  if (!entries) return Err(PathError{folder, entries.error()});
  for (DirectoryEntry& entry : *entries) {
    // With an empty prefix the entry "a" is "a"; inside that folder the entry "b" becomes "a/b",
    // with "/" on every system.
    WalkedEntry walked{folder / path_from_utf8(entry.name), prefix.empty() ? entry.name : prefix + "/" + entry.name,
                       entry.kind};
    if (!visit(walked)) return false;
    // Links have a kind of their own and stop here, so a link back to a parent folder cannot make
    // the walk endless.
    if (walked.kind != FileKind::Directory) continue;
    KIV_TRY(const bool more, walk_folder(walked.path, walked.relative, visit));
    // Passes the stop up through every level; without it only the innermost folder would end.
    if (!more) return false;
  }
  return true;
}

}  // namespace detail_file_io

Result<void, PathError> walk_directory(const std::filesystem::path& root,
                                       const std::function<bool(const WalkedEntry&)>& visit) {
  KIV_TRY_VOID(detail_file_io::walk_folder(root, std::string(), visit));
  return ok;
}

std::string os_error_text(const std::error_code& error) {
  return error_text(error) + " (os error " + std::to_string(error.value()) + ")";
}

int portable_errno(const std::error_code& error) {
  // Maps the system's number to a portable one: Windows error 2 (file not found) becomes ENOENT. A
  // code without a portable equivalent keeps its own category and falls through to EIO.
  const std::error_condition condition = error.default_error_condition();
  if (condition.category() == std::generic_category()) return condition.value();
  return EIO;
}

}  // namespace kiv::common
