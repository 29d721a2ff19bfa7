// The local package inputs: one record for every original Unity package
// stored in the library's warehouse and one for every Unity package entry
// inside every ZIP archive stored there.
//
// The listing reads the library rows and looks at each stored file's own
// metadata; it opens archives (central directory and local headers only,
// nothing inflated) only when the identity of the library's inputs changed
// since the last full inspection. That identity covers every row used, the
// stored paths and each file's size and write time; a file without a usable
// stamp (a write time before 1970) disables the cache for the whole list.
// Digests come from the library rows and the material hash cache, never
// from hashing here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lines/production_source.hpp"
#include "provider-host/yox_production_adapter/read_caches.hpp"

namespace kiv::provider_host {

class LibraryReads;

inline constexpr std::uint64_t kArchiveEntryLimit = 100000;
inline constexpr std::size_t kLocalInputLimit = 4096;

// What the listing reads and keeps.
struct LocalInputSources {
  const LibraryReads& library;
  LocalInputCache& cache;
  MaterialHashCache& hashes;
  std::filesystem::path data_folder;  // where "material-hashes.json" lives
};

// The inputs sorted by item name, name and source id (bytes). Failures
// (production errors): library_failed, source_unreadable, source_invalid,
// archive_too_large, library_too_large; a failure leaves the cache as it was.
Result<std::vector<orchestrator::ProductionSource>, orchestrator::AppErrorV1> list_local_package_inputs(
    const LocalInputSources& sources);

// By source id; a later record replaces an earlier one with the same id.
std::map<std::string, orchestrator::ProductionSource> index_sources_by_id(
    std::vector<orchestrator::ProductionSource> sources);

// The source id of the entry `entry_name` (as the archive gives it) of the
// archive whose source id is `archive_source_id`.
std::string archive_entry_source_id(std::string_view archive_source_id, std::string_view entry_name);

// For an archive entry: (item id, the archive's copy id + "/" + the entry
// name with "/" separators); nothing for a stored package.
std::optional<std::pair<std::string, std::string>> archive_entry_key(const orchestrator::ProductionSource& source);

// Whether an archive entry's name (with "/" separators) may name a package:
// not absolute, no NUL or ":", no empty, "." or ".." segment.
bool is_acceptable_entry_name(std::string_view normalised);

}  // namespace kiv::provider_host
