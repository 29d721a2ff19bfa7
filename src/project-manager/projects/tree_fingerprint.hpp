// Fingerprints of the content of a Unity project under chosen scopes
// ("Assets", "Packages", "ProjectSettings"): whether a project changed since
// an earlier moment.
//
// - The tree hash ("kiv-project-tree-v1", text "sha256:" + 64 hex digits):
//   one SHA-256 over the path texts, sizes and full contents of every file,
//   read anew on every call.
// - The cached fingerprint ("kiv-project-tree-v2:" + 64 hex digits): one
//   SHA-256 over the path texts, sizes and per-file SHA-256 digests; a file's
//   digest comes from ".kiv/fingerprint-cache.json" while its size and
//   modification time are unchanged, so an unchanged project is fingerprinted
//   from metadata alone.
//
// Files are read in 64 KiB blocks into one reused buffer, never whole. A
// symbolic link anywhere under a scope fails both fingerprints. Both give
// none when the project root cannot be examined. The cached fingerprint
// lists and stamps the files, and hashes those it must read, on a small pool
// of threads; the result does not depend on how many.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/snapshot_records.hpp"
#include "project-manager/projects/io_error.hpp"

namespace kiv::project_manager {

using orchestrator::FingerprintCacheDocument;
using orchestrator::FingerprintCacheEntry;

// The stamp of one listed file: its path relative to the project root as text
// ("/" separators), its size and its last-write time as a count of 100 ns
// intervals since 1601-01-01 UTC. A link is stamped as the link itself.
struct FileStamp {
  std::string path;
  std::uint64_t size = 0;
  std::int64_t last_write_time = 0;

  bool operator==(const FileStamp&) const = default;
};

// Stamps each relative path (joined to `root`, metadata read without following
// a final link), in order. The first failure fails the whole stamping.
Result<std::vector<FileStamp>, IoError> stamp_listed_files(
    const std::filesystem::path& root, const std::vector<std::filesystem::path>& relative_paths);

// A modification time as the cache keeps it: seconds and nanoseconds since
// 1970 (a multiple of 100 ns); 0 and 0 for a time before 1970.
struct CacheTime {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  bool operator==(const CacheTime&) const = default;
};
CacheTime cache_time_of(std::int64_t last_write_time);
std::int64_t last_write_time_of(std::int64_t seconds_since_1970, std::int64_t nanoseconds);

// Appends the path relative to `root` of every file under `path` (which may
// be a file itself). A link is refused (invalid data, "project fingerprint
// refuses symbolic links"); a file not under `root` is invalid input, "file
// outside project".
Result<void, IoError> collect_project_files(const std::filesystem::path& root,
                                            const std::filesystem::path& path,
                                            std::vector<std::filesystem::path>& files);

// What one fingerprint computation read (for callers that report or check it).
struct FingerprintStats {
  std::uint64_t files_listed = 0;
  std::uint64_t files_hashed = 0;  // files whose content was read
  std::uint64_t bytes_hashed = 0;
};

// The tree hash, none when the root cannot be examined, or the first error.
Result<std::optional<std::string>, IoError> hash_project_tree_v1(
    const std::filesystem::path& root, const std::vector<std::string>& scopes,
    FingerprintStats* stats = nullptr);

// How the cached fingerprint runs.
struct FingerprintOptions {
  // Threads that list the scopes and hash files, the calling thread among
  // the listing ones: 0 for the processors the process may use; at most 8,
  // and never more hashing threads than there are files to hash.
  unsigned threads = 0;
  // Asked on the calling thread, between folders while it lists, between
  // blocks and while it waits for the other threads; once it answers true
  // the computation stops with the error "project fingerprint cancelled" and
  // the cache stays as it was.
  std::function<bool()> cancelled;
};

// The cached fingerprint, none when the root cannot be examined, or the first
// error in path order (the cache then stays as it was). Rewrites the cache
// with exactly the entries of this computation; a failed cache write is
// ignored.
Result<std::optional<std::string>, IoError> compute_project_tree_fingerprint_cached(
    const std::filesystem::path& root, const std::vector<std::string>& scopes,
    FingerprintStats* stats = nullptr, const FingerprintOptions& options = {});

// ".kiv/fingerprint-cache.json" under the root.
std::filesystem::path fingerprint_cache_path(const std::filesystem::path& root);

// Writes {version 2, files} to `cache_path` through the sibling with the
// extension ".pending" and a rename. A text above 16 MiB is not written.
Result<void, IoError> write_fingerprint_cache(
    const std::filesystem::path& cache_path,
    const std::map<std::string, FingerprintCacheEntry>& files);
// The same with the whole document (its version written as it stands).
Result<void, IoError> write_fingerprint_cache_document(const std::filesystem::path& cache_path,
                                                       const FingerprintCacheDocument& document);

}  // namespace kiv::project_manager
