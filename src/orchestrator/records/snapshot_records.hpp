// Two documents a Unity project keeps in its ".kiv" folder:
// - the snapshot manifest ("manifest.json" in one snapshot's folder): which
//   snapshot of which project, the scopes it covers, every file copied into
//   it with its size, and whether it was verified;
// - the fingerprint cache ("fingerprint-cache.json"): per project file the
//   size, modification time and SHA-256 digest last computed, so unchanged
//   files need not be hashed again.
//
// The readers check presence and kinds only; the version, ids, paths,
// digests and times are judged by the services that use the documents.
// Every member is required and none may be null; members of other names
// are skipped.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"

namespace kiv::orchestrator {

struct SnapshotManifestEntry {
  std::string path;
  std::uint64_t size = 0;

  bool operator==(const SnapshotManifestEntry&) const = default;
};
KIV_JSON_CODEC(SnapshotManifestEntry);

struct SnapshotManifestV1 {
  std::uint8_t schema_version = 2;
  std::string snapshot_id;
  std::string project_identity;
  std::vector<std::string> scopes;
  std::vector<SnapshotManifestEntry> entries;
  bool verified = false;

  bool operator==(const SnapshotManifestV1&) const = default;
};
KIV_JSON_CODEC(SnapshotManifestV1);

struct FingerprintCacheEntry {
  std::uint64_t size = 0;
  std::uint64_t modified_secs = 0;   // whole seconds since the Unix epoch
  std::uint32_t modified_nanos = 0;  // not limited to one second when read
  std::string sha256;

  bool operator==(const FingerprintCacheEntry&) const = default;
};
KIV_JSON_CODEC(FingerprintCacheEntry);

struct FingerprintCacheDocument {
  std::uint8_t version = 2;
  // Keyed by the file's path, ordered by its bytes; a path given twice in
  // the text keeps its later entry.
  std::map<std::string, FingerprintCacheEntry> files;

  bool operator==(const FingerprintCacheDocument&) const = default;
};
KIV_JSON_CODEC(FingerprintCacheDocument);

// Read the whole content of "manifest.json" / "fingerprint-cache.json": one
// JSON object, whitespace around it allowed. A refusal's message ends with
// the line and column at which reading stopped.
Result<SnapshotManifestV1, std::string> parse_snapshot_manifest(std::string_view bytes);
Result<FingerprintCacheDocument, std::string> parse_fingerprint_cache(std::string_view bytes);

}  // namespace kiv::orchestrator
