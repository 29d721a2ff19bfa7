#include "acquisition/shared/library_fs.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "common/winpath.hpp"
#include "platform/final_path.hpp"

namespace kiv::acquisition::library_fs {
namespace detail_library_fs {

EntryKind entry_kind_of(common::FileKind kind) {
  switch (kind) {
    case common::FileKind::Regular: return EntryKind::File;
    case common::FileKind::Directory: return EntryKind::Directory;
    case common::FileKind::SymbolicLink: return EntryKind::Link;
    case common::FileKind::Other: break;
  }
  return EntryKind::Other;
}

StatusFailure failure_of(const std::error_code& error) {
  const int os_error = common::portable_errno(error);
  return StatusFailure{is_not_found_error(os_error), os_error, error};
}

// Nanoseconds since the epoch as whole seconds (rounded down) and the
// nanoseconds after them.
FsTime fs_time_of(std::int64_t ns) {
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t rest = ns % 1'000'000'000;
  if (rest < 0) {
    rest += 1'000'000'000;
    secs -= 1;
  }
  return FsTime{secs, static_cast<std::uint32_t>(rest)};
}

// What the file layer tells of an entry, as an entry status.
Result<EntryStatus, StatusFailure> status_of(const Result<common::FileInfo, std::error_code>& info) {
  if (!info) return Err(failure_of(info.error()));
  EntryStatus status;
  status.kind = entry_kind_of(info->kind);
  status.size = info->size;
  status.modified = fs_time_of(info->modified_ns);
  if (info->created_ns) status.created = fs_time_of(*info->created_ns);
  return status;
}

}  // namespace detail_library_fs

namespace d_lfs = detail_library_fs;

bool is_not_found_error(int os_error) { return os_error == ENOENT || os_error == ENOTDIR; }

Result<EntryStatus, StatusFailure> status_no_follow(const std::filesystem::path& path) {
  return d_lfs::status_of(common::link_info(path));
}

Result<EntryStatus, StatusFailure> status_no_follow(const char* path) {
  return d_lfs::status_of(common::link_info_of_text(path));
}

std::optional<OpenFolder> OpenFolder::open(const std::filesystem::path& path) {
  auto folder = common::Directory::open(path, true);
  if (!folder) return std::nullopt;
  return OpenFolder(std::move(folder).value());
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept : folder_(std::move(other.folder_)) {}

OpenFolder::~OpenFolder() = default;

Result<EntryKind, StatusFailure> OpenFolder::kind_no_follow(const char* name) const {
  auto info = folder_.child_info(name);
  if (!info) return Err(d_lfs::failure_of(info.error()));
  return d_lfs::entry_kind_of(info->kind);
}

std::optional<std::vector<OpenFolder::ListedEntry>> OpenFolder::list_entries(std::size_t max_entries) const {
  auto listed = folder_.list(max_entries);
  if (!listed) return std::nullopt;
  // Listing needs read permission, examining an entry search permission: a
  // folder whose entries cannot be examined is not listed, so that no name
  // counts as present that its own examination would refuse.
  if (!listed->empty()) {
    auto probe = folder_.child_info(listed->front().name);
    if (!probe && probe.error() != std::errc::no_such_file_or_directory) return std::nullopt;
  }
  std::vector<ListedEntry> entries;
  entries.reserve(listed->size());
  for (common::DirectoryEntry& entry : *listed) {
    entries.push_back(ListedEntry{std::move(entry.name), d_lfs::entry_kind_of(entry.kind)});
  }
  return entries;
}

std::optional<std::filesystem::path> resolve_final(const std::filesystem::path& path) {
  auto resolved = resolve_final_or_failure(path);
  if (!resolved) return std::nullopt;
  return std::move(resolved).value();
}

Result<std::filesystem::path, StatusFailure> resolve_final_or_failure(const std::filesystem::path& path) {
  if (path.empty()) return Err(d_lfs::failure_of(std::make_error_code(std::errc::no_such_file_or_directory)));
  auto resolved = platform::resolve_final_path(path);
  if (!resolved) return Err(d_lfs::failure_of(resolved.error()));
  return std::move(resolved).value();
}

bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& root) {
  auto in = inner.begin();
  for (auto it = root.begin(); it != root.end(); ++it) {
    // A trailing separator shows up as an empty last component.
    if (it->empty() && std::next(it) == root.end()) break;
    if (in == inner.end() || *in != *it) return false;
    ++in;
  }
  return true;
}

Result<common::Directory, std::error_code> open_folder_within(const std::filesystem::path& root,
                                                              const std::filesystem::path& folder) {
  if (!lies_within(folder, root)) return Err(std::make_error_code(std::errc::invalid_argument));
  auto below = folder.begin();
  for (auto it = root.begin(); it != root.end(); ++it) {
    if (it->empty() && std::next(it) == root.end()) break;
    ++below;
  }
  KIV_TRY(common::Directory current, common::Directory::open(root));
  for (; below != folder.end(); ++below) {
    if (below->empty()) continue;  // a trailing separator
    KIV_TRY(current, current.open_child(common::path_to_utf8(*below)));
  }
  return current;
}

namespace detail_library_fs {

ReachFailure reach_failure(ReachFault fault, std::error_code error = {}, std::filesystem::path at = {}) {
  return ReachFailure{fault, error, std::move(at)};
}

// --- Names below a folder, as text ------------------------------------------

// One component of a path text: what it is, and its text (a name, "..",
// "." where it counts, the prefix as written, or "/" / "\" for the root).
struct TextComponent {
  winpath::ComponentKind kind;
  std::string text;
};

// POSIX: "/" separates; a leading one is the root; empty names and "." do
// not count.
std::vector<TextComponent> posix_components(std::string_view path) {
  using Kind = winpath::ComponentKind;
  std::vector<TextComponent> out;
  std::size_t pos = 0;
  if (!path.empty() && path.front() == '/') {
    out.push_back({Kind::RootDir, "/"});
    pos = 1;
  }
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(pos, end - pos);
    if (name == "..") {
      out.push_back({Kind::ParentDir, std::string(name)});
    } else if (!name.empty() && name != ".") {
      out.push_back({Kind::Normal, std::string(name)});
    }
    pos = end + 1;
  }
  return out;
}

std::vector<TextComponent> windows_components(std::string_view path) {
  std::vector<TextComponent> out;
  for (winpath::Component& c : winpath::components(path)) out.push_back({c.kind, std::move(c.text)});
  return out;
}

// Two components of the folder's part, as same_components compares them:
// prefixes by their parts ("\\srv\share" equals "//srv/share", a drive
// letter in either case), everything else as written.
bool same_component(const TextComponent& a, const TextComponent& b, bool windows_rules) {
  if (a.kind != b.kind) return false;
  if (windows_rules && a.kind == winpath::ComponentKind::Prefix) {
    const std::optional<winpath::Prefix> pa = winpath::parse_prefix(a.text);
    const std::optional<winpath::Prefix> pb = winpath::parse_prefix(b.text);
    if (pa && pb) {
      if (pa->kind != pb->kind) return false;
      if (pa->drive() || pb->drive()) return pa->drive() == pb->drive();
      return pa->first == pb->first && pa->second == pb->second;
    }
  }
  return a.text == b.text;
}

// Whether `name`, met below the folder, is one plain name of a file or
// folder there.
bool plain_name_below(const TextComponent& name, bool windows_rules, bool verbatim) {
  if (name.kind != winpath::ComponentKind::Normal) return false;
  if (!windows_rules) return true;
  // After an extended-length prefix "/" is part of a name, which no Windows
  // name holds; a ":" names a stream of a file, not an entry of the folder.
  if (verbatim && name.text.find('/') != std::string::npos) return false;
  return name.text.find(':') == std::string::npos;
}

// `names_below`, the folder itself answering no names.
std::optional<std::vector<std::string>> names_at_or_below(std::string_view folder, std::string_view path,
                                                          bool windows_rules) {
  const std::vector<TextComponent> above = windows_rules ? windows_components(folder) : posix_components(folder);
  const std::vector<TextComponent> all = windows_rules ? windows_components(path) : posix_components(path);
  if (all.size() < above.size()) return std::nullopt;
  for (std::size_t i = 0; i < above.size(); ++i) {
    if (!same_component(above[i], all[i], windows_rules)) return std::nullopt;
  }
  const std::optional<winpath::Prefix> prefix = windows_rules ? winpath::parse_prefix(path) : std::nullopt;
  const bool verbatim = prefix && prefix->is_verbatim();
  std::vector<std::string> names;
  names.reserve(all.size() - above.size());
  for (std::size_t i = above.size(); i < all.size(); ++i) {
    if (!plain_name_below(all[i], windows_rules, verbatim)) return std::nullopt;
    names.push_back(all[i].text);
  }
  return names;
}

// --- The root in another spelling --------------------------------------------

// The text of the first `count` components of `all`, as a path the system
// opens: the prefix as written, the root, then the names between separators.
std::string leading_text(const std::vector<TextComponent>& all, std::size_t count, bool windows_rules) {
  const char separator = windows_rules ? '\\' : '/';
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    const TextComponent& c = all[i];
    if (c.kind == winpath::ComponentKind::Prefix) {
      text = c.text;
    } else if (c.kind == winpath::ComponentKind::RootDir) {
      text.push_back(separator);
    } else {
      if (!text.empty() && text.back() != separator && text.back() != '/') text.push_back(separator);
      text += c.text;
    }
  }
  return text;
}

