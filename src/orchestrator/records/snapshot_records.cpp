#include "orchestrator/records/snapshot_records.hpp"

#include "common/codec_impl.hpp"

namespace kiv::orchestrator {

using json::field;
using json::Unknown;

namespace {

constexpr auto kSnapshotManifestEntry = json::record<SnapshotManifestEntry>(
    "SnapshotManifestEntry", Unknown::Ignore,
    field("path", &SnapshotManifestEntry::path),
    field("size", &SnapshotManifestEntry::size));

constexpr auto kSnapshotManifest = json::record<SnapshotManifestV1>(
    "SnapshotManifestV1", Unknown::Ignore,
    field("schemaVersion", &SnapshotManifestV1::schema_version),
    field("snapshotId", &SnapshotManifestV1::snapshot_id),
    field("projectIdentity", &SnapshotManifestV1::project_identity),
    field("scopes", &SnapshotManifestV1::scopes),
    field("entries", &SnapshotManifestV1::entries),
    field("verified", &SnapshotManifestV1::verified));

constexpr auto kFingerprintCacheEntry = json::record<FingerprintCacheEntry>(
    "FingerprintCacheEntry", Unknown::Ignore,
    field("size", &FingerprintCacheEntry::size),
    field("modifiedSecs", &FingerprintCacheEntry::modified_secs),
    field("modifiedNanos", &FingerprintCacheEntry::modified_nanos),
    field("sha256", &FingerprintCacheEntry::sha256));

constexpr auto kFingerprintCache = json::record<FingerprintCacheDocument>(
    "FingerprintCacheDocument", Unknown::Ignore,
    field("version", &FingerprintCacheDocument::version),
    field("files", &FingerprintCacheDocument::files));

}  // namespace

KIV_JSON_RECORD(SnapshotManifestEntry, kSnapshotManifestEntry)
KIV_JSON_RECORD(SnapshotManifestV1, kSnapshotManifest)
KIV_JSON_RECORD(FingerprintCacheEntry, kFingerprintCacheEntry)
KIV_JSON_RECORD(FingerprintCacheDocument, kFingerprintCache)

Result<SnapshotManifestV1, std::string> parse_snapshot_manifest(std::string_view bytes) {
  return json::from_text<SnapshotManifestV1>(bytes);
}

Result<FingerprintCacheDocument, std::string> parse_fingerprint_cache(std::string_view bytes) {
  return json::from_text<FingerprintCacheDocument>(bytes);
}

}  // namespace kiv::orchestrator
