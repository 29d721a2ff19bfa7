#include "provider-host/yox_production_adapter/read_caches.hpp"

#include <utility>

#include "common/checked_lock.hpp"
#include "common/codec_impl.hpp"
#include "common/codec_io.hpp"
#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "provider-host/yox_production_adapter/editor_process.hpp"

namespace kiv::provider_host {

using json::field;
using json::Unknown;

namespace detail_read_caches {

struct HashDocument {
  std::uint8_t version = 1;
  HashEntries entries;
};

constexpr auto kCacheFileStamp = json::record<CacheFileStamp>(
    "FileStamp", Unknown::Ignore,
    field("size", &CacheFileStamp::size),
    field("modifiedSecs", &CacheFileStamp::modified_secs),
    field("modifiedNanos", &CacheFileStamp::modified_nanos));

constexpr auto kHashEntry = json::record<HashEntry>(
    "HashEntry", Unknown::Ignore,
    field("stamp", &HashEntry::stamp),
    field("sha256", &HashEntry::sha256));

bool is_lower_hex64(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Between 1601 and 1970, in 100 ns intervals.
constexpr std::uint64_t kFiletimeUnixEpoch = 116444736000000000ull;

}  // namespace detail_read_caches

KIV_JSON_RECORD(CacheFileStamp, detail_read_caches::kCacheFileStamp)
KIV_JSON_RECORD(HashEntry, detail_read_caches::kHashEntry)

}  // namespace kiv::provider_host

namespace kiv::provider_host::detail_read_caches {
KIV_JSON_CODEC(HashDocument);
constexpr auto kHashDocument = json::record<HashDocument>(
    "HashDocument", Unknown::Ignore,
    field("version", &HashDocument::version),
    field("entries", &HashDocument::entries));
KIV_JSON_RECORD(HashDocument, kHashDocument)
}  // namespace kiv::provider_host::detail_read_caches

namespace kiv::provider_host {

std::optional<std::pair<std::uint64_t, std::uint32_t>> unix_time_from_filetime(std::uint64_t filetime) {
  if (filetime < detail_read_caches::kFiletimeUnixEpoch) return std::nullopt;
  const std::uint64_t since = filetime - detail_read_caches::kFiletimeUnixEpoch;
  return std::make_pair(since / 10000000ull, static_cast<std::uint32_t>((since % 10000000ull) * 100));
}

std::optional<CacheFileStamp> stamp_file(const std::filesystem::path& path) {
  auto st = common::link_info(path);
  if (!st) return std::nullopt;
  if (st->kind == common::FileKind::Directory || st->kind == common::FileKind::SymbolicLink) return std::nullopt;
  if (st->modified_ns < 0) return std::nullopt;
  return CacheFileStamp{st->size, static_cast<std::uint64_t>(st->modified_ns / 1'000'000'000),
                        static_cast<std::uint32_t>(st->modified_ns % 1'000'000'000)};
}

HashEntries load_material_hash_document(const std::filesystem::path& data_folder) {
  auto text = common::read_file_bounded(data_folder / kMaterialHashFileName, kMaterialHashFileLimit);
  if (!text) return {};
  auto document = json::from_text<detail_read_caches::HashDocument>(*text);
  if (!document || document->version != 1 || document->entries.size() > kMaterialHashEntryLimit) return {};
  HashEntries kept;
  for (auto& [key, entry] : document->entries) {
    if (!detail_read_caches::is_lower_hex64(key) || !detail_read_caches::is_lower_hex64(entry.sha256) ||
        entry.stamp.modified_nanos >= 1000000000u) {
      continue;
    }
    kept.emplace(key, std::move(entry));
  }
  return kept;
}

std::string write_material_hash_document(const HashEntries& entries) {
  detail_read_caches::HashDocument document;
  document.entries = entries;
  return json::to_compact(document);
}

MaterialHashSnapshot snapshot_material_hashes(MaterialHashCache& cache, const std::filesystem::path& data_folder) {
  common::CheckedLock lock(cache.mutex, "material hash cache poisoned");
  if (!cache.loaded) {
    cache.entries = load_material_hash_document(data_folder);
    cache.loaded = true;
  }
  return MaterialHashSnapshot{cache.entries, {}};
}

void save_material_hashes(MaterialHashCache& cache, const std::filesystem::path& data_folder,
                          const MaterialHashSnapshot& snapshot) {
  if (snapshot.touched.empty()) return;
  common::CheckedLock lock(cache.mutex, "material hash cache poisoned");
  if (!cache.loaded) {
    cache.entries = load_material_hash_document(data_folder);
    cache.loaded = true;
  }
  for (const std::string& key : snapshot.touched) {
    if (auto it = snapshot.entries.find(key); it != snapshot.entries.end()) cache.entries[key] = it->second;
  }
  while (cache.entries.size() > kMaterialHashEntryLimit) cache.entries.erase(cache.entries.begin());
  const std::string text = write_material_hash_document(cache.entries);
  if (text.size() > kMaterialHashFileLimit) return;
  if (!common::create_private_directories(data_folder)) return;
  common::AtomicWriteOptions options;
  options.temp_suffix = ".pending";
  options.temp_replaces_extension = true;
  // A failed write removes its pending file and keeps the previous document.
  (void)common::write_file_atomic(data_folder / kMaterialHashFileName, text, options);
}

std::optional<std::vector<orchestrator::ProductionSource>> read_local_input_cache(LocalInputCache& cache,
                                                                     std::string_view identity) {
  common::CheckedLock lock(cache.mutex, "source cache poisoned");
  if (cache.slot && cache.slot->first == identity) return cache.slot->second;
  return std::nullopt;
}

void store_local_input_cache(LocalInputCache& cache, std::string identity,
                             const std::vector<orchestrator::ProductionSource>& inputs) {
  common::CheckedLock lock(cache.mutex, "source cache poisoned");
  cache.slot.emplace(std::move(identity), inputs);
}

std::optional<orchestrator::ProductionEditor> resolve_cached_production_editor(EditorCache& cache,
                                                                              const std::filesystem::path& executable,
                                                                              const EditorVerifier& verifier) {
  auto check = [&]() -> std::optional<orchestrator::ProductionEditor> {
    auto verified = require_verified_production_editor(verifier, common::path_to_utf8(executable));
    if (!verified) return std::nullopt;
    return std::move(verified).value();
  };
  const auto before = stamp_file(executable);
  if (!before) return check();
  {
    common::CheckedLock lock(cache.mutex, "editor cache poisoned");
    if (auto it = cache.entries.find(executable); it != cache.entries.end() && it->second.stamp == *before) {
      return it->second.editor;
    }
  }
  auto editor = check();
  // An executable replaced during the check is not cached.
  if (stamp_file(executable) == before) {
    common::CheckedLock lock(cache.mutex, "editor cache poisoned");
    cache.entries[executable] = EditorCacheEntry{*before, editor};
    while (cache.entries.size() > kEditorCacheEntryLimit) cache.entries.erase(cache.entries.begin());
  }
  return editor;
}

}  // namespace kiv::provider_host