// Whether the file system gives the folder an identity of its own (some
// network file systems answer no file ids).
bool has_file_id(const common::FileIdentity& identity) { return identity.file != 0 || identity.file_high != 0; }

// Whether `text` names the folder `folder` describes (a link followed).
bool names_the_folder(const std::string& text, const FolderFacts& folder) {
  const std::filesystem::path path = common::path_from_utf8(text);
  if (has_file_id(folder.identity)) {
    auto opened = common::Directory::open(path, true);
    if (!opened) return false;
    auto identity = opened->identity();
    return identity && *identity == folder.identity;
  }
  auto final_path = platform::resolve_final_path(path);
  return final_path && *final_path == folder.final_path;
}

// Why a path has no names below a folder.
enum class NotBelow : std::uint8_t {
  Elsewhere,  // no part of it is the folder
  NotPlain,   // a part is, but other than plain names follow it
  Itself,     // it is the folder itself
};

// `names_below_folder`; `why`, when given, says why there are none (parts
// before the plain names are then looked at too).
std::optional<std::vector<std::string>> names_below_named_folder(const FolderFacts& folder, std::string_view path,
                                                                 bool windows_rules, NotBelow* why) {
  const std::vector<TextComponent> all = windows_rules ? windows_components(path) : posix_components(path);
  // The shortest part that can name a folder: the root, or a prefix with its
  // root; a relative path has none.
  std::size_t first = 0;
  std::optional<winpath::Prefix> prefix;
  if (windows_rules) {
    if (!winpath::is_absolute(path)) return std::nullopt;
    prefix = winpath::parse_prefix(path);
    first = all.size() > 1 && all[1].kind == winpath::ComponentKind::RootDir ? 2 : 1;
  } else {
    if (all.empty() || all.front().kind != winpath::ComponentKind::RootDir) return std::nullopt;
    first = 1;
  }
  const bool verbatim = prefix && prefix->is_verbatim();
  // Only plain names may follow the part: it ends after the last other one.
  std::size_t from = first;
  for (std::size_t i = first; i < all.size(); ++i) {
    if (!plain_name_below(all[i], windows_rules, verbatim)) from = i + 1;
  }
  if (why != nullptr) *why = NotBelow::Elsewhere;
  for (std::size_t count = why != nullptr ? first : from; count < all.size(); ++count) {
    if (!names_the_folder(leading_text(all, count, windows_rules), folder)) continue;
    if (count < from) {
      *why = NotBelow::NotPlain;
      continue;
    }
    std::vector<std::string> names;
    names.reserve(all.size() - count);
    for (std::size_t i = count; i < all.size(); ++i) names.push_back(all[i].text);
    return names;
  }
  if (why != nullptr && *why == NotBelow::Elsewhere && !all.empty() &&
      names_the_folder(leading_text(all, all.size(), windows_rules), folder)) {
    *why = NotBelow::Itself;
  }
  return std::nullopt;
}

