/*
 * Reads gzip-compressed tar packages through libarchive and unpacks them into a folder, with a
 * manifest of file digests. Extraction reads the archive twice: the first pass vets the pathname
 * records and collects asset paths without writing, the second writes entries under a size budget
 * and builds the manifest text, which is stored last. Both passes use UnityPackageReader, a
 * forward-only reader where next() selects an entry and the read calls then consume that entry's
 * data. Errors stop the pass at once, and files already written stay until the caller removes the
 * folder.
 */
#include "unity-bridge/material_exec/unity_package.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "common/archive_path.hpp"
#include "common/file_io.hpp"
#include "common/folder_removal.hpp"
#include "common/fs_safe.hpp"
#include "common/hash.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "common/winpath.hpp"
#include "platform/unique_fd.hpp"

namespace kiv::unity_bridge {

namespace fs = std::filesystem;
using project_manager::IoErrorKind;

namespace detail_unity_package {

// The read buffer between the file and the gzip decoder.
constexpr std::size_t kArchiveReadBlock = 32 * 1024;

std::string slashes_forward(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

IoError invalid_data(std::string message) {
  return project_manager::io_error(IoErrorKind::InvalidData, std::move(message));
}

// Whether every "/"-separated part of `path` is non-empty and not "..".
bool parts_are_plain(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    const std::string_view part =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // An empty part comes from a doubled, leading or trailing slash: "Assets/" splits into
    // "Assets" and "" and fails, while "Assets/a.png" passes. An empty path fails too.
    if (part.empty() || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// Entries the writing pass leaves out: anything that could land outside the
// extraction folder read as a Windows path (a drive or UNC prefix, a root, a
// parent part, any ".."), and names holding control characters, which
// would break the manifest's one-line-per-file form.
bool entry_path_is_unsafe(std::string_view text) {
  if (text.empty() || text.front() == '/') return true;
  // This is a plain text search, so a harmless name such as "a..b" is left out as well.
  if (text.find("..") != std::string_view::npos) return true;
  for (const char c : text) {
    // The cast matters where char is signed: the UTF-8 byte 0xE4 would read as -28 there and count
    // as a control character, dropping names outside ASCII.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  for (const auto& component : winpath::components(text)) {
    switch (component.kind) {
      case winpath::ComponentKind::Prefix:
      case winpath::ComponentKind::RootDir:
      case winpath::ComponentKind::ParentDir: return true;
      case winpath::ComponentKind::CurDir:
      case winpath::ComponentKind::Normal: break;
    }
  }
  return false;
}

IoError io_error_of_fs(const common::FsError& error) {
  return project_manager::from_fs_error(error);
}

// Reads a pathname record whole and turns it into its asset path, refusing
// a record that is too large, not UTF-8 or aimed at "Packages/".
Result<std::string, IoError> vetted_pathname_record(UnityPackageReader& reader,
                                                    const UnityPackageEntry& entry) {
  KIV_TRY(std::string asset, read_pathname_record_asset(reader, entry));
  KIV_TRY_VOID(refuse_packages_target(asset));
  return asset;
}

// Both passes take entry names from here, so they agree on the separator: "a\b" and "a/b" mean the
// same entry. A name that is not UTF-8 fails the whole extraction instead of being skipped.
Result<std::string, IoError> entry_path_text(const UnityPackageEntry& entry) {
  if (!common::is_valid_utf8(entry.raw_path)) {
    return Err(invalid_data("archive entry path is not valid UTF-8"));
  }
  return slashes_forward(entry.raw_path);
}

// Opens `target` for writing, replacing a file or a link standing there
// (the link itself, never what it points to).
Result<common::File, IoError> open_extraction_target(const fs::path& target) {
  constexpr common::FileOpenOptions kReplace{.access = common::FileAccess::Write,
                                             .creation = common::FileCreation::CreateOrTruncate};
  auto fd = common::File::open(target, kReplace);
  // A link at the target shows up as this error. The retry happens once and with the same options,
  // so a link put back in between ends in an error.
  if (!fd && fd.error() == std::errc::too_many_symbolic_link_levels) {
    if (auto removed = common::remove_file(target); !removed) return Err(project_manager::os_io_error(removed.error()));
    fd = common::File::open(target, kReplace);
  }
  if (!fd) return Err(project_manager::os_io_error(fd.error()));
  return std::move(fd).value();
}

Result<void, IoError> write_bytes(common::File& fd, std::string_view bytes) {
  auto written = fd.write_all(bytes);
  if (!written) return Err(project_manager::os_io_error(written.error()));
  return ok;
}

// The target of an entry below the extraction folder, with its parent
// folders made. An existing link on the way is refused instead of followed.
Result<fs::path, IoError> prepare_target(const fs::path& folder, std::string_view text,
                                         bool is_directory) {
  // A file's own name may stand for a link, which the open replaces; only
  // the folders on its way are confined.
  std::string_view dir_text = text;
  std::string_view name;
  // For "ab12/asset" the folder part is "ab12" and the name "asset"; for a bare "pathname" the
  // folder part is empty. A directory entry keeps its whole text as folder part and an empty name,
  // so the folder itself is made and returned.
  if (!is_directory) {
    const std::size_t slash = text.rfind('/');
    dir_text = slash == std::string_view::npos ? std::string_view() : text.substr(0, slash);
    name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  }
  fs::path dir = folder;
  // Text made up of dots and slashes alone, such as "./", means the extraction folder itself and
  // needs no confining. ".." would match as well, so callers must have passed the text through
  // entry_path_is_unsafe first.
  if (dir_text.find_first_not_of("./") != std::string_view::npos) {
    auto confined = common::confine(folder, dir_text);
    if (!confined) return Err(io_error_of_fs(confined.error()));
    dir = std::move(confined).value();
  }
  auto made = common::create_private_directories(dir);
  if (!made) return Err(io_error_of_fs(made.error()));
  return name.empty() ? dir : dir / common::path_from_utf8(name);
}

// Running totals for one writing pass. The limits are inclusive: with max_entries 2 the third
// entry fails.
class ExtractionBudget {
 public:
  explicit ExtractionBudget(const ExtractionLimits& limits) : limits_(limits) {}

  Result<void, IoError> count_entry() {
    if (++entries_ > limits_.max_entries) {
      return Err(invalid_data("unity package has more entries than the extraction allows"));
    }
    return ok;
  }
  Result<void, IoError> count_bytes(std::size_t n) {
    bytes_ += n;
    // Callers count a piece before writing it, so the piece that goes over the limit never reaches
    // the disk. The count follows the unpacked bytes, not the sizes the archive declares.
    if (bytes_ > limits_.max_total_bytes) {
      return Err(invalid_data("unity package unpacks to more bytes than the extraction allows"));
    }
    return ok;
  }

 private:
  ExtractionLimits limits_;
  std::uint64_t entries_ = 0;
  std::uint64_t bytes_ = 0;
};

// Pass 1: every pathname record is read and vetted; nothing is written.
Result<std::vector<std::string>, IoError> vet_pathname_records(const fs::path& archive_path) {
  KIV_TRY(auto reader, UnityPackageReader::open(archive_path));
  std::vector<std::string> assets;
  while (true) {
    KIV_TRY(auto entry, reader.next());
    if (!entry) break;
    KIV_TRY(const std::string text, entry_path_text(*entry));
    if (!is_pathname_record(text)) continue;
    KIV_TRY(std::string asset, vetted_pathname_record(reader, *entry));
    // Other records, such as "Assets/a//b.png" or a path outside "Assets/", are no error here;
    // they are just missing from the returned list. The list keeps archive order and any repeats.
    if (asset.starts_with("Assets/") && parts_are_plain(asset)) assets.push_back(std::move(asset));
  }
  return assets;
}

// Pass 2: writes the entries and returns the manifest text.
Result<std::string, IoError> write_entries(const fs::path& archive_path, const fs::path& folder,
                                           const ExtractionLimits& limits) {
  KIV_TRY(auto reader, UnityPackageReader::open(archive_path));
  ExtractionBudget budget(limits);
  std::string manifest;
  // One hasher serves all files in turn, so finish() has to leave it ready for the next entry.
  common::Sha256Hasher hasher;
  while (true) {
    KIV_TRY(auto entry, reader.next());
    if (!entry) break;
    // Counted before the path check, so entries that are then left out use up the budget too.
    KIV_TRY_VOID(budget.count_entry());
    KIV_TRY(const std::string text, entry_path_text(*entry));
    if (entry_path_is_unsafe(text)) continue;
    KIV_TRY(const fs::path target, prepare_target(folder, text, entry->is_directory));
    // Its folder now exists, and the manifest lists files alone.
    if (entry->is_directory) continue;

    KIV_TRY(auto out, open_extraction_target(target));
    if (is_pathname_record(text)) {
      // Vetted again: the file may have changed since the first pass.
      KIV_TRY(auto data, reader.read_data_bounded(kMaxPathnameRecordBytes,
                                                  "pathname record too large"));
      if (!common::is_valid_utf8(data)) {
        return Err(invalid_data("stream did not contain valid UTF-8"));
      }
      // The record is held in memory until it has passed, so none of its bytes are written when it
      // is refused. Other entries are streamed piece by piece.
      KIV_TRY_VOID(refuse_packages_target(asset_path_of_pathname_record(data)));
      KIV_TRY_VOID(budget.count_bytes(data.size()));
      hasher.update(data);
      KIV_TRY_VOID(write_bytes(out, data));
    } else {
      KIV_TRY_VOID(reader.read_data([&](std::string_view piece) -> Result<void, IoError> {
        KIV_TRY_VOID(budget.count_bytes(piece.size()));
        hasher.update(piece);
        return write_bytes(out, piece);
      }));
    }
    // A write error may surface only at close, so the manifest line is added after the close
    // succeeded.
    if (auto closed = out.close(); !closed) return Err(project_manager::os_io_error(closed.error()));
    manifest += common::digest_text(hasher.finish());
    manifest += "  ";
    manifest += text;
    manifest += '\n';
  }
  // A package without a written file still gives a manifest, holding a single line break.
  if (manifest.empty()) manifest = "\n";
  return manifest;
}

}  // namespace detail_unity_package


// Matches any name that Windows would open as "pathname": text after a colon names a stream,
// trailing dots and spaces are dropped, and case is ignored. "ab/PathName.:s" becomes "PathName.",
// then "PathName", and matches, so such spellings are vetted too.
bool is_pathname_record(std::string_view entry_path) {
  const std::size_t slash = entry_path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? entry_path : entry_path.substr(slash + 1);
  if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
    name = name.substr(0, colon);
  }
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  return common::equals_ignore_ascii_case(name, "pathname");
}

// Takes the first line that is not blank: "Assets\A\b.png", a line break and "00" give
// "Assets/A/b.png". Text of white space alone gives an empty path.
std::string asset_path_of_pathname_record(std::string_view text) {
  std::string_view trimmed = common::trim_white_space(text);
  if (const std::size_t line_end = trimmed.find_first_of("\r\n"); line_end != std::string_view::npos) {
    trimmed = common::trim_white_space_end(trimmed.substr(0, line_end));
  }
  return detail_unity_package::slashes_forward(trimmed);
}

// Expects a path with forward slashes, as asset_path_of_pathname_record returns it, because only
// that form of the prefix is matched.
Result<void, IoError> refuse_packages_target(std::string_view asset_path) {
  if (asset_path.starts_with("Packages/")) {
    return Err(detail_unity_package::invalid_data(std::string(kPackagesBoundaryMessage) + std::string(asset_path)));
  }
  return ok;
}

Result<std::string, IoError> read_pathname_record_asset(UnityPackageReader& reader, const UnityPackageEntry& entry) {
  namespace d = detail_unity_package;
  // Refuses on the header's size before any data is read. The bounded read below still has to hold
  // the limit, since an entry without a declared size arrives here as 0.
  if (entry.declared_size > static_cast<std::int64_t>(kMaxPathnameRecordBytes)) {
    return Err(d::invalid_data("pathname record too large"));
  }
  KIV_TRY(std::string data, reader.read_data_bounded(kMaxPathnameRecordBytes, "pathname record too large"));
  if (!common::is_valid_utf8(data)) return Err(d::invalid_data("stream did not contain valid UTF-8"));
  return asset_path_of_pathname_record(data);
}

// ---------------------------------------------------------------- reader

UnityPackageReader::UnityPackageReader(archive* a, std::string path_text)
    : archive_(a), path_text_(std::move(path_text)) {}

// Leaves the source without a handle, so that its destructor does not free the archive a second
// time.
UnityPackageReader::UnityPackageReader(UnityPackageReader&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)),
      path_text_(std::move(other.path_text_)),
      first_header_(other.first_header_) {}

UnityPackageReader& UnityPackageReader::operator=(UnityPackageReader&& other) noexcept {
  // Without this test, assigning a reader to itself would free the handle it goes on to use.
  if (this != &other) {
    if (archive_) archive_read_free(archive_);
    archive_ = std::exchange(other.archive_, nullptr);
    path_text_ = std::move(other.path_text_);
    first_header_ = other.first_header_;
  }
  return *this;
}

UnityPackageReader::~UnityPackageReader() {
  if (archive_) archive_read_free(archive_);
}

// Reads the handle's last error, so it must run before another libarchive call replaces it and
// before the handle is freed.
IoError UnityPackageReader::error_of_archive() const {
  const int number = archive_errno(archive_);
  // libarchive reports format faults with EILSEQ (its "file format" code),
  // misuse with EINVAL and anything else of its own with -1.
  if (number > 0 && number != EILSEQ && number != EINVAL) {
    return project_manager::os_io_error(number);
  }
  const char* text = archive_error_string(archive_);
  return detail_unity_package::invalid_data(text ? text : "unreadable unity package");
}

Result<UnityPackageReader, IoError> UnityPackageReader::open(const fs::path& archive_path) {
  archive* a = archive_read_new();
  if (!a) return Err(project_manager::os_io_error(ENOMEM));
  // The reader owns the handle from here on, so each return below frees it.
  UnityPackageReader reader(a, common::path_to_utf8(archive_path));
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  if (common::archive_read_open_path(a, archive_path, detail_unity_package::kArchiveReadBlock) != ARCHIVE_OK) {
    return Err(reader.error_of_archive());
  }
  return reader;
}

Result<std::optional<UnityPackageEntry>, IoError> UnityPackageReader::next() {
  archive_entry* entry = nullptr;
  const int r = archive_read_next_header(archive_, &entry);
  // Also runs at the end of an archive, so an empty plain tar is refused too. After a fatal result
  // the check is skipped and the archive's own error is reported below.
  if (first_header_ && r != ARCHIVE_FATAL) {
    first_header_ = false;
    // A plain tar passes the "none" filter; only gzip-compressed tar is a
    // Unity package.
    if (archive_filter_code(archive_, 0) != ARCHIVE_FILTER_GZIP) {
      return Err(detail_unity_package::invalid_data("not a gzip-compressed unity package"));
    }
  }
  if (r == ARCHIVE_EOF) return std::optional<UnityPackageEntry>{};
  // ARCHIVE_WARN comes with pax UTF-8 names that the C locale cannot
  // convert; the raw name is still there and is checked by the callers.
  if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return Err(error_of_archive());
  const char* path = archive_entry_pathname(entry);
  if (!path) return Err(detail_unity_package::invalid_data("archive entry without a path"));
  UnityPackageEntry out;
  // libarchive owns the entry and reuses it for the next header, so the path is copied out.
  out.raw_path = path;
  out.is_directory = archive_entry_filetype(entry) == AE_IFDIR;
  out.declared_size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
  return std::optional<UnityPackageEntry>(std::move(out));
}

Result<std::uint64_t, IoError> UnityPackageReader::read_data(
    const std::function<Result<void, IoError>(std::string_view)>& sink) {
  static constexpr char kZeros[4096] = {};
  std::uint64_t total = 0;
  while (true) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(archive_, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return total;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return Err(error_of_archive());
    // A sparse entry leaves holes between its blocks: they read as zeros.
    while (offset >= 0 && static_cast<std::uint64_t>(offset) > total) {
      // With 100 bytes passed on and a block at offset 5000, the sink gets 4096 zeros and then
      // 804. These go through the sink like real data, so they count toward digests and budgets.
      const auto gap = std::min<std::uint64_t>(sizeof kZeros, static_cast<std::uint64_t>(offset) - total);
      KIV_TRY_VOID(sink(std::string_view(kZeros, gap)));
      total += gap;
    }
    // Tested after the gap is filled, so an empty block at a later offset still yields its zeros.
    if (size == 0) continue;
    KIV_TRY_VOID(sink(std::string_view(static_cast<const char*>(block), size)));
    total += size;
  }
}

Result<std::string, IoError> UnityPackageReader::read_data_bounded(std::uint64_t max_bytes,
                                                                   std::string_view too_large_message) {
  std::string data;
  KIV_TRY_VOID(read_data([&](std::string_view piece) -> Result<void, IoError> {
    // Checked before appending, so the buffer never grows past `max_bytes`; exactly `max_bytes` is
    // still accepted.
    if (data.size() + piece.size() > max_bytes) return Err(detail_unity_package::invalid_data(std::string(too_large_message)));
    data.append(piece);
    return ok;
  }));
  return data;
}

// ---------------------------------------------------------------- extraction

Result<std::vector<std::string>, IoError> extract_unity_package(const fs::path& archive_path,
                                                                const fs::path& folder,
                                                                const ExtractionLimits& limits) {
  // Vetting the whole archive before the folder is made means that a package refused in this pass
  // leaves nothing on disk.
  KIV_TRY(auto assets, detail_unity_package::vet_pathname_records(archive_path));
  auto made = common::create_private_directories(folder);
  if (!made) return Err(detail_unity_package::io_error_of_fs(made.error()));
  KIV_TRY(const std::string manifest, detail_unity_package::write_entries(archive_path, folder, limits));
  // Written after all entries succeeded, so a failed extraction does not get a manifest from here.
  auto written = common::write_file_atomic(folder / "manifest.sha256", manifest);
  if (!written) return Err(detail_unity_package::io_error_of_fs(written.error()));
  return assets;
}

void remove_extracted_folders(std::vector<ExtractedFolder>& folders) {
  // The caller's list is emptied first, so a second call has nothing to do. Removal is best
  // effort: one failure neither stops the rest nor gets reported.
  std::vector<ExtractedFolder> taken = std::exchange(folders, {});
  // Links go as links, never their targets; a mount point inside is left.
  for (const auto& entry : taken) (void)common::remove_directory_tree_robust(entry.folder);
}

}  // namespace kiv::unity_bridge
