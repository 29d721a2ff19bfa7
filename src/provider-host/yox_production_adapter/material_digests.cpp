/*
 * Answers material digests from a snapshot of the hash cache and hashes a package only when the
 * snapshot has no entry with the source's present stamp. Lookup and verification build the same
 * key from path and member, so what one stores the other finds. Verification adds new digests to
 * the caller's snapshot and marks their keys as touched; it does not save them itself.
 */
#include "provider-host/yox_production_adapter/material_digests.hpp"

#include <utility>

#include "common/hash.hpp"
#include "common/path_text.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "provider-host/yox_production_adapter/package_cache.hpp"

namespace kiv::provider_host {

using orchestrator::AppErrorV1;

namespace detail_material_digests {

// A prefix has to be cut off before the call: "sha256:" plus 64 digits is 71 characters long and
// fails the length test.
bool is_digest_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace detail_material_digests

// The zero byte keeps the two parts apart: without it, path "a" with member "bc" and path "ab"
// with member "c" would both hash "abc".
std::string sha256_hex_of_key_parts(std::string_view path, const std::optional<std::string>& member) {
  std::string bytes(path);
  bytes.push_back('\0');
  if (member) bytes += *member;
  return common::sha256_hex(bytes);
}

std::optional<std::string> lookup_cached_material_digest(const MaterialHashSnapshot& snapshot, std::string_view path,
                                                         const std::optional<std::string>& member) {
  // For an archive member this is the stamp of the whole archive, so a change anywhere in the
  // archive makes the digests of all its members stale.
  const auto stamp = stamp_file(common::path_from_utf8(path));
  if (!stamp) return std::nullopt;
  auto it = snapshot.entries.find(sha256_hex_of_key_parts(path, member));
  if (it == snapshot.entries.end() || it->second.stamp != *stamp) return std::nullopt;
  return it->second.sha256;
}

std::vector<orchestrator::ProductionSource> fill_cached_material_digests(MaterialHashCache& cache,
                                                            const std::filesystem::path& data_folder,
                                                            std::vector<orchestrator::ProductionSource> inputs) {
  const MaterialHashSnapshot snapshot = snapshot_material_hashes(cache, data_folder);
  for (orchestrator::ProductionSource& input : inputs) {
    // An input without a usable entry keeps the digest it came with.
    if (auto digest = lookup_cached_material_digest(snapshot, input.path, input.entry)) {
      input.sha256 = std::move(*digest);
    }
  }
  return inputs;
}

Result<std::string, AppErrorV1> verify_material_source_hash(MaterialHashSnapshot& snapshot,
                                                            const std::filesystem::path& data_folder,
                                                            const orchestrator::ProductionSource& input,
                                                            const PackageFileHasher& hasher) {
  const std::filesystem::path source = common::path_from_utf8(input.path);
  // Taken before the package is extracted and hashed, so that a change during either step shows in
  // the second stamp.
  const auto before = stamp_file(source);
  const std::string key = sha256_hex_of_key_parts(input.path, input.entry);
  if (before) {
    if (auto it = snapshot.entries.find(key); it != snapshot.entries.end() && it->second.stamp == *before) {
      return it->second.sha256;
    }
  }
  auto package = cache_embedded_unity_package(data_folder, input);
  if (!package) return Err(std::move(package.error()));
  auto digest = hasher ? hasher(package->path) : common::sha256_file(package->path);
  if (!digest) return Err(orchestrator::yox_production_error_from_io_error("source_unreadable", digest.error()));
  std::string text = common::to_hex_lower(std::span<const std::uint8_t>(*digest));
  std::string_view hex = text;
  if (hex.starts_with("sha256:")) hex.remove_prefix(7);
  if (!detail_material_digests::is_digest_hex(hex)) {
    return Err(orchestrator::new_yox_production_error("source_invalid", "Material hash is not a SHA-256 digest"));
  }
  std::string result(hex);
  // Without a first stamp there is nothing to compare or store, so the digest is returned
  // uncached.
  if (!before) return result;
  const auto after = stamp_file(source);
  // A source that has vanished in the meantime counts as changed too.
  if (!after || *after != *before) {
    return Err(orchestrator::new_yox_production_error("source_drift", "Material changed during hashing; retry the read"));
  }
  snapshot.entries[key] = HashEntry{*before, result};
  snapshot.touched.insert(key);
  return result;
}

}  // namespace kiv::provider_host
