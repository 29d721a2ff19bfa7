#include "provider-host/records/dependency_records.hpp"

#include "common/codec_impl.hpp"

namespace kiv::provider_host {

namespace detail_dependency_records {

using json::field;
using json::Unknown;

constexpr auto kDependencyKind =
    json::enumeration<DependencyKind>("DependencyKind", "shader", "tool_package", "avatar_base", "other");
constexpr auto kDependencySourceSpan = json::enumeration<DependencySourceSpan>(
    "DependencySourceSpan", "body", "subproduct_name", "image", "title", "description_link");
constexpr auto kExtractionMethod = json::enumeration<ExtractionMethod>(
    "ExtractionMethod", "explicit_heading", "bullet", "one_line", "prose", "title", "link");
constexpr auto kInstallSource =
    json::enumeration<InstallSource>("InstallSource", "vpm", "booth_page", "external_page", "unknown");
constexpr auto kAdvisoryConfidence = json::enumeration<AdvisoryConfidence>("AdvisoryConfidence", "strong", "weak");
constexpr auto kDependencyProductStatus =
    json::enumeration<DependencyProductStatus>("DependencyProductStatus", "complete", "missing");

constexpr auto kResolutionEvidence = json::record<ResolutionEvidenceV05>(
    "ResolutionEvidenceV05", Unknown::Refuse, field("linkText", &ResolutionEvidenceV05::link_text),
    field("linkUrl", &ResolutionEvidenceV05::link_url), field("span", &ResolutionEvidenceV05::span),
    field("note", &ResolutionEvidenceV05::note));

constexpr auto kResolution = json::record<ResolutionV05>(
    "ResolutionV05", Unknown::Refuse, field("productId", &ResolutionV05::product_id),
    field("confirmed", &ResolutionV05::confirmed), field("evidence", &ResolutionV05::evidence));

constexpr auto kObservation = json::record<DependencyObservationV05>(
    "DependencyObservationV05", Unknown::Refuse, field("depKind", &DependencyObservationV05::dep_kind),
    field("depName", &DependencyObservationV05::dep_name),
    field("versionHint", &DependencyObservationV05::version_hint),
    field("rawQuote", &DependencyObservationV05::raw_quote),
    field("sourceSpan", &DependencyObservationV05::source_span),
    field("extractionMethod", &DependencyObservationV05::extraction_method),
    field("extractedBy", &DependencyObservationV05::extracted_by),
    field("observedAt", &DependencyObservationV05::observed_at),
    field("resolution", &DependencyObservationV05::resolution));

constexpr auto kListByProduct = json::record<DependenciesListByProductResultV05>(
    "DependenciesListByProductResultV05", Unknown::Refuse,
    field("productId", &DependenciesListByProductResultV05::product_id),
    field("productStatus", &DependenciesListByProductResultV05::product_status),
    field("observations", &DependenciesListByProductResultV05::observations));

constexpr auto kAdvisory = json::record<InstallAdvisoryV05>(
    "InstallAdvisoryV05", Unknown::Refuse, field("installSource", &InstallAdvisoryV05::install_source),
    field("confidence", &InstallAdvisoryV05::confidence));

constexpr auto kMatch = json::record<DependencyMatchV05>(
    "DependencyMatchV05", Unknown::Refuse, field("productId", &DependencyMatchV05::product_id),
    field("productTitle", &DependencyMatchV05::product_title),
    field("availabilityRaw", &DependencyMatchV05::availability_raw),
    field("availabilityStatus", &DependencyMatchV05::availability_status),
    field("depKind", &DependencyMatchV05::dep_kind), field("depName", &DependencyMatchV05::dep_name),
    field("versionHint", &DependencyMatchV05::version_hint), field("rawQuote", &DependencyMatchV05::raw_quote),
    field("sourceSpan", &DependencyMatchV05::source_span),
    field("extractionMethod", &DependencyMatchV05::extraction_method),
    field("resolvedProductId", &DependencyMatchV05::resolved_product_id),
    field("advisory", &DependencyMatchV05::advisory));

constexpr auto kLookup = json::record<DependenciesLookupResultV05>(
    "DependenciesLookupResultV05", Unknown::Refuse, field("total", &DependenciesLookupResultV05::total),
    field("matches", &DependenciesLookupResultV05::matches));

}  // namespace detail_dependency_records

KIV_JSON_ENUM(DependencyKind, detail_dependency_records::kDependencyKind)
KIV_JSON_ENUM(DependencySourceSpan, detail_dependency_records::kDependencySourceSpan)
KIV_JSON_ENUM(ExtractionMethod, detail_dependency_records::kExtractionMethod)
KIV_JSON_ENUM(InstallSource, detail_dependency_records::kInstallSource)
KIV_JSON_ENUM(AdvisoryConfidence, detail_dependency_records::kAdvisoryConfidence)
KIV_JSON_ENUM(DependencyProductStatus, detail_dependency_records::kDependencyProductStatus)
KIV_JSON_RECORD(ResolutionEvidenceV05, detail_dependency_records::kResolutionEvidence)
KIV_JSON_RECORD(ResolutionV05, detail_dependency_records::kResolution)
KIV_JSON_RECORD(DependencyObservationV05, detail_dependency_records::kObservation)
KIV_JSON_RECORD(DependenciesListByProductResultV05, detail_dependency_records::kListByProduct)
KIV_JSON_RECORD(InstallAdvisoryV05, detail_dependency_records::kAdvisory)
KIV_JSON_RECORD(DependencyMatchV05, detail_dependency_records::kMatch)
KIV_JSON_RECORD(DependenciesLookupResultV05, detail_dependency_records::kLookup)

}  // namespace kiv::provider_host
