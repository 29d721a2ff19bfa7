// The adapter's private cache of Unity packages carried inside ZIP archives.
//
// Whatever hashes, inspects or imports a local package input needs a plain
// Unity package file. A plain input is used as it is; for an embedded one the
// member is extracted into "package-cache" of the adapter's data folder,
// under a name made of the input's sourceId and the archive's digest, and the
// copy is published by a rename only once it was written and flushed
// completely. Every extraction is bounded to the 8 GiB intake limit, and the
// copy stops one byte past it whatever the member declares.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lines/production_source.hpp"

namespace kiv::provider_host {

inline constexpr std::uint64_t kEmbeddedPackageLimit = 8589934592ull;  // 8 GiB
inline constexpr std::string_view kPackageCacheFolder = "package-cache";

struct CachedPackage {
  std::filesystem::path path;
};

// "<sha256 of sourceId>-<first 24 digits of the sha256 of the archive digest text>.unitypackage"
std::string cached_package_name(std::string_view source_id, std::string_view archive_digest_hex);

// The package file to use for `input`; extracts an embedded package again on
// every call (a cached copy is never trusted). `limit` is the intake limit.
Result<CachedPackage, orchestrator::AppErrorV1> cache_embedded_unity_package(
    const std::filesystem::path& data_folder, const orchestrator::ProductionSource& input,
    std::uint64_t limit = kEmbeddedPackageLimit);

}  // namespace kiv::provider_host
