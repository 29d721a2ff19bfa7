// Reading and unpacking Unity packages (".unitypackage": a gzip-compressed
// tar stream in which every asset has a GUID folder holding "pathname", the
// asset's path in the project, "asset" and "asset.meta").
//
// `UnityPackageReader` walks the entries of one package; the inspection and
// the extraction both read through it, so they agree on what a pathname
// record is (`is_pathname_record`) and on how its text becomes an asset path
// (`asset_path_of_pathname_record`).
//
// `extract_unity_package` reads a package twice: the first pass vets every
// pathname record and writes nothing, so a package that would place an asset
// under "Packages/" (the VPM channel's folder) leaves no trace; the second
// pass writes the entries and `manifest.sha256`, a digest line per file
// written. Entries are streamed to disk while they are digested; no link is
// ever created or followed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "project-manager/projects/io_error.hpp"

struct archive;

namespace kiv::unity_bridge {

using project_manager::IoError;

// The largest pathname record read; a larger one is refused.
inline constexpr std::uint64_t kMaxPathnameRecordBytes = 65536;

inline constexpr std::string_view kPackagesBoundaryMessage =
    "archive entry targets Packages/ (VPM channel boundary): ";

// Whether an entry path (with "/" separators) names a pathname record: its
// last component is "pathname" the way Windows resolves a name, ignoring
// ASCII letter case, cut at the first ':' (an alternate data stream such as
// "pathname::$DATA") and without trailing dots and spaces. The editor opens
// "Pathname" or "pathname." as "pathname", so every such entry is vetted.
bool is_pathname_record(std::string_view entry_path);

// The asset path a pathname record's text names: the text trimmed of white
// space, cut at its first line break (some exporters add a second line such
// as "00") and trimmed again, with every "\" turned into "/".
std::string asset_path_of_pathname_record(std::string_view text);

// What a pathname record holds that may not enter a project: a path under
// "Packages/" (exact case). Returns the refusal (kind invalid data) or none.
Result<void, IoError> refuse_packages_target(std::string_view asset_path);

// One entry of a package as the reader gives it.
struct UnityPackageEntry {
  std::string raw_path;   // the tar reader's path bytes, unchanged
  bool is_directory = false;
  std::int64_t declared_size = 0;  // the size the header states (0 when unknown)
};

// A forward-only reader over the entries of one package. Only gzip-compressed
// tar is accepted: a stream without gzip compression (a plain tar, a zip) is
// refused when the first header is read. Every failure is an `IoError`:
// operating-system errors keep their number, format errors have kind invalid
// data with libarchive's text.
class UnityPackageReader {
 public:
  static Result<UnityPackageReader, IoError> open(const std::filesystem::path& archive_path);

  UnityPackageReader(UnityPackageReader&&) noexcept;
  UnityPackageReader& operator=(UnityPackageReader&&) noexcept;
  ~UnityPackageReader();

  // The next entry, or none at the end of the archive.
  Result<std::optional<UnityPackageEntry>, IoError> next();
  // Hands the current entry's data to `sink` in the pieces libarchive
  // decompresses. Returns the number of bytes handed over. A `sink` that
  // returns an error ends the read with it.
  Result<std::uint64_t, IoError> read_data(
      const std::function<Result<void, IoError>(std::string_view)>& sink);
  // Reads the current entry's whole data, refusing more than `max_bytes`
  // with `too_large_message` (kind invalid data).
  Result<std::string, IoError> read_data_bounded(std::uint64_t max_bytes,
                                                 std::string_view too_large_message);

 private:
  explicit UnityPackageReader(archive* a, std::string path_text);
  IoError error_of_archive() const;

  archive* archive_ = nullptr;
  std::string path_text_;
  bool first_header_ = true;
};

// Reads the reader's current entry, a pathname record, whole and gives the
// asset path it names (`asset_path_of_pathname_record`). A record larger
// than `kMaxPathnameRecordBytes` or not UTF-8 is refused (kind invalid
// data); the path itself is not checked.
Result<std::string, IoError> read_pathname_record_asset(UnityPackageReader& reader, const UnityPackageEntry& entry);

// Limits of one extraction, against packages that unpack to far more than
// they hold (a gzip bomb). Exceeding one ends the extraction with an error
// of kind invalid data; what was written so far stays.
struct ExtractionLimits {
  std::uint64_t max_entries = 1'000'000;
  std::uint64_t max_total_bytes = 64ull << 30;  // 64 GiB of entry data
};

// Unpacks `archive_path` into `folder` (created with its missing parents)
// and writes `folder/manifest.sha256`. Returns the asset paths of the
// accepted pathname records (those under "Assets/" with no empty and no ".."
// component), in archive order.
Result<std::vector<std::string>, IoError> extract_unity_package(
    const std::filesystem::path& archive_path, const std::filesystem::path& folder,
    const ExtractionLimits& limits = {});

// A folder an extraction wrote, with a flag of its owner's own.
struct ExtractedFolder {
  std::filesystem::path folder;
  std::uint8_t owner_flag = 0;
};

// Deletes every listed folder with its contents (links inside are removed
// themselves, never followed) and empties the list. A folder that is gone
// or cannot be deleted is passed over silently.
void remove_extracted_folders(std::vector<ExtractedFolder>& folders);

}  // namespace kiv::unity_bridge
