// Production evidence: findings about the material of a production, each
// written once and never changed (for example an asset for which the local
// resolution found no clean copy), kept as one file "<evidenceId>.json" per
// record in the evidence folder.
//
// Here are the record with its reader, the write-once store, the evidence
// folder's listing and read by id, and `load_production_evidence`, which
// tells plan execution which stored findings belong to its plan's local
// resolution.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/codec.hpp"

namespace kiv::orchestrator {

enum class ProductionEvidenceKind : std::uint8_t { MissingAsset, MissingPackage, VersionMismatch, GuardDenied };
KIV_JSON_CODEC(ProductionEvidenceKind);
std::string_view to_string(ProductionEvidenceKind value);

// What a finding is about. "label" is left out when absent.
struct EvidenceSubject {
  std::string ref;
  std::optional<std::string> label;

  bool operator==(const EvidenceSubject&) const = default;
};
KIV_JSON_CODEC(EvidenceSubject);

// Where a finding came from. Both members are left out when absent, so a
// reference without either is written as {}.
struct EvidenceSourceRef {
  std::optional<std::string> local_resolution_id;
  std::optional<std::string> task_correlation;

  bool operator==(const EvidenceSourceRef&) const = default;
};
KIV_JSON_CODEC(EvidenceSourceRef);

struct EvidenceResolution {
  std::string resolved_at;
  std::string resolution_ref;

  bool operator==(const EvidenceResolution&) const = default;
};
KIV_JSON_CODEC(EvidenceResolution);

// "sourceRef" is always written; a missing one reads as a reference with
// both members absent, a null one is refused. "resolution" is written as
// null while the finding is unresolved.
struct ProductionEvidenceV01 {
  std::string schema_version;
  std::string evidence_id;
  ProductionEvidenceKind kind = ProductionEvidenceKind::MissingAsset;
  EvidenceSubject subject;
  std::string observed_at;
  std::string detail;
  EvidenceSourceRef source_ref;
  std::optional<EvidenceResolution> resolution;

  bool operator==(const ProductionEvidenceV01&) const = default;
};
KIV_JSON_CODEC(ProductionEvidenceV01);

// Reads the whole content of one evidence file: one JSON object, whitespace
// around it allowed. The version and the id are returned unchecked. A
// refusal's message ends with the line and column at which reading stopped.
Result<ProductionEvidenceV01, std::string> read_production_evidence(std::string_view bytes);

// A failure of the evidence folder's operations, by the kind callers tell
// apart; `message` is the failure's text.
struct EvidenceStoreError {
  enum class Kind : std::uint8_t {
    InvalidInput,  // an id that breaks the id rules
    InvalidData,   // content the reader refused (its message)
    Io,            // the file system's own failure
  };
  Kind kind = Kind::Io;
  std::string message;
  std::error_code code;  // set for Io failures that come from the system

  bool operator==(const EvidenceStoreError&) const = default;
};

// Whether `id` is 1 to 128 characters, each an ASCII letter, digit, "_" or "-".
bool is_valid_production_evidence_id(std::string_view id);

// Writes `record` as "<evidenceId>.json" in `folder` (created with its
// parents when missing) and returns that file's path. A record file is never
// replaced: the pretty text and one line feed go to ".<evidenceId>.tmp",
// created exclusively (a link is not followed), flushed and closed, then
// hard-linked to the record's name, which fails on an existing name, and
// the temporary name is removed. A version other than "0.1" is
// "unsupported production evidence version" and an id that breaks the id
// rules "invalid production evidence id", both before anything is touched.
// An existing record, or a temporary file left by a write that was cut
// short, is an Io failure whose code is `std::errc::file_exists`; the
// leftover temporary file keeps refusing that id until it is removed.
Result<std::filesystem::path, EvidenceStoreError> store_production_evidence(
    const std::filesystem::path& folder, const ProductionEvidenceV01& record);

// The ids of the folder's entries named "<id>.json", leaving out those that
// begin with "."; sorted by their bytes. A folder that does not exist gives
// an empty list. Entries are not checked to be files, nor ids against the
// id rules (a file named ".json" gives the empty id).
Result<std::vector<std::string>, EvidenceStoreError> list_production_evidence_files(
    const std::filesystem::path& folder);

// Reads "<id>.json" of the folder: none when the file does not exist; an
// id that breaks the id rules is "invalid production evidence id"; content
// the reader refuses is an InvalidData failure with the reader's message.
// Only regular files are read (a link is not followed) and only up to
// `kMaxProductionEvidenceFileBytes`.
Result<std::optional<ProductionEvidenceV01>, EvidenceStoreError> read_production_evidence_by_id(
    const std::filesystem::path& folder, std::string_view id);

inline constexpr std::uint64_t kMaxProductionEvidenceFileBytes = 16u * 1024u * 1024u;

// The ids, in listing order, of the stored records whose "sourceRef" names
// `local_resolution_id` exactly (a record without a local resolution id
// never matches, not even the empty text). Records are read anew on every
// call; a file removed after the listing is skipped; the first failure of
// the listing or of any read is returned and no partial list.
Result<std::vector<std::string>, EvidenceStoreError> load_production_evidence(
    const std::filesystem::path& folder, std::string_view local_resolution_id);

}  // namespace kiv::orchestrator