// --- Reaching along the names ------------------------------------------------

// A walk from the root towards a stored file: the folder reached so far,
// the root's mount, the folder's final path as the walk expects it and its
// path as the stored path spells it.
struct Walk {
  common::Directory folder;
  common::MountFacts mount;
  std::filesystem::path final_path;
  std::filesystem::path spelled;
};

bool is_link_refusal(const std::error_code& error) {
  return error == std::errc::too_many_symbolic_link_levels || error == std::errc::not_a_directory;
}

// An open of `name` in the walk's folder failed with `error`: the name is
// absent (`absent`), a link stands there (`link`), something else than was
// opened for (a file where a folder is: `other`), or it cannot be
// examined. A link refused reads as "not a directory" on Linux, which a
// file in a folder's place gives too: the entry itself tells.
ReachFailure open_failure(const Walk& walk, std::string_view name, const std::error_code& error,
                          const std::filesystem::path& at, ReachFault absent, ReachFault link, ReachFault other) {
  if (error == std::errc::no_such_file_or_directory) return reach_failure(absent, error, at);
  if (!is_link_refusal(error)) return reach_failure(ReachFault::Unreadable, error, at);
  auto entry = walk.folder.child_info(name);
  if (!entry) {
    if (entry.error() == std::errc::no_such_file_or_directory) return reach_failure(absent, entry.error(), at);
    return reach_failure(ReachFault::Unreadable, entry.error(), at);
  }
  if (entry->kind == common::FileKind::SymbolicLink) return reach_failure(link, error, at);
  return reach_failure(other, error, at);
}

