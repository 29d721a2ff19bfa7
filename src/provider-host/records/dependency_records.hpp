// The answers of the two "dependencies." methods: the dependency
// observations recorded for one product, and a page of observations across
// products that match a lookup, each with its declaring product. Every key
// is always written; an absent optional value is written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/codec.hpp"
#include "zov-store/catalog_records.hpp"

namespace kiv::provider_host {

enum class DependencyKind : std::uint8_t { Shader, ToolPackage, AvatarBase, Other };
KIV_JSON_CODEC(DependencyKind);

enum class DependencySourceSpan : std::uint8_t { Body, SubproductName, Image, Title, DescriptionLink };
KIV_JSON_CODEC(DependencySourceSpan);

enum class ExtractionMethod : std::uint8_t { ExplicitHeading, Bullet, OneLine, Prose, Title, Link };
KIV_JSON_CODEC(ExtractionMethod);

enum class InstallSource : std::uint8_t { Vpm, BoothPage, ExternalPage, Unknown };
KIV_JSON_CODEC(InstallSource);

enum class AdvisoryConfidence : std::uint8_t { Strong, Weak };
KIV_JSON_CODEC(AdvisoryConfidence);

enum class DependencyProductStatus : std::uint8_t { Complete, Missing };
KIV_JSON_CODEC(DependencyProductStatus);

struct ResolutionEvidenceV05 {
  std::string link_text;
  std::string link_url;
  DependencySourceSpan span = DependencySourceSpan::Body;
  std::optional<std::string> note;

  bool operator==(const ResolutionEvidenceV05&) const = default;
};
KIV_JSON_CODEC(ResolutionEvidenceV05);

struct ResolutionV05 {
  std::string product_id;
  bool confirmed = false;
  std::vector<ResolutionEvidenceV05> evidence;

  bool operator==(const ResolutionV05&) const = default;
};
KIV_JSON_CODEC(ResolutionV05);

struct DependencyObservationV05 {
  DependencyKind dep_kind = DependencyKind::Other;
  std::string dep_name;
  std::optional<std::string> version_hint;
  std::string raw_quote;
  DependencySourceSpan source_span = DependencySourceSpan::Body;
  ExtractionMethod extraction_method = ExtractionMethod::Prose;
  std::string extracted_by;
  std::string observed_at;
  std::optional<ResolutionV05> resolution;

  bool operator==(const DependencyObservationV05&) const = default;
};
KIV_JSON_CODEC(DependencyObservationV05);

struct DependenciesListByProductResultV05 {
  std::string product_id;
  DependencyProductStatus product_status = DependencyProductStatus::Complete;
  std::vector<DependencyObservationV05> observations;

  bool operator==(const DependenciesListByProductResultV05&) const = default;
};
KIV_JSON_CODEC(DependenciesListByProductResultV05);

struct InstallAdvisoryV05 {
  InstallSource install_source = InstallSource::Unknown;
  AdvisoryConfidence confidence = AdvisoryConfidence::Weak;

  bool operator==(const InstallAdvisoryV05&) const = default;
};
KIV_JSON_CODEC(InstallAdvisoryV05);

struct DependencyMatchV05 {
  std::string product_id;
  std::optional<std::string> product_title;
  std::optional<std::string> availability_raw;
  zov_store::AvailabilityStatus availability_status = zov_store::AvailabilityStatus::Unknown;
  DependencyKind dep_kind = DependencyKind::Other;
  std::string dep_name;
  std::optional<std::string> version_hint;
  std::string raw_quote;
  DependencySourceSpan source_span = DependencySourceSpan::Body;
  ExtractionMethod extraction_method = ExtractionMethod::Prose;
  std::optional<std::string> resolved_product_id;
  std::optional<InstallAdvisoryV05> advisory;

  bool operator==(const DependencyMatchV05&) const = default;
};
KIV_JSON_CODEC(DependencyMatchV05);

struct DependenciesLookupResultV05 {
  std::int64_t total = 0;
  std::vector<DependencyMatchV05> matches;

  bool operator==(const DependenciesLookupResultV05&) const = default;
};
KIV_JSON_CODEC(DependenciesLookupResultV05);

}  // namespace kiv::provider_host
