/*
 * Expands a zip archive into a new folder that takes the target's name only once its content is
 * complete and flushed. expand_zip_archive first has scan_members check the whole member list, so
 * a refused name or limit costs no disk write. MemberWriter then creates the members in a
 * temporary folder beside the target, working from open Directory handles one path component at a
 * time. The written tree is flushed, its handles are closed, and a rename that replaces nothing
 * publishes it. Until that is done, TemporaryFolder removes the temporary folder on an early
 * return.
 */
#include "common/zip/zip_expand.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/file_io.hpp"
#include "common/folder_removal.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "common/winpath.hpp"
#include "common/zip/zip_reader.hpp"

namespace kiv::common::zip {

namespace detail_zip_expand {

// 1 MiB (1,048,576 bytes), allocated once per expansion and reused for each file member.
constexpr std::size_t kCopyBufferSize = 1 << 20;

// A member that has passed the checks of scan_members; the writer relies on them and does not
// check the path again.
struct Member {
  std::string path;  // the member path ("/"-separated)
  std::string name;  // the decoded name, for messages
  // The position in the archive's member list, by which write_file opens the content.
  std::uint64_t index = 0;
  bool directory = false;
  // What the archive claims. The scan counts it against the byte limit, and write_file holds the
  // actual content to it.
  std::uint64_t declared_size = 0;
};

ZipExpandError error_of(ZipExpandError::Kind kind, std::string member, std::string message) {
  return ZipExpandError{kind, std::move(member), std::move(message)};
}

ZipExpandError refused(ZipExpandError::Kind kind, const std::string& name, std::string_view why) {
  return error_of(kind, name, fmt::format("refusing the zip member \"{}\": {}", name, why));
}

// A name for the temporary folder that no other expansion of this process
// or of another takes (its creation is exclusive as well).
std::string temporary_name() {
  // The counter separates the expansions of one process, the process id those of processes running
  // together, and the clock those of processes that had the same id in turn. A clock set before
  // the epoch is written as 0.
  static std::atomic<std::uint64_t> counter{0};
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return fmt::format(".kiv-expand-{}-{}-{}", current_process_id(), nanos < 0 ? 0 : nanos, counter.fetch_add(1));
}

// The folder part of a member path ("" at the top) and its last component.
std::pair<std::string_view, std::string_view> split_last(std::string_view path) {
  // "a/b/c" gives "a/b" and "c"; "c" gives "" and "c". Both views point into `path`, so the member
  // must outlive them.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// Removes the temporary folder and everything below it when the expansion
// does not publish it. Declared before any handle into the folder is opened,
// so that it runs after they are all closed (Windows removes no folder that
// a handle still holds).
class TemporaryFolder {
 public:
  explicit TemporaryFolder(std::filesystem::path path) : path_(std::move(path)) {}
  // The result of the removal is dropped, because the caller is already getting the error that
  // ended the expansion; a removal that fails leaves the folder behind.
  ~TemporaryFolder() {
    if (path_.empty()) return;
    (void)remove_directory_tree_robust(path_);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  // Clears the path, which is what the destructor tests. To be called only when the folder has its
  // final name.
  void published() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// Writes the members below the open temporary folder. The folder the last
// member went into stays open: members of one folder mostly follow each
// other.
class MemberWriter {
 public:
  // The root folder and the archive text are referred to, not copied, and must outlive the writer;
  // the modes are copied.
  MemberWriter(const Directory& root, std::string_view archive_text, const ZipExpandModes& modes)
      : root_(root), archive_text_(archive_text), modes_(modes) {}

  Result<void, ZipExpandError> make_folder(const Member& member) {
    const auto [parent, leaf] = split_last(member.path);
    auto folder = open_folder(parent, member);
    if (!folder) return Err(std::move(folder).error());
    auto made = (*folder)->make_child(leaf, modes_.folder);
    // The folder may already be there because an earlier member lies in it, as with "a/b.txt"
    // before "a/". That is no error, and the folder is not listed a second time. A file cannot be
    // what stands there, since the scan refuses a file and a folder of the same path.
    if (made) {
      folders_.push_back(member.path);
    } else if (made.error() != std::errc::file_exists) {
      return Err(io_error(member, made.error()));
    }
    return {};
  }

  // Writes a file member; it may hold no more bytes than it declares (the
  // scan kept the declared sizes within the limit).
  Result<std::uint64_t, ZipExpandError> write_file(const ZipReader& reader, const Member& member,
                                                   std::vector<char>& buffer) {
    const auto [parent, leaf] = split_last(member.path);
    auto folder = open_folder(parent, member);
    if (!folder) return Err(std::move(folder).error());
    // The content is opened before the file is created, so a member that cannot be read leaves no
    // empty file.
    auto stream = reader.open_member(member.index);
    if (!stream) {
      const auto kind = stream.error().kind == ZipError::Kind::Archive ? ZipExpandError::Kind::Archive
                                                                      : ZipExpandError::Kind::Unsupported;
      return Err(refused(kind, member.name, stream.error().message));
    }
    auto created = (*folder)->create_child_file(leaf, modes_.file);
    if (!created) return Err(io_error(member, created.error()));
    File out = std::move(created).value();
    // Listed as soon as it exists; the list later tells sync_written_tree what to flush.
    files_.push_back(member.path);
    std::uint64_t written = 0;
    for (;;) {
      auto got = stream->read(buffer.data(), buffer.size());
      if (!got) return Err(refused(ZipExpandError::Kind::Archive, member.name, got.error().message));
      if (*got == 0) break;
      // Tested before the write, so no more than the declared size reaches the disk: with 10 bytes
      // declared, a first read of 12 is refused and none of it is written. This is what makes the
      // scan's limit on declared sizes hold for the real content.
      if (written + *got > member.declared_size) {
        return Err(refused(ZipExpandError::Kind::Archive, member.name, "it holds more bytes than it declares"));
      }
      if (auto put = out.write_all(std::string_view(buffer.data(), *got)); !put) {
        return Err(io_error(member, put.error()));
      }
      written += *got;
    }
    // The loop rules out only too much content; a stream that ends early is caught here.
    if (written != member.declared_size) {
      return Err(refused(ZipExpandError::Kind::Archive, member.name, "it holds fewer bytes than it declares"));
    }
    // Closed explicitly because a file system may report a failed write only at this point, and
    // the error has to reach the caller.
    if (auto closed = out.close(); !closed) return Err(io_error(member, closed.error()));
    return written;
  }

  // Closes the folder kept open.
  void close() { open_ = Directory(); }

  // Paths relative to the root folder, in the order of creation, without those that were already
  // there.
  const std::vector<std::string>& files() const { return files_; }
  const std::vector<std::string>& folders() const { return folders_; }

 private:
  ZipExpandError io_error(const Member& member, const std::error_code& error) const {
    return error_of(ZipExpandError::Kind::Io, member.name,
                    fmt::format("expanding {}: cannot write \"{}\": {}", archive_text_, member.path, error_text(error)));
  }

  // The folder `path` ("" for the temporary folder itself), its missing
  // folders created on the way.
  Result<const Directory*, ZipExpandError> open_folder(std::string_view path, const Member& member) {
    // The pointer returned refers to `root_` or `open_`, so it holds only until the next call or
    // close(). The empty path needs its own case, as the loop below would take it for one part
    // with an empty name.
    if (path.empty()) return &root_;
    // The text alone is not enough: `open_path_` keeps its old value after close() and after a
    // failed call, when `open_` holds no folder.
    if (open_.valid() && path == open_path_) return &open_;
    open_ = Directory();
    Directory current;
    std::size_t start = 0;
    // Walks down one part per turn. For "a/b" it takes "a" (0-1), then "b" (2-3); `start` becomes
    // 4, past the size of 3, and the loop ends.
    while (start <= path.size()) {
      const std::size_t slash = path.find('/', start);
      const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
      const std::string_view part = path.substr(start, end - start);
      const Directory& parent = current.valid() ? current : root_;
      // Creating first and accepting "exists" avoids a separate look-up, and shows which folders
      // are new and belong in the list.
      auto made = parent.make_child(part, modes_.folder);
      if (made) {
        // The path from the root is recorded, not just the part: "a", then "a/b".
        folders_.emplace_back(path.substr(0, end));
      } else if (made.error() != std::errc::file_exists) {
        return Err(io_error(member, made.error()));
      }
      auto opened = parent.open_child(part);
      if (!opened) return Err(io_error(member, opened.error()));
      // `parent` may refer to `current` itself, so it must not be used in this turn once the
      // assignment has replaced the folder.
      current = std::move(opened).value();
      start = end + 1;
    }
    open_path_.assign(path);
    open_ = std::move(current);
    return &open_;
  }

  const Directory& root_;
  std::string_view archive_text_;
  ZipExpandModes modes_;
  // The path of `open_`, meaningful only while `open_` is valid.
  std::string open_path_;
  Directory open_;
  std::vector<std::string> files_;
  std::vector<std::string> folders_;
};

// Every member, checked: names, kinds, letter-case collisions and limits.
Result<std::vector<Member>, ZipExpandError> scan_members(const ZipReader& reader, const ZipExpandLimits& limits,
                                                         const std::string& archive_text) {
  const std::uint64_t count = reader.member_count();
  // The count is checked before it is used to reserve memory, so the archive's own figure cannot
  // ask for more than the limit allows.
  if (count > limits.max_entries) {
    return Err(error_of(ZipExpandError::Kind::LimitReached, {},
                        fmt::format("expanding {}: more than {} members", archive_text, limits.max_entries)));
  }
  std::vector<Member> members;
  members.reserve(static_cast<std::size_t>(count));
  std::unordered_map<std::string, bool> keys;  // lower-cased member path -> directory
  std::uint64_t declared_total = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto info = reader.member(i);
    if (!info) return Err(error_of(ZipExpandError::Kind::Archive, {}, "reading " + archive_text + ": " + info.error().message));
    if (info->encrypted) return Err(refused(ZipExpandError::Kind::Unsupported, info->name, "it is encrypted"));
    // A member without a mode passes, and so does a mode whose masked bits are zero; any value
    // other than the two listed is refused.
    if (auto mode = zip_entry_unix_mode(*info)) {
      const std::uint32_t type = *mode & 0xF000;
      if (type != 0 && type != 0x4000 && type != 0x8000) {
        return Err(refused(ZipExpandError::Kind::NotPlain, info->name, "links and special files are not expanded"));
      }
    }
    auto path = zip_member_path(info->name);
    if (!path) return Err(refused(ZipExpandError::Kind::UnsafeName, info->name, path.error()));
    // Read from the raw name, because zip_member_path has removed the separator at the end that
    // marks a folder.
    const bool directory =
        !info->raw_name.empty() && (info->raw_name.back() == '/' || info->raw_name.back() == '\\');
    // "Docs/A.txt" and "docs/a.txt" share a key and are refused, since a file system that ignores
    // letter case would hold only one of them. The file "a" and the folder "a/" share one as well.
    if (!keys.emplace(to_lower_full(*path), directory).second) {
      return Err(refused(ZipExpandError::Kind::Collision, info->name,
                         "another member has the same name, letter case aside"));
    }
    // Compared by subtraction because a sum could overflow. `declared_total` never exceeds the
    // limit, so the difference cannot wrap: with a limit of 100 and 90 counted, a size of 10
    // passes and 11 is refused.
    if (info->size > limits.max_total_bytes - declared_total) {
      return Err(error_of(ZipExpandError::Kind::LimitReached, info->name,
                          fmt::format("expanding {}: the content is larger than the limit", archive_text)));
    }
    declared_total += info->size;
    members.push_back(Member{std::move(*path), info->name, i, directory, info->size});
  }
  // A second pass, because the file that stands in the way may come later in the archive than the
  // member below it. For "a/b/c.txt" the keys "a" and "a/b" are looked up.
  for (const Member& member : members) {
    for (std::size_t slash = member.path.find('/'); slash != std::string::npos;
         slash = member.path.find('/', slash + 1)) {
      auto it = keys.find(to_lower_full(std::string_view(member.path).substr(0, slash)));
      // A folder without a member of its own is fine; the writer creates it on the way.
      if (it != keys.end() && !it->second) {
        return Err(refused(ZipExpandError::Kind::Collision, member.name, "a file of the archive stands in its path"));
      }
    }
  }
  return members;
}

}  // namespace detail_zip_expand

// Turns a decoded name into the relative path the expansion uses, or says why it is refused. Other
// code may split the result at "/" and count on each part being a plain name.
Result<std::string, std::string> zip_member_path(std::string_view decoded_name) {
  std::string path(decoded_name);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // Just one separator is removed, so "a//" becomes "a/" and is refused below for its empty last
  // component.
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) return Err(std::string("the name is empty"));
  if (path.size() > kZipMemberPathMaxBytes) {
    return Err(fmt::format("the name is longer than {} bytes", kZipMemberPathMaxBytes));
  }
  std::size_t start = 0;
  // The bound includes the size itself, so that the empty component after a final "/" is also
  // looked at.
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    // Checking each component keeps the path below the folder it is expanded into: "../x" fails on
    // "..", "/x" on its empty first component and "C:/x" on the ":".
    if (auto fault = winpath::portable_file_name_fault(std::string_view(path).substr(start, end - start))) {
      return Err(std::string(*fault));
    }
    start = end + 1;
  }
  return path;
}

Result<ZipExpansion, ZipExpandError> expand_zip_archive(const std::filesystem::path& archive,
                                                        const std::filesystem::path& target,
                                                        const ZipExpandLimits& limits, const ZipExpandModes& modes) {
  using namespace detail_zip_expand;
  using Kind = ZipExpandError::Kind;
  const std::string archive_text = path_to_utf8_lossy(archive);
  auto reader = ZipReader::open(archive);
  if (!reader) {
    return Err(error_of(reader.error().kind == ZipError::Kind::Open ? Kind::Open : Kind::Archive, {},
                        "reading " + archive_text + ": " + reader.error().message));
  }
  // Runs before anything is created, so an archive refused here leaves the disk untouched.
  auto scanned = scan_members(*reader, limits, archive_text);
  if (!scanned) return Err(std::move(scanned).error());
  const std::vector<Member>& members = *scanned;

  const std::string target_text = path_to_utf8_lossy(target);
  const std::string target_name = path_to_utf8(target.filename());
  auto parent = Directory::open(target.parent_path());
  if (!parent) {
    return Err(error_of(Kind::Io, {}, fmt::format("expanding {}: cannot open the folder of {}: {}", archive_text,
                                                  target_text, error_text(parent.error()))));
  }
  // Spares the work when the target is already there. It does not settle the matter, as the target
  // may still appear during the expansion; the rename below does.
  if (parent->child_info(target_name)) {
    return Err(error_of(Kind::Exists, {}, fmt::format("expanding {}: {} already exists", archive_text, target_text)));
  }
  const std::string temp_name = temporary_name();
  // Created in the target's own parent folder, so that publishing is a rename within one folder
  // and copies nothing.
  if (auto made = parent->make_child(temp_name, modes.folder); !made) {
    return Err(error_of(Kind::Io, {}, fmt::format("expanding {}: cannot create a folder beside {}: {}", archive_text,
                                                  target_text, error_text(made.error()))));
  }
  // Declared before the handles into the folder, so that they are closed
  // when it removes the folder.
  TemporaryFolder temporary(target.parent_path() / path_from_utf8(temp_name));

  ZipExpansion expansion;
  {
    // The handle lives in a block of its own so that it is closed before the rename: on Windows a
    // handle still open into a folder can make renaming it fail.
    auto temp = parent->open_child(temp_name);
    if (!temp) {
      return Err(error_of(Kind::Io, {}, fmt::format("expanding {}: cannot open its temporary folder: {}",
                                                    archive_text, error_text(temp.error()))));
    }
    // Declared after `temp`, which it refers to, and so destroyed before it.
    MemberWriter writer(*temp, archive_text, modes);
    std::vector<char> buffer(kCopyBufferSize);
    for (const Member& member : members) {
      if (member.directory) {
        if (auto made = writer.make_folder(member); !made) return Err(std::move(made).error());
        continue;
      }
      auto written = writer.write_file(*reader, member, buffer);
      if (!written) return Err(std::move(written).error());
      // Only file members are counted; folders add neither to the count nor to the bytes.
      ++expansion.files;
      expansion.bytes += *written;
    }
    // Lets go of the last member's folder before the tree is flushed, leaving the temporary folder
    // itself open for the flush.
    writer.close();
    // The members were not flushed one by one: the tree is made durable here,
    // once, before it takes the target's name.
    if (auto synced = sync_written_tree(*temp, writer.files(), writer.folders()); !synced) {
      return Err(error_of(Kind::Io, {}, fmt::format("expanding {}: cannot flush the members: {}", archive_text,
                                                    error_text(synced.error()))));
    }
  }
  // Replaces nothing: a target that has appeared since the first check is left alone and reported
  // as existing.
  if (auto renamed = parent->rename_child_no_replace(temp_name, target_name); !renamed) {
    if (renamed.error() == std::errc::file_exists) {
      return Err(error_of(Kind::Exists, {}, fmt::format("expanding {}: {} already exists", archive_text, target_text)));
    }
    return Err(error_of(Kind::Io, {}, fmt::format("expanding {}: cannot rename its temporary folder to {}: {}",
                                                  archive_text, target_text, error_text(renamed.error()))));
  }
  // Flushing the parent makes the new name itself durable; the earlier flush covered only what
  // lies below it.
  if (auto synced = parent->sync(); !synced) {
    // Not known to be durable: taken back, and removed with the temporary
    // folder.
    if (parent->rename_child_no_replace(target_name, temp_name)) {
      return Err(error_of(Kind::Io, {}, fmt::format("expanding {}: cannot flush the folder of {}: {}", archive_text,
                                                    target_text, error_text(synced.error()))));
    }
  }
  // Comes after the last error return, so that each failure above still has the temporary folder
  // removed.
  temporary.published();
  return expansion;
}

}  // namespace kiv::common::zip
