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
