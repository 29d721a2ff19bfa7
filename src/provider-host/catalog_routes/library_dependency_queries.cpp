/*
 * Decodes dependency rows of the library store into the typed results of the two queries. Both
 * methods read through zov_store and pass each row to observation_record, which parses the stored
 * texts. They answer with a full result or with one refusal: a single row that cannot be decoded
 * fails the whole answer, so no partial list is returned. Both dereference the store pointer, so
 * is_available must hold before either is called.
 */
#include "provider-host/catalog_routes/library_dependency_queries.hpp"

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "zov-store/catalog.hpp"
#include "zov-store/dependency_observations.hpp"

namespace kiv::provider_host {

namespace detail_library_dependency_queries {

// Given both for a failed read and for a row that cannot be decoded; the caller cannot tell the
// two apart.
DependencyQueryRefusal store_failed() {
  return DependencyQueryRefusal{"kiv.catalog.store_failed", "errors.catalog.storeFailed", "internal"};
}

// A stored enumeration text as its value; none when it names no value.
template <class T>
std::optional<T> stored_enumeration(const std::string& text) {
  // Wrapping the text as a JSON string lets the JSON codec do the parsing, so stored spellings
  // have to equal the codec's spellings.
  auto read = json::from_value<T>(json::Value(text));
  if (!read) return std::nullopt;
  return *read;
}

// The observation's stored texts as the record's enumerations, and its
// resolution; none when a stored text names no value.
std::optional<DependencyObservationV05> observation_record(const zov_store::DependencyObservation& stored) {
  DependencyObservationV05 out;
  auto kind = stored_enumeration<DependencyKind>(stored.dep_kind);
  auto span = stored_enumeration<DependencySourceSpan>(stored.source_span);
  auto method = stored_enumeration<ExtractionMethod>(stored.extraction_method);
  if (!kind || !span || !method) return std::nullopt;
  out.dep_kind = *kind;
  out.dep_name = stored.dep_name;
  out.version_hint = stored.version_hint;
  out.raw_quote = stored.raw_quote;
  out.source_span = *span;
  out.extraction_method = *method;
  out.extracted_by = stored.extracted_by;
  out.observed_at = stored.observed_at;
  // The confirmed flag and the evidence count only together with a resolved product id; without
  // one they are not passed on.
  if (stored.resolved_ref_product_id) {
    ResolutionV05 resolution;
    resolution.product_id = *stored.resolved_ref_product_id;
    resolution.confirmed = stored.confirmed_by_human;
    for (const auto& evidence : stored.resolution_evidence.value_or(std::vector<zov_store::DependencyResolutionEvidence>{})) {
      auto evidence_span = stored_enumeration<DependencySourceSpan>(evidence.span);
      // One unknown evidence span rejects the whole observation, not just that piece of evidence.
      if (!evidence_span) return std::nullopt;
      resolution.evidence.push_back(
          ResolutionEvidenceV05{evidence.link_text, evidence.link_url, *evidence_span, evidence.note});
    }
    out.resolution = std::move(resolution);
  }
  return out;
}

}  // namespace detail_library_dependency_queries

Result<std::optional<DependenciesListByProductResultV05>, DependencyQueryRefusal> LibraryDependencyQueries::list_by_product(
    std::string_view product_id) const {
  namespace d = detail_library_dependency_queries;
  auto read = zov_store::read_product_dependency_observations(*store_, product_id);
  if (!read) return Err(d::store_failed());
  // With neither a status nor observations the answer is a success holding an empty optional,
  // which is distinct from a refusal. A product with a status but no observations goes on and gets
  // a result with an empty list.
  if (!read->product_status && read->observations.empty()) {
    return std::optional<DependenciesListByProductResultV05>();
  }
  DependenciesListByProductResultV05 result;
  result.product_id = std::string(product_id);
  // Any status other than "complete" becomes Missing. That includes an absent one on a product
  // that has observations, since an empty optional never equals a text.
  result.product_status = read->product_status == "complete" ? DependencyProductStatus::Complete
                                                              : DependencyProductStatus::Missing;
  result.observations.reserve(read->observations.size());
  for (const auto& stored : read->observations) {
    auto record = d::observation_record(stored);
    if (!record) return Err(d::store_failed());
    result.observations.push_back(std::move(*record));
  }
  return std::optional<DependenciesListByProductResultV05>(std::move(result));
}

Result<DependenciesLookupResultV05, DependencyQueryRefusal> LibraryDependencyQueries::lookup(
    const DependenciesLookupParams& params) const {
  namespace d = detail_library_dependency_queries;
  zov_store::DependencyLookupQuery query;
  query.name = params.name;
  if (params.dep_kind) query.dep_kind = json::to_value(*params.dep_kind).get<std::string>();
  // A negative value would wrap to a huge one in these casts, so limit and offset must be zero or
  // more by now.
  query.limit = static_cast<std::uint64_t>(params.limit);
  query.offset = static_cast<std::uint64_t>(params.offset);
  auto page = zov_store::lookup_dependency_observations(*store_, query);
  if (!page) return Err(d::store_failed());
  DependenciesLookupResultV05 result;
  // Taken from the store's page, not counted from the rows below.
  result.total = static_cast<std::int64_t>(page->total);
  result.matches.reserve(page->rows.size());
  for (const auto& row : page->rows) {
    auto record = d::observation_record(row.observation);
    if (!record) return Err(d::store_failed());
    DependencyMatchV05 match;
    match.product_id = row.observation.product_id;
    match.product_title = row.product_title;
    match.availability_raw = row.product_availability;
    match.availability_status = zov_store::classify_availability(
        row.product_availability ? std::optional<std::string_view>(*row.product_availability) : std::nullopt);
    match.dep_kind = record->dep_kind;
    // The texts are moved out of the record, so nothing below may read them from it again; the
    // resolution is a separate member and still intact.
    match.dep_name = std::move(record->dep_name);
    match.version_hint = std::move(record->version_hint);
    match.raw_quote = std::move(record->raw_quote);
    match.source_span = record->source_span;
    match.extraction_method = record->extraction_method;
    // A match keeps the resolved product's id and folds the confirmed flag into the advisory; the
    // evidence is not passed on.
    if (record->resolution) {
      match.resolved_product_id = record->resolution->product_id;
      match.advisory = InstallAdvisoryV05{
          InstallSource::BoothPage,
          record->resolution->confirmed ? AdvisoryConfidence::Strong : AdvisoryConfidence::Weak};
    }
    result.matches.push_back(std::move(match));
  }
  return result;
}

}  // namespace kiv::provider_host
