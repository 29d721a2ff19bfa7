/*
 * Builds a stored package from a source folder: an unpacked copy, a zip archive and the digests
 * that identify them. The source is first copied to a work folder inside the store; the file list,
 * tree digest and archive are all made from that copy, and the finished pieces are then moved to
 * their final names. The tree digest can also be computed from an existing folder, through the
 * same sorting and framing steps, so both ways agree for equal content. Symbolic links are refused
 * during both copying and listing.
 */
#include "unity-bridge/local_vpm_artifact/local_vpm_artifact.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <system_error>
#include <utility>

#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/hash.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "unity-bridge/local_vpm_artifact/zip_writer.hpp"
#include "unity-bridge/material_exec/file_digest.hpp"

namespace kiv::unity_bridge {

namespace fs = std::filesystem;
using project_manager::IoError;
using project_manager::IoErrorKind;

namespace detail_local_vpm_artifact {

// The read size only; it has no effect on the digests, since the hasher sees one continuous
// stream.
constexpr std::size_t kChunkBytes = 1u << 20;

// Name and version become parts of paths in the store, so separators and the two dot names are
// refused. A text of 128 characters passes, one of 129 does not.
bool valid_identity_text(std::string_view text) {
  if (text.empty() || text.size() > 128 || text == "." || text == "..") return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

// Present when its metadata can be read, following links.
bool path_present(const fs::path& path) { return static_cast<bool>(common::file_info(path)); }

// Only in these two categories is the number an operating-system error; for others the message
// text is kept instead.
IoError from_error_code(const std::error_code& ec) {
  return ec.category() == std::generic_category() || ec.category() == std::system_category()
             ? project_manager::os_io_error(ec)
             : project_manager::io_error(IoErrorKind::Other, ec.message());
}

IoError symlink_error() { return project_manager::io_error(IoErrorKind::InvalidData, "package contains a symlink"); }

struct ListedEntry {
  fs::path path;
  common::FileKind kind;  // the entry itself: a link is not followed
};

// The entries of a folder sorted by the bytes of their names.
Result<std::vector<ListedEntry>, IoError> sorted_entries(const fs::path& folder) {
  auto listed = common::list_directory(folder);
  if (!listed) return Err(from_error_code(listed.error()));
  // The file system may list entries in any order. Sorting makes the walk, and with it the first
  // entry that fails, repeatable.
  std::sort(listed->begin(), listed->end(),
            [](const common::DirectoryEntry& a, const common::DirectoryEntry& b) { return a.name < b.name; });
  std::vector<ListedEntry> entries;
  entries.reserve(listed->size());
  for (const common::DirectoryEntry& entry : *listed) {
    entries.push_back(ListedEntry{folder / common::path_from_utf8(entry.name), entry.kind});
  }
  return entries;
}

// Reads a file (never through a link) in chunks of `buffer`'s size and hands
// each chunk to `take`; stops at the first error of either.
Result<void, IoError> stream_package_file(const fs::path& path, std::string& buffer,
                                          const std::function<Result<void, IoError>(std::string_view)>& take) {
  auto file = common::File::open(path);
  if (!file) return Err(project_manager::os_io_error(file.error()));
  for (;;) {
    // `buffer` must not be empty: a read of zero bytes is taken as the end of the file.
    auto n = file->read(buffer.data(), buffer.size());
    if (!n) return Err(project_manager::os_io_error(n.error()));
    if (*n == 0) return ok;
    // The view points into `buffer`, which the next read overwrites, so `take` has to use the
    // bytes before it returns.
    KIV_TRY_VOID(take(std::string_view(buffer.data(), *n)));
  }
}

// Streams one file from the work folder into the tree digest and the archive.
Result<void, IoError> pack_file(const fs::path& path, std::string_view name, common::Sha256Hasher& tree,
                                ZipWriter& zip, std::string& buffer) {
  // The entry must be open before its first chunk and closed after its last. An empty file gets no
  // chunk but still has its entry.
  KIV_TRY_VOID(zip.begin_entry(name));
  KIV_TRY_VOID(stream_package_file(path, buffer, [&](std::string_view chunk) -> Result<void, IoError> {
    // One read feeds both digest and archive, so they cover the same bytes.
    tree.update(chunk);
    return zip.write(chunk);
  }));
  return zip.end_entry();
}

// The regular files of a package folder as (normalised path, relative path),
// in the order of the tree digest and the archive.
Result<std::vector<std::pair<std::string, fs::path>>, IoError> sorted_package_files(const fs::path& folder) {
  std::vector<fs::path> files;
  KIV_TRY_VOID(collect_package_files(folder, folder, files));
  std::vector<std::pair<std::string, fs::path>> sorted;
  sorted.reserve(files.size());
  // `std::move` is only a cast here; the path is moved inside `emplace_back`, after its text has
  // been computed.
  for (auto& f : files) sorted.emplace_back(normalized_package_path(f), std::move(f));
  // Sorting whole paths differs from the folder walk. The walk gives "a/b" before "a.txt", because
  // "a" sorts before "a.txt"; here "a.txt" comes first, because "." is a lower byte than "/".
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return sorted;
}

common::Sha256Hasher start_tree_digest() {
  common::Sha256Hasher tree;
  // The length is given because the zero byte is part of the prefix: 15 characters and the zero
  // make 16. Changing this text changes every tree digest.
  tree.update(std::string_view("kiv-vpm-tree-v1\0", 16));
  return tree;
}

// What the tree digest takes before a file's content: the length of its
// normalised path (64 bits, little-endian) and the path.
void feed_tree_entry_name(common::Sha256Hasher& tree, std::string_view name) {
  std::uint64_t length = name.size();
  char length_bytes[8];
  // Shifting fixes the byte order whatever the machine. "package.json" has 12 characters, so the
  // bytes are 12 followed by seven zeros.
  for (int i = 0; i < 8; ++i) length_bytes[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  tree.update(std::string_view(length_bytes, 8));
  tree.update(name);
}

// Gives "sha256:" and 64 hex digits, 71 characters in all. It ends the hasher, so call it once,
// after the last file.
std::string finish_tree_digest(common::Sha256Hasher& tree) { return "sha256:" + common::to_hex_lower(tree.finish()); }

// Copy, list, digest and pack; the archive is left at `temp_archive`.
Result<LocalVpmArtifact, IoError> assemble_local_vpm_artifact(fs::path package_dir, fs::path archive_path,
                                                              const fs::path& source_dir,
                                                              const fs::path& work_dir,
                                                              const fs::path& temp_archive) {
  // From here on only the copy is read, so a later change in the source folder cannot make the
  // digests and the stored package disagree.
  KIV_TRY_VOID(copy_package_tree(source_dir, work_dir));
  auto sorted = sorted_package_files(work_dir);
  if (!sorted) return Err(std::move(sorted.error()));

  common::Sha256Hasher tree = start_tree_digest();
  auto zip = ZipWriter::create(temp_archive);
  if (!zip) return Err(std::move(zip.error()));
  std::string buffer(kChunkBytes, '\0');
  for (const auto& [name, relative] : *sorted) {
    // The name goes in before the content, in the same order as in `local_vpm_tree_digest`; the
    // two loops must stay alike or their digests stop matching.
    feed_tree_entry_name(tree, name);
    KIV_TRY_VOID(pack_file(work_dir / relative, name, tree, *zip, buffer));
  }
  // Has to come before the archive is hashed and moved below, since the archive is complete only
  // after this call.
  KIV_TRY_VOID(zip->finish());

  LocalVpmArtifact artifact;
  artifact.tree_sha256 = finish_tree_digest(tree);
  auto manifest = sha256_file_hex(work_dir / "package.json");
  if (!manifest) return Err(std::move(manifest.error()));
  artifact.manifest_sha256 = std::move(*manifest);
  auto archive = sha256_file_hex(temp_archive);
  if (!archive) return Err(std::move(archive.error()));
  artifact.archive_sha256 = std::move(*archive);

  std::error_code ec;
  // Creates only the parent, because the work folder itself is renamed to `package_dir`.
  fs::create_directories(package_dir.parent_path(), ec);
  if (ec) return Err(from_error_code(ec));
  if (auto moved = common::replace_file(temp_archive, archive_path); !moved) {
    return Err(project_manager::os_io_error(moved.error()));
  }
  // The archive is already in place at this point, so a failed folder move takes it back out. The
  // error returned is that of the move, not of the removal.
  if (auto moved = common::replace_file(work_dir, package_dir); !moved) {
    (void)common::remove_file(archive_path);
    return Err(project_manager::os_io_error(moved.error()));
  }
  artifact.package_dir = std::move(package_dir);
  artifact.archive_path = std::move(archive_path);
  return artifact;
}

}  // namespace detail_local_vpm_artifact

// For a package folder unchanged since its build, this gives the artifact's `tree_sha256` again.
Result<std::string, IoError> local_vpm_tree_digest(const fs::path& package_dir) {
  using namespace detail_local_vpm_artifact;
  auto sorted = sorted_package_files(package_dir);
  if (!sorted) return Err(std::move(sorted.error()));
  common::Sha256Hasher tree = start_tree_digest();
  std::string buffer(kChunkBytes, '\0');
  for (const auto& [name, relative] : *sorted) {
    feed_tree_entry_name(tree, name);
    KIV_TRY_VOID(stream_package_file(package_dir / relative, buffer, [&](std::string_view chunk) -> Result<void, IoError> {
      tree.update(chunk);
      return ok;
    }));
  }
  return finish_tree_digest(tree);
}

std::string normalized_package_path(const fs::path& relative) {
  std::string text = common::path_to_utf8_lossy(relative);
  // Makes "Editor\A.cs" and "Editor/A.cs" the same text, so the separator style does not affect
  // sorting, digest or archive names.
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// Creates the target even for an empty source folder. An error stops the walk at once and leaves
// what was already copied in `to`.
Result<void, IoError> copy_package_tree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return Err(detail_local_vpm_artifact::from_error_code(ec));
  auto entries = detail_local_vpm_artifact::sorted_entries(from);
  if (!entries) return Err(std::move(entries.error()));
  for (const auto& entry : *entries) {
    const fs::path name = entry.path.filename();
    if (entry.kind == common::FileKind::SymbolicLink) return Err(detail_local_vpm_artifact::symlink_error());
    if (entry.kind == common::FileKind::Directory) {
      KIV_TRY_VOID(copy_package_tree(entry.path, to / name));
      continue;
    }
    if (auto placed = common::copy_file_replacing(entry.path, to / name); !placed) {
      return Err(project_manager::from_fs_error(placed.error()));
    }
  }
  return ok;
}

// `root` stays the same through the recursion while `folder` descends. Folders are not recorded
// themselves, so an empty one appears in neither the digest nor the archive.
Result<void, IoError> collect_package_files(const fs::path& root, const fs::path& folder,
                                            std::vector<fs::path>& files) {
  auto entries = detail_local_vpm_artifact::sorted_entries(folder);
  if (!entries) return Err(std::move(entries.error()));
  for (const auto& entry : *entries) {
    if (entry.kind == common::FileKind::SymbolicLink) return Err(detail_local_vpm_artifact::symlink_error());
    if (entry.kind == common::FileKind::Directory) {
      KIV_TRY_VOID(collect_package_files(root, entry.path, files));
      continue;
    }
    // Works on the path text alone: root "/w" and entry "/w/Editor/A.cs" give "Editor/A.cs".
    files.push_back(entry.path.lexically_relative(root));
  }
  return ok;
}

Result<LocalVpmArtifact, IoError> build_local_vpm_artifact(const fs::path& source_dir, const fs::path& store_dir,
                                                           std::string_view name, std::string_view version) {
  // Checked before any path is formed or folder created.
  if (!detail_local_vpm_artifact::valid_identity_text(name) ||
      !detail_local_vpm_artifact::valid_identity_text(version)) {
    return Err(project_manager::io_error(IoErrorKind::InvalidInput, "invalid artifact identity"));
  }
  const fs::path manifest = source_dir / "package.json";
  if (auto st = common::file_info(manifest); !st || st->kind != common::FileKind::Regular) {
    return Err(project_manager::io_error(IoErrorKind::InvalidInput, "package.json is missing"));
  }
  std::error_code ec;
  fs::create_directories(store_dir, ec);
  if (ec) return Err(detail_local_vpm_artifact::from_error_code(ec));

  const std::string n(name);
  const std::string v(version);
  // For name "p" and version "1.0" the store gets p/1.0 and p-1.0.zip, with .p-1.0.work and
  // .p-1.0.zip.tmp in use during the build. Keeping the temporary names in the same store lets the
  // last step be a rename.
  fs::path package_dir = store_dir / common::path_from_utf8(n) / common::path_from_utf8(v);
  fs::path archive_path = store_dir / common::path_from_utf8(n + "-" + v + ".zip");
  const fs::path work_dir = store_dir / common::path_from_utf8("." + n + "-" + v + ".work");
  const fs::path temp_archive = store_dir / common::path_from_utf8("." + n + "-" + v + ".zip.tmp");
  // Either half is enough to refuse, so a stored version is not overwritten.
  if (detail_local_vpm_artifact::path_present(package_dir) ||
      detail_local_vpm_artifact::path_present(archive_path)) {
    return Err(project_manager::io_error(IoErrorKind::AlreadyExists, "artifact already exists"));
  }
  // Leftovers of an unfinished build are reported and neither reused nor deleted.
  if (detail_local_vpm_artifact::path_present(work_dir) ||
      detail_local_vpm_artifact::path_present(temp_archive)) {
    return Err(project_manager::io_error(IoErrorKind::AlreadyExists, "incomplete artifact needs recovery"));
  }
  auto built = detail_local_vpm_artifact::assemble_local_vpm_artifact(std::move(package_dir), std::move(archive_path),
                                                                      source_dir, work_dir, temp_archive);
  // Only the temporary archive is removed. A work folder that was already created stays, and the
  // next build of this name and version is refused by the check above until it is gone.
  if (!built) (void)common::remove_file(temp_archive);
  return built;
}

}  // namespace kiv::unity_bridge
