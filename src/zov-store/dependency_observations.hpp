// Dependencies named in product descriptions, and the products a description
// links to.
//
// Dependency observations are an append-only log: recording the same
// observation twice gives two rows. Description links are one row per
// product, replaced whole by each upsert. The store checks none of the
// values; it encodes and strictly decodes the two JSON columns.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::zov_store {

// Why a dependency was resolved to a product. Stored as {"linkText",
// "linkUrl","span","note"} with an absent note written as null; read back
// strictly (every key but "note" required, no other key, none twice).
struct DependencyResolutionEvidence {
  std::string link_text;
  std::string link_url;
  std::string span;
  std::optional<std::string> note;

  bool operator==(const DependencyResolutionEvidence&) const = default;
};
KIV_JSON_CODEC(DependencyResolutionEvidence);

struct NewDependencyObservation {
  std::string product_id;
  std::string dep_kind;
  std::string dep_name;
  std::string raw_quote;
  std::string source_span;
  std::optional<std::string> version_hint;
  std::optional<std::string> resolved_ref_product_id;
  std::vector<DependencyResolutionEvidence> resolution_evidence;  // empty: stored as NULL
  std::string extraction_method;
  std::string extracted_by;
  std::string observed_at;
  std::string processor_version;
  std::optional<std::string> content_hash;
  std::optional<std::string> run_id;
};

struct DependencyObservation {
  std::int64_t observation_id = 0;
  std::string product_id;
  std::string dep_kind;
  std::string dep_name;
  std::string raw_quote;
  std::string source_span;
  std::optional<std::string> version_hint;
  std::optional<std::string> resolved_ref_product_id;
  std::optional<std::vector<DependencyResolutionEvidence>> resolution_evidence;  // NULL: none
  bool confirmed_by_human = false;
  std::string extraction_method;
  std::string extracted_by;
  std::string observed_at;
  std::string processor_version;
  std::optional<std::string> content_hash;
  std::optional<std::string> run_id;

  bool operator==(const DependencyObservation&) const = default;
};

// Inserts one observation and returns it as stored (its id and the
// database's default for confirmed_by_human), in one transaction.
ZovResult<DependencyObservation> record_dependency_observation(
    ZovStore& store, const NewDependencyObservation& observation);

// Every observation in id order; one undecodable row fails the read.
ZovResult<std::vector<DependencyObservation>> list_dependency_observations(ZovStore& store);

// One observation on the caller's held connection; none when no row has the id.
ZovResult<std::optional<DependencyObservation>> read_dependency_observation(
    ZovStore::Locked& locked, std::int64_t observation_id);

// One product's latest recording: the observations whose observed_at is
// the greatest of the product's (every ingest of a page appends a new
// recording), in id order, and the status of the product's row, none when
// the products table has no row for it. One undecodable row fails the read.
struct ProductDependencyObservations {
  std::optional<std::string> product_status;
  std::vector<DependencyObservation> observations;

  bool operator==(const ProductDependencyObservations&) const = default;
};
ZovResult<ProductDependencyObservations> read_product_dependency_observations(ZovStore& store,
                                                                              std::string_view product_id);

// A lookup across the products' latest recordings: observations whose
// dep_name contains `name` when only ASCII letters are compared without
// regard to case, of `dep_kind` when one is given.
struct DependencyLookupQuery {
  std::string name;
  std::optional<std::string> dep_kind;
  std::uint64_t limit = 50;
  std::uint64_t offset = 0;
};

// A match with the columns of its product's row (none without a row).
struct DependencyLookupRow {
  DependencyObservation observation;
  std::optional<std::string> product_title;
  std::optional<std::string> product_availability;

  bool operator==(const DependencyLookupRow&) const = default;
};

struct DependencyLookupPage {
  std::uint64_t total = 0;  // every match, before paging
  std::vector<DependencyLookupRow> rows;  // ordered by product id, then observation id

  bool operator==(const DependencyLookupPage&) const = default;
};

// One scan of the observations' narrow columns finds the matches and each
// product's latest recording; only the page's rows are read whole.
ZovResult<DependencyLookupPage> lookup_dependency_observations(ZovStore& store, const DependencyLookupQuery& query);

// Replaces the product's link row whole: targets in the given order,
// repetitions kept.
ZovResult<void> upsert_product_description_links(ZovStore& store, std::string_view product_id,
                                                 const std::vector<std::string>& target_ids,
                                                 std::string_view content_hash,
                                                 std::string_view observed_at);

// Each product with its linked product ids, in stored order.
ZovResult<std::map<std::string, std::vector<std::string>>> map_product_description_links(
    ZovStore& store);

}  // namespace kiv::zov_store