// Opens the root by its path and takes its mount and its final path.
Result<Walk, ReachFailure> open_root(const std::filesystem::path& root) {
  auto folder = common::Directory::open(root, true);
  if (!folder) {
    const bool absent = folder.error() == std::errc::no_such_file_or_directory ||
                        folder.error() == std::errc::not_a_directory;
    return Err(reach_failure(absent ? ReachFault::FolderMissing : ReachFault::Unreadable, folder.error(), root));
  }
  auto mount = folder->mount();
  if (!mount) return Err(reach_failure(ReachFault::Unreadable, mount.error(), root));
  auto final_path = platform::resolve_final_path(root);
  if (!final_path) return Err(reach_failure(ReachFault::Unreadable, final_path.error(), root));
  return Walk{std::move(folder).value(), *mount, std::move(final_path).value(), root};
}

// Steps into the folder `name` of the walk's folder: no link followed, no
// other mount than the root's entered.
Result<void, ReachFailure> step_into(Walk& walk, const std::string& name) {
  std::filesystem::path at = walk.spelled / common::path_from_utf8(name);
  auto child = walk.folder.open_child(name);
  if (!child) {
    return Err(open_failure(walk, name, child.error(), at, ReachFault::FolderMissing, ReachFault::Redirected,
                            ReachFault::Changed));
  }
  auto mount = child->mount();
  if (!mount) return Err(reach_failure(ReachFault::Unreadable, mount.error(), std::move(at)));
  if (common::on_another_mount(walk.mount, *mount)) {
    return Err(reach_failure(ReachFault::Redirected, std::make_error_code(std::errc::cross_device_link), std::move(at)));
  }
  walk.folder = std::move(child).value();
  walk.final_path /= common::path_from_utf8(name);
  walk.spelled = std::move(at);
  return ok;
}

// `Redirected` unless the walk's folder is at the final path the walk
// expects (on Windows, where a link the client cannot see as one shows
// there; on POSIX nothing to look at).
std::optional<ReachFailure> reached_elsewhere(const Walk& walk) {
  auto at = walk.folder.is_at(walk.final_path);
  if (!at) return reach_failure(ReachFault::Unreadable, at.error(), walk.spelled);
  if (!*at) return reach_failure(ReachFault::Redirected, {}, walk.spelled);
  return std::nullopt;
}

Result<Walk, ReachFailure> walk_to(const std::filesystem::path& root, const std::vector<std::string>& names) {
  KIV_TRY(Walk walk, open_root(root));
  for (const std::string& name : names) KIV_TRY_VOID(step_into(walk, name));
  if (auto elsewhere = reached_elsewhere(walk)) return Err(std::move(*elsewhere));
  return walk;
}

// The stored path's folders walked again from the root: they must still
// lead to the folder held open (`held`); `Changed` when they lead to
// another, the walk's failure when they no longer lead to a folder.
Result<Walk, ReachFailure> walk_again_to(const std::filesystem::path& root, const std::vector<std::string>& names,
                                         const common::Directory& held) {
  auto identity = held.identity();
  if (!identity) return Err(reach_failure(ReachFault::Unreadable, identity.error(), root));
  KIV_TRY(Walk again, walk_to(root, names));
  auto now = again.folder.identity();
  if (!now) return Err(reach_failure(ReachFault::Unreadable, now.error(), again.spelled));
  if (*now != *identity) return Err(reach_failure(ReachFault::Changed, {}, again.spelled));
  return again;
}

// The name found absent from the folder a walk reached (`held`) counts as
// gone only while the stored path still leads to that folder and the name
// is still absent there: a folder moved away after it was opened, or one
// whose entries the system reaches by its path (Windows), may have been
// looked into elsewhere. `Changed` when the name is there again.
Result<void, ReachFailure> confirm_absent(const std::filesystem::path& root, const std::vector<std::string>& names,
                                          const common::Directory& held, const std::string& name,
                                          const std::filesystem::path& path) {
  KIV_TRY(Walk again, walk_again_to(root, names, held));
  auto entry = again.folder.child_info(name);
  if (entry) return Err(reach_failure(ReachFault::Changed, {}, path));
  if (entry.error() != std::errc::no_such_file_or_directory) {
    return Err(reach_failure(ReachFault::Unreadable, entry.error(), path));
  }
  return ok;
}

// Before a deletion: the stored path still leads to the held folder and
// its name to the file that was read (its identity), looked up afresh. On
// POSIX the deletion acts on the held folder itself, and this keeps a file
// whose folder was moved away from its stored path since; on Windows, where
// the calls below a folder go by its path, a second lookup that must agree
// with the first keeps a link the client cannot see as one (Wine's view of
// a POSIX link) from sending the deletion elsewhere.
Result<void, ReachFailure> still_in_place(const CheckedFile& checked, const ReachedFile& reached) {
  KIV_TRY(Walk again, walk_again_to(checked.root, checked.names, reached.folder));
  auto file = again.folder.open_child_file(checked.name);
  if (!file) {
    return Err(open_failure(again, checked.name, file.error(), checked.final_path, ReachFault::Missing,
                            ReachFault::NotAFile, ReachFault::NotAFile));
  }
  auto identity = common::handle_identity(file->native_handle());
  if (!identity) return Err(reach_failure(ReachFault::Unreadable, identity.error(), checked.final_path));
  if (*identity != reached.expected.identity) return Err(reach_failure(ReachFault::Changed, {}, checked.final_path));
  return ok;
}

