#include "orchestrator/records/production_evidence.hpp"

#include <algorithm>
#include <cerrno>

#include "common/codec_impl.hpp"
#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "common/winpath.hpp"

namespace kiv::orchestrator {

using json::field;
using json::Unknown;

namespace {

constexpr auto kProductionEvidenceKind = json::enumeration<ProductionEvidenceKind>(
    "ProductionEvidenceKind", "missing_asset", "missing_package", "version_mismatch", "guard_denied");

constexpr auto kEvidenceSubject = json::record<EvidenceSubject>(
    "EvidenceSubject", Unknown::Ignore,
    field("ref", &EvidenceSubject::ref),
    field("label", &EvidenceSubject::label).omit_when_absent());

constexpr auto kEvidenceSourceRef = json::record<EvidenceSourceRef>(
    "EvidenceSourceRef", Unknown::Ignore,
    field("localResolutionId", &EvidenceSourceRef::local_resolution_id).omit_when_absent(),
    field("taskCorrelation", &EvidenceSourceRef::task_correlation).omit_when_absent());

constexpr auto kEvidenceResolution = json::record<EvidenceResolution>(
    "EvidenceResolution", Unknown::Ignore,
    field("resolvedAt", &EvidenceResolution::resolved_at),
    field("resolutionRef", &EvidenceResolution::resolution_ref));

constexpr auto kProductionEvidence = json::record<ProductionEvidenceV01>(
    "ProductionEvidenceV01", Unknown::Ignore,
    field("schemaVersion", &ProductionEvidenceV01::schema_version),
    field("evidenceId", &ProductionEvidenceV01::evidence_id),
    field("kind", &ProductionEvidenceV01::kind),
    field("subject", &ProductionEvidenceV01::subject),
    field("observedAt", &ProductionEvidenceV01::observed_at),
    field("detail", &ProductionEvidenceV01::detail),
    field("sourceRef", &ProductionEvidenceV01::source_ref).defaulted(),
    field("resolution", &ProductionEvidenceV01::resolution));

constexpr std::string_view kJsonSuffix = ".json";

EvidenceStoreError io_error(std::error_code code) {
  return EvidenceStoreError{EvidenceStoreError::Kind::Io, common::error_text(code), code};
}

EvidenceStoreError evidence_fs_failure(common::FsError failure) {
  std::error_code code;
  if (failure.os_error != 0) code = failure.system_error();
  return EvidenceStoreError{EvidenceStoreError::Kind::Io, std::move(failure.message), code};
}

// "<what> <path>: <system text>" with the error's portable condition as code.
EvidenceStoreError evidence_errno_failure(std::string_view what, const std::filesystem::path& path,
                                          const std::error_code& error) {
  std::error_code code(common::portable_errno(error), std::generic_category());
  std::string message(what);
  message += ' ';
  message += common::path_to_utf8(path);
  message += ": ";
  message += common::error_text(error);
  return EvidenceStoreError{EvidenceStoreError::Kind::Io, std::move(message), code};
}

}  // namespace

KIV_JSON_ENUM(ProductionEvidenceKind, kProductionEvidenceKind)
KIV_JSON_RECORD(EvidenceSubject, kEvidenceSubject)
KIV_JSON_RECORD(EvidenceSourceRef, kEvidenceSourceRef)
KIV_JSON_RECORD(EvidenceResolution, kEvidenceResolution)
KIV_JSON_RECORD(ProductionEvidenceV01, kProductionEvidence)

std::string_view to_string(ProductionEvidenceKind value) {
  return json::wire_name(value, kProductionEvidenceKind);
}

Result<ProductionEvidenceV01, std::string> read_production_evidence(std::string_view bytes) {
  return json::from_text<ProductionEvidenceV01>(bytes);
}

bool is_valid_production_evidence_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  // Evidence is a file named after its id: a device name would open the
  // device on Windows.
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  }) && !winpath::is_reserved_device_name(id);
}

