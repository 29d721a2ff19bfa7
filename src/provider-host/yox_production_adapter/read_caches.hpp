// The production adapter's read caches: package digests (persisted in
// "material-hashes.json" of the adapter's data folder), the last list of
// local package inputs, and the verified-editor checks by executable path.
//
// Each cache notices a changed file from its size and last write time alone
// (`CacheFileStamp`, read without following a link), so a hit costs one
// metadata read instead of a full read of a package of several gigabytes.
// Each has its own mutex, held only while entries are copied, compared,
// merged or saved, never while a file is hashed or an editor is checked. A
// production step works on a private `MaterialHashSnapshot` and merges what
// it touched when it saves; nothing here fails towards the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"
#include "orchestrator/yox_production/lines/production_source.hpp"
#include "orchestrator/yox_production/lines/selection_records.hpp"

namespace kiv::provider_host {

class EditorVerifier;

inline constexpr std::string_view kMaterialHashFileName = "material-hashes.json";
inline constexpr std::size_t kMaterialHashEntryLimit = 8192;
inline constexpr std::uint64_t kMaterialHashFileLimit = 4194304;
inline constexpr std::size_t kEditorCacheEntryLimit = 128;

// A file's size and last write time, as the caches see its content.
struct CacheFileStamp {
  std::uint64_t size = 0;
  std::uint64_t modified_secs = 0;   // since 1970-01-01T00:00:00Z
  std::uint32_t modified_nanos = 0;  // 0 to 999999999

  bool operator==(const CacheFileStamp&) const = default;
};
KIV_JSON_CODEC(CacheFileStamp);

// A Windows write time (100 ns intervals since 1601) as seconds and
// nanoseconds since 1970; nothing for a time before 1970.
std::optional<std::pair<std::uint64_t, std::uint32_t>> unix_time_from_filetime(std::uint64_t filetime);

// The stamp of `path` itself (a link is not followed and has none); none for
// a folder, an unreadable path or a write time before 1970.
std::optional<CacheFileStamp> stamp_file(const std::filesystem::path& path);

struct HashEntry {
  CacheFileStamp stamp;
  std::string sha256;

  bool operator==(const HashEntry&) const = default;
};
KIV_JSON_CODEC(HashEntry);

using HashEntries = std::map<std::string, HashEntry>;

struct MaterialHashCache {
  std::mutex mutex;
  bool loaded = false;
  HashEntries entries;
};

struct MaterialHashSnapshot {
  HashEntries entries;
  std::set<std::string> touched;
};

// The valid entries of the data folder's "material-hashes.json"; empty when
// the file is missing, too long, unreadable, of another version or too big.
HashEntries load_material_hash_document(const std::filesystem::path& data_folder);
// The compact document text of `entries`.
std::string write_material_hash_document(const HashEntries& entries);

MaterialHashSnapshot snapshot_material_hashes(MaterialHashCache& cache, const std::filesystem::path& data_folder);
// Merges the touched entries into the cache (evicting the smallest keys past
// 8192) and rewrites the file; a snapshot that touched nothing changes nothing.
void save_material_hashes(MaterialHashCache& cache, const std::filesystem::path& data_folder,
                          const MaterialHashSnapshot& snapshot);

struct LocalInputCache {
  std::mutex mutex;
  std::optional<std::pair<std::string, std::vector<orchestrator::ProductionSource>>> slot;
};

std::optional<std::vector<orchestrator::ProductionSource>> read_local_input_cache(LocalInputCache& cache,
                                                                     std::string_view identity);
void store_local_input_cache(LocalInputCache& cache, std::string identity, const std::vector<orchestrator::ProductionSource>& inputs);

struct EditorCacheEntry {
  CacheFileStamp stamp;
  std::optional<orchestrator::ProductionEditor> editor;  // none: the check failed
};

struct EditorCache {
  std::mutex mutex;
  std::map<std::filesystem::path, EditorCacheEntry> entries;
};

// The verified production editor at `executable`, from the cache while the
// executable's stamp is unchanged; none when the check fails.
std::optional<orchestrator::ProductionEditor> resolve_cached_production_editor(EditorCache& cache,
                                                                              const std::filesystem::path& executable,
                                                                              const EditorVerifier& verifier);

}  // namespace kiv::provider_host