// `Changed` unless the open object (a `common::Directory` or `common::File`)
// is at `final_path`.
template <class Open>
std::optional<ReachFailure> moved_from(const Open& open, const std::filesystem::path& final_path) {
  auto at = open.is_at(final_path);
  if (!at) return reach_failure(ReachFault::Unreadable, at.error(), final_path);
  if (!*at) return reach_failure(ReachFault::Changed, {}, final_path);
  return std::nullopt;
}

}  // namespace detail_library_fs

std::string reach_failure_text(const ReachFailure& failure) {
  const std::string at = path_text_lossy(failure.at);
  const std::string error = failure.error ? common::error_text(failure.error) : std::string();
  switch (failure.fault) {
    case ReachFault::Missing: return fmt::format("{} is gone", at);
    case ReachFault::FolderMissing: return fmt::format("the folder {} is missing", at);
    case ReachFault::NotAFile: return fmt::format("{} is not an ordinary file", at);
    case ReachFault::Outside: return fmt::format("{} does not lie below the folder it is recorded in", at);
    case ReachFault::Redirected:
      if (failure.error == std::errc::cross_device_link) return fmt::format("{} is a mount point", at);
      if (failure.error) return fmt::format("{} is a link", at);
      return fmt::format("{} leads elsewhere than the folders it is named in", at);
    case ReachFault::Changed:
      if (failure.kept_under) {
        return fmt::format("{} changed before it was removed and another file took its name meanwhile; it stays "
                           "in its folder as {}",
                           at, *failure.kept_under);
      }
      if (d_lfs::is_link_refusal(failure.error)) return fmt::format("{} is not a folder", at);
      return fmt::format("{} is no longer the file or folder that was reached", at);
    case ReachFault::NotRemoved: return fmt::format("{} cannot be removed: {}", at, error);
    case ReachFault::Unreadable: break;
  }
  return fmt::format("{} cannot be examined: {}", at, error);
}

std::optional<std::vector<std::string>> names_below(std::string_view folder, std::string_view path,
                                                    bool windows_rules) {
  auto names = d_lfs::names_at_or_below(folder, path, windows_rules);
  if (!names || names->empty()) return std::nullopt;
  return names;
}

std::optional<std::vector<std::string>> names_below(const std::filesystem::path& folder,
                                                    const std::filesystem::path& path) {
  return names_below(common::path_to_utf8_lossy(folder), common::path_to_utf8_lossy(path),
                     common::native_paths_are_windows());
}

std::optional<FolderFacts> folder_facts(const std::filesystem::path& folder) {
  auto opened = common::Directory::open(folder, true);
  if (!opened) return std::nullopt;
  auto identity = opened->identity();
  auto final_path = platform::resolve_final_path(folder);
  if (!identity || !final_path) return std::nullopt;
  return FolderFacts{*identity, std::move(final_path).value()};
}

std::optional<std::vector<std::string>> names_below_folder(const FolderFacts& folder, const std::filesystem::path& path) {
  return d_lfs::names_below_named_folder(folder, common::path_to_utf8_lossy(path), common::native_paths_are_windows(),
                                         nullptr);
}

bool lies_within_folder(const std::filesystem::path& final_path, const FolderFacts& folder) {
  std::optional<std::filesystem::path> at = final_path;
  while (at) {
    if (d_lfs::names_the_folder(common::path_to_utf8_lossy(*at), folder)) return true;
    at = parent_folder(*at);
  }
  return false;
}

Result<std::vector<std::string>, ReachFailure> stored_names_below(const std::filesystem::path& root,
                                                                  const std::filesystem::path& path) {
  if (auto names = names_below(root, path)) return std::move(*names);
  // Another spelling of the root, or another folder: told by the folder the
  // path's leading part names, compared with the root's.
  KIV_TRY(d_lfs::Walk walk, d_lfs::open_root(root));
  auto identity = walk.folder.identity();
  if (!identity) return Err(d_lfs::reach_failure(ReachFault::Unreadable, identity.error(), root));
  d_lfs::NotBelow why = d_lfs::NotBelow::Elsewhere;
  auto names = d_lfs::names_below_named_folder(FolderFacts{*identity, std::move(walk.final_path)},
                                               common::path_to_utf8_lossy(path), common::native_paths_are_windows(),
                                               &why);
  if (!names) {
    std::error_code error;
    if (why == d_lfs::NotBelow::NotPlain) error = std::make_error_code(std::errc::invalid_argument);
    if (why == d_lfs::NotBelow::Itself) error = std::make_error_code(std::errc::is_a_directory);
    return Err(d_lfs::reach_failure(ReachFault::Outside, error, path));
  }
  return std::move(*names);
}

