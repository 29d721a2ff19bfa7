// The SHA-256 digests of material packages, through the material hash cache.
//
// A source is keyed by its file path and, for a package inside a ZIP
// archive, the member name; its cached digest holds while the source file's
// stamp is unchanged. The digest is always that of the Unity package that
// will be imported (the extracted copy for an embedded one), and a source
// that changes while it is hashed is reported instead of cached.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fs_safe.hpp"
#include "common/hash.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lines/production_source.hpp"
#include "provider-host/yox_production_adapter/read_caches.hpp"

namespace kiv::provider_host {

// SHA-256 of the path text, one zero byte and the member name (if any).
std::string sha256_hex_of_key_parts(std::string_view path, const std::optional<std::string>& member);

// The cached digest while the source's stamp is unchanged; never hashes.
std::optional<std::string> lookup_cached_material_digest(const MaterialHashSnapshot& snapshot, std::string_view path,
                                                         const std::optional<std::string>& member);

// The inputs with "sha256" set wherever the cache has an unchanged digest.
std::vector<orchestrator::ProductionSource> fill_cached_material_digests(MaterialHashCache& cache,
                                                            const std::filesystem::path& data_folder,
                                                            std::vector<orchestrator::ProductionSource> inputs);

// Hashes a package file (the system's streaming SHA-256; tests replace it).
using PackageFileHasher =
    std::function<Result<common::Sha256Digest, common::FsError>(const std::filesystem::path& package)>;

// The package digest of `input`, from the snapshot or hashed (and then added
// to the snapshot when the source has a stable stamp).
Result<std::string, orchestrator::AppErrorV1> verify_material_source_hash(MaterialHashSnapshot& snapshot,
                                                                         const std::filesystem::path& data_folder,
                                                                         const orchestrator::ProductionSource& input,
                                                                         const PackageFileHasher& hasher = {});

}  // namespace kiv::provider_host