Result<std::filesystem::path, EvidenceStoreError> store_production_evidence(const std::filesystem::path& folder,
                                                                          const ProductionEvidenceV01& record) {
  if (record.schema_version != "0.1") {
    return Err(EvidenceStoreError{EvidenceStoreError::Kind::InvalidInput,
                                  "unsupported production evidence version", {}});
  }
  if (!is_valid_production_evidence_id(record.evidence_id)) {
    return Err(EvidenceStoreError{EvidenceStoreError::Kind::InvalidInput,
                                  "invalid production evidence id", {}});
  }
  if (auto made = common::create_private_directories(folder); !made) {
    return Err(evidence_fs_failure(std::move(made).error()));
  }

  std::string text = json::to_pretty(record);
  text += '\n';
  const std::filesystem::path temp = folder / common::path_from_utf8("." + record.evidence_id + ".tmp");
  const std::filesystem::path target = folder / common::path_from_utf8(record.evidence_id + std::string(kJsonSuffix));

  // The exclusive creation refuses an existing name, a link included, so a
  // leftover of an earlier write keeps this id refused rather than being
  // taken over. A file this call created and could not fill is removed.
  if (auto written = common::write_new_file(temp, text); !written) {
    const bool created = written.error().failed_step != "cannot create";
    return Err(evidence_errno_failure(created ? "cannot write" : "cannot create", temp, written.error().error));
  }
  if (auto published = common::publish_no_replace(temp, target); !published) {
    (void)common::remove_file(temp);  // the publishing failure is the one reported
    return Err(evidence_errno_failure("cannot link record file", target, published.error()));
  }
  return target;
}

Result<std::vector<std::string>, EvidenceStoreError> list_production_evidence_files(
    const std::filesystem::path& folder) {
  std::vector<std::string> ids;
  auto entries = common::list_directory(folder);
  if (!entries) {
    if (entries.error() == std::errc::no_such_file_or_directory) return ids;
    return Err(io_error(entries.error()));
  }
  for (common::DirectoryEntry& entry : *entries) {
    std::string name = std::move(entry.name);
    if (name.size() < kJsonSuffix.size() || !name.ends_with(kJsonSuffix)) continue;
    name.resize(name.size() - kJsonSuffix.size());
    if (name.starts_with('.')) continue;
    ids.push_back(std::move(name));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

Result<std::optional<ProductionEvidenceV01>, EvidenceStoreError> read_production_evidence_by_id(
    const std::filesystem::path& folder, std::string_view id) {
  if (!is_valid_production_evidence_id(id)) {
    return Err(EvidenceStoreError{EvidenceStoreError::Kind::InvalidInput,
                                  "invalid production evidence id", {}});
  }
  std::string file_name(id);
  file_name += kJsonSuffix;
  auto content = common::read_file_bounded(folder / file_name, kMaxProductionEvidenceFileBytes);
  if (!content) {
    // A file removed since the listing is no record, not a failure.
    if (content.error().kind == common::FsErrorKind::NotFound) return std::optional<ProductionEvidenceV01>{};
    return Err(evidence_fs_failure(std::move(content).error()));
  }
  auto record = read_production_evidence(*content);
  if (!record) {
    return Err(EvidenceStoreError{EvidenceStoreError::Kind::InvalidData, std::move(record).error(), {}});
  }
  return std::optional<ProductionEvidenceV01>{std::move(record).value()};
}

Result<std::vector<std::string>, EvidenceStoreError> load_production_evidence(
    const std::filesystem::path& folder, std::string_view local_resolution_id) {
  KIV_TRY(auto ids, list_production_evidence_files(folder));
  std::vector<std::string> kept;
  for (auto& id : ids) {
    KIV_TRY(auto record, read_production_evidence_by_id(folder, id));
    if (!record) continue;  // removed since the listing
    const auto& named = record->source_ref.local_resolution_id;
    if (named && *named == local_resolution_id) kept.push_back(std::move(id));
  }
  return kept;
}

}  // namespace kiv::orchestrator