std::optional<std::filesystem::path> stored_data_root(std::string_view stored_path, std::string_view relative_path) {
  const bool windows_rules = common::native_paths_are_windows();
  const std::vector<d_lfs::TextComponent> all =
      windows_rules ? d_lfs::windows_components(stored_path) : d_lfs::posix_components(stored_path);
  std::vector<std::string_view> below;
  for (std::size_t start = 0; start <= relative_path.size();) {
    std::size_t end = relative_path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative_path.size();
    const std::string_view name = relative_path.substr(start, end - start);
    if (name == "..") return std::nullopt;
    if (!name.empty() && name != ".") below.push_back(name);
    start = end + 1;
  }
  // The root's part, the item's folder, then the names below it.
  if (below.empty() || all.size() < below.size() + 2) return std::nullopt;
  const std::size_t item = all.size() - below.size() - 1;
  for (std::size_t i = item; i < all.size(); ++i) {
    if (all[i].kind != winpath::ComponentKind::Normal) return std::nullopt;
    if (i > item && all[i].text != below[i - item - 1]) return std::nullopt;
  }
  const std::string root = d_lfs::leading_text(all, item, windows_rules);
  if (windows_rules ? !winpath::is_absolute(root) : root.empty() || root.front() != '/') return std::nullopt;
  return common::path_from_utf8(root);
}

bool is_gone(const std::filesystem::path& folder) {
  auto resolved = resolve_final_or_failure(folder);
  return !resolved && resolved.error().not_found;
}

bool lies_directly_in(const std::filesystem::path& file, const std::filesystem::path& folder) {
  const std::optional<std::filesystem::path> parent = parent_folder(file);
  const std::optional<FolderFacts> facts = folder_facts(folder);
  return parent && facts && d_lfs::names_the_folder(common::path_to_utf8_lossy(*parent), *facts);
}

namespace detail_library_fs {

// What stands at the place of a data root that a stored path names, where
// nothing stands at the path itself.
enum class LeftPlace : std::uint8_t {
  Nothing,        // no entry (or a folder on its way is missing)
  DeadLink,       // a link that leads nowhere
  Link,           // a link to a folder that does not hold the file
  File,           // an entry that is no folder
  EmptyFolder,    // a folder holding nothing
  LockFileOnly,   // a folder holding only the lock file a start made there
  Mounted,        // a folder with another mount on it than its parent's
  Holding,        // a folder holding other entries, but not the file
  Unexamined,     // it cannot be looked at
};

// Enough entries to tell an empty folder, or one with only the lock file,
// from one that holds something.
constexpr std::size_t kLeftPlaceEntries = 8;

LeftPlace look_at_left_place(const std::filesystem::path& place) {
  auto entry = common::link_info(place);
  if (!entry) {
    const bool not_found = entry.error() == std::errc::no_such_file_or_directory ||
                           entry.error() == std::errc::not_a_directory || is_gone(place);
    return not_found ? LeftPlace::Nothing : LeftPlace::Unexamined;
  }
  if (entry->kind == common::FileKind::SymbolicLink) return is_gone(place) ? LeftPlace::DeadLink : LeftPlace::Link;
  if (entry->kind != common::FileKind::Directory) return LeftPlace::File;
  auto folder = common::Directory::open(place);
  if (!folder) return LeftPlace::Unexamined;
  // A disk mounted there (still, or another one) is unmounted before the
  // folder can go.
  if (const std::optional<std::filesystem::path> parent = parent_folder(place)) {
    if (auto above = common::Directory::open(*parent, true)) {
      auto mount = folder->mount();
      auto above_mount = above->mount();
      if (mount && above_mount && common::on_another_mount(*above_mount, *mount)) return LeftPlace::Mounted;
    }
  }
  auto entries = folder->list(kLeftPlaceEntries);
  if (!entries) {
    return entries.error() == std::errc::value_too_large ? LeftPlace::Holding : LeftPlace::Unexamined;
  }
  if (entries->empty()) return LeftPlace::EmptyFolder;
  const bool lock_only = std::all_of(entries->begin(), entries->end(), [](const common::DirectoryEntry& listed) {
    return listed.name == kDataRootLockFileName;
  });
  return lock_only ? LeftPlace::LockFileOnly : LeftPlace::Holding;
}

// What stands at `old_root` in words (after "stored under the data root
// ..., "), and what has to be taken away before a link can go there
// (ending in "then ", or empty).
std::pair<std::string, std::string> left_place_words(LeftPlace place, const std::filesystem::path& old_root) {
  const std::string old = path_text_lossy(old_root);
  switch (place) {
    case LeftPlace::Nothing:
      return {"which no longer exists", ""};
    case LeftPlace::DeadLink:
      return {"which is now a link that leads nowhere", fmt::format("remove the link {}, then ", old)};
    case LeftPlace::Link:
      return {"which is now a link to a folder that does not hold the file",
              fmt::format("remove the link {}, then ", old)};
    case LeftPlace::File:
      return {"which is now a file, not a folder", fmt::format("remove the file {}, then ", old)};
    case LeftPlace::EmptyFolder:
      return {"which is now an empty folder", fmt::format("remove the empty folder {}, then ", old)};
    case LeftPlace::LockFileOnly: {
      const std::string lock = path_text_lossy(old_root / common::path_from_utf8(kDataRootLockFileName));
      return {fmt::format("which now holds only the lock file {} that a start with that data root made", lock),
              fmt::format("remove the lock file {} and the folder {}, then ", lock, old)};
    }
    case LeftPlace::Mounted:
      return {"which is now the mount point of a disk that does not hold the file",
              fmt::format("unmount the disk at {} and remove the folder, then ", old)};
    case LeftPlace::Holding:
      return {"which does not hold the file",
              fmt::format("move what {} holds elsewhere and remove the folder, then ", old)};
    case LeftPlace::Unexamined:
      break;
  }
  return {"which cannot be looked at", fmt::format("remove what stands at {}, then ", old)};
}

}  // namespace detail_library_fs

std::string outside_root_text(const ReachFailure& failure, const std::filesystem::path& root,
                              std::string_view relative_path, bool library_in_root) {
  if (failure.error == std::errc::is_a_directory) {
    return fmt::format("{} is the data root {} itself, not a file in it", path_text_lossy(failure.at),
                       path_text_lossy(root));
  }
  if (failure.error == std::errc::invalid_argument) {
    return fmt::format("{} does not lead from the data root {} along plain folder names (it steps back with \"..\" "
                       "or holds a name that is no plain file name), so it is not reached from there",
                       path_text_lossy(failure.at), path_text_lossy(root));
  }
  const std::string stored = path_text_lossy(failure.at);
  const std::optional<std::filesystem::path> stored_root = stored_data_root(stored, relative_path);
  // Where nothing stands at the stored path, the data left its data root,
  // whatever stands there now: nothing, a link, a file, a folder left empty
  // (a mount point among them) or one an earlier start made its lock file
  // in. The answer is the same for each, with what has to go first.
  auto at_path = status_no_follow(failure.at);
  if (stored_root && !at_path && at_path.error().not_found) {
    const std::string old_root = path_text_lossy(*stored_root);
    const auto [what, clear_first] = d_lfs::left_place_words(d_lfs::look_at_left_place(*stored_root), *stored_root);
    if (library_in_root) {
      return fmt::format("{} was stored under the data root {}, {}, and the library served is the one in the data "
                         "root {}: put back or mount again what was at {}, or, if the data was moved here, {}make {} "
                         "a link to {} (a symbolic link, or on Windows a directory junction), through which every "
                         "copy stored under {} is found",
                         stored, old_root, what, path_text_lossy(root), old_root, clear_first, old_root,
                         path_text_lossy(root), old_root);
    }
    return fmt::format("{} was stored under the data root {}, {}: put back or mount again what was at {}, or {}make "
                       "{} a link to the folder the data is in now (a symbolic link, or on Windows a directory "
                       "junction)",
                       stored, old_root, what, old_root, clear_first, old_root);
  }
  return fmt::format("{} lies outside the data root {}: no folder on its path is the data root, in any spelling; "
                     "start the provider with the data root it was stored under",
                     stored, path_text_lossy(root));
}

Result<common::Directory, ReachFailure> reach_folder(const std::filesystem::path& root,
                                                     const std::filesystem::path& folder) {
  auto names = d_lfs::names_at_or_below(common::path_to_utf8_lossy(root), common::path_to_utf8_lossy(folder),
                                        common::native_paths_are_windows());
  if (!names) return Err(d_lfs::reach_failure(ReachFault::Outside, {}, folder));
  KIV_TRY(d_lfs::Walk walk, d_lfs::walk_to(root, *names));
  return std::move(walk.folder);
}

Result<StoredFile, ReachFailure> reach_stored_file(const std::filesystem::path& root,
                                                   const std::filesystem::path& path) {
  KIV_TRY(std::vector<std::string> names, stored_names_below(root, path));
  return reach_stored_file(root, path, std::move(names));
}

Result<StoredFile, ReachFailure> reach_stored_file(const std::filesystem::path& root,
                                                   const std::filesystem::path& path, std::vector<std::string> names) {
  if (names.empty()) return Err(d_lfs::reach_failure(ReachFault::Outside, {}, path));
  const std::string name = std::move(names.back());
  names.pop_back();
  KIV_TRY(d_lfs::Walk walk, d_lfs::walk_to(root, names));
  auto file = walk.folder.open_child_file(name);
  if (!file) {
    ReachFailure failure = d_lfs::open_failure(walk, name, file.error(), path, ReachFault::Missing,
                                               ReachFault::NotAFile, ReachFault::NotAFile);
    if (failure.fault == ReachFault::Missing) {
      KIV_TRY_VOID(d_lfs::confirm_absent(root, names, walk.folder, name, path));
    }
    return Err(std::move(failure));
  }
  auto info = file->info();
  if (!info) return Err(d_lfs::reach_failure(ReachFault::Unreadable, info.error(), path));
  if (info->kind != common::FileKind::Regular) return Err(d_lfs::reach_failure(ReachFault::NotAFile, {}, path));
  auto identity = common::handle_identity(file->native_handle());
  if (!identity) return Err(d_lfs::reach_failure(ReachFault::Unreadable, identity.error(), path));
  auto folder_identity = walk.folder.identity();
  if (!folder_identity) return Err(d_lfs::reach_failure(ReachFault::Unreadable, folder_identity.error(), walk.spelled));
  // A file of another file system mounted at the name. (One of the same file
  // system bound there cannot be removed: the system refuses it.)
  if (identity->volume != folder_identity->volume) {
    return Err(d_lfs::reach_failure(ReachFault::Redirected, std::make_error_code(std::errc::cross_device_link), path));
  }
  StoredFile found;
  found.checked.root = root;
  found.checked.names = std::move(names);
  found.checked.folder = walk.final_path;
  found.checked.final_path = walk.final_path / common::path_from_utf8(name);
  found.checked.name = name;
  found.checked.folder_identity = *folder_identity;
  found.checked.file_identity = *identity;
  if (auto moved = d_lfs::moved_from(*file, found.checked.final_path)) {
    moved->at = path;
    return Err(std::move(*moved));
  }
  found.reached.expected = common::ExpectedFile{*identity, info->size, info->changed_ns};
  found.reached.folder = std::move(walk.folder);
  found.reached.file = std::move(file).value();
  return found;
}

Result<void, ReachFailure> remove_reached_file(ReachedFile& reached, const CheckedFile& checked) {
  (void)reached.file.close();
  if (auto moved = d_lfs::moved_from(reached.folder, checked.folder)) return Err(*moved);
  if (auto in_place = d_lfs::still_in_place(checked, reached); !in_place) {
    // Gone meanwhile: told as the reach tells a missing name, by a second
    // lookup that must agree (on Windows a lookup goes by a path, which a
    // folder moved away for a moment misleads).
    if (in_place.error().fault == ReachFault::Missing) {
      KIV_TRY_VOID(d_lfs::confirm_absent(checked.root, checked.names, reached.folder, checked.name, checked.final_path));
    }
    return Err(std::move(in_place).error());
  }
  auto removed = reached.folder.remove_child_file(checked.name, reached.expected);
  if (!removed) {
    if (removed.error() == std::errc::no_such_file_or_directory) {
      KIV_TRY_VOID(d_lfs::confirm_absent(checked.root, checked.names, reached.folder, checked.name, checked.final_path));
      return Err(d_lfs::reach_failure(ReachFault::Missing, removed.error(), checked.final_path));
    }
    return Err(d_lfs::reach_failure(ReachFault::NotRemoved, removed.error(), checked.final_path));
  }
  if (!*removed) {
    ReachFailure changed = d_lfs::reach_failure(ReachFault::Changed, {}, checked.final_path);
    changed.kept_under = std::move(removed->kept_under);
    return Err(std::move(changed));
  }
  return ok;
}

std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path) {
  if (!path.has_relative_path()) return std::nullopt;  // empty, or a root alone
  // The Windows build's standard library reads part of a share or of an
  // extended-length drive ("\\server\share", "\\?\C:\") as names: only the
  // prefix rules see that nothing is above it.
  if (common::native_paths_are_windows() && !winpath::parent(common::path_to_utf8(path))) return std::nullopt;
  auto parent = path.parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

std::optional<std::string_view> plain_parent_text(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0 || path[slash - 1] == '/') return std::nullopt;
  const std::string_view name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return path.substr(0, slash);
}

std::string path_text_lossy(const std::filesystem::path& path) { return common::path_to_utf8_lossy(path); }

std::optional<SystemTime> to_system_time(const FsTime& time) {
  if (time.secs < 0) return std::nullopt;
  return SystemTime{static_cast<std::uint64_t>(time.secs), time.nanos};
}

}  // namespace kiv::acquisition::library_fs
