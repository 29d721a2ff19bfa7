// The records the terms methods answer: the licence-terms picture of one
// product ("terms.getProduct", ProductTermsDetail) and the answer to a
// planned use of several products under a preset ("terms.checkUse",
// UseCheck). Every key is always written; absent optional values are null.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/codec.hpp"
#include "zov-store/terms.hpp"

namespace kiv::acquisition {

struct SpecialNote {
  std::string product_id;
  std::string source_id;  // the source of the document the note comes from
  std::optional<std::string> language;
  std::string text;

  bool operator==(const SpecialNote&) const = default;
};
KIV_JSON_CODEC(SpecialNote);

// The capture's six fields (written inline), then the baseline's outcome.
struct ProductTermsDetail {
  std::string schema_version;  // "0.1"
  std::string product_id;
  std::string state;
  std::optional<std::string> observed_at;
  std::optional<std::string> capture_problem;
  std::vector<zov_store::TermsSourceRecord> sources;
  std::optional<std::string> effective_language;
  std::vector<zov_store::TermItem> effective_items;
  std::vector<zov_store::TermWarning> warnings;
  bool has_special_note = false;
  std::vector<SpecialNote> special_notes;

  bool operator==(const ProductTermsDetail&) const = default;
};
KIV_JSON_CODEC(ProductTermsDetail);

// A blocking finding, or an advisory.
struct BlockingItem {
  std::string product_id;
  std::optional<std::string> item;
  std::optional<std::string> term_key;
  std::string reason;

  bool operator==(const BlockingItem&) const = default;
};
KIV_JSON_CODEC(BlockingItem);

struct RequiredCondition {
  std::string product_id;
  std::string item;
  std::string condition;

  bool operator==(const RequiredCondition&) const = default;
};
KIV_JSON_CODEC(RequiredCondition);

struct UseDecision {
  std::string decision;  // "conforms", "contact_licensor", "unknown", "nonconforming"
  std::vector<BlockingItem> blocking_items;
  std::vector<RequiredCondition> conditions;
  std::vector<BlockingItem> advisories;
  bool has_special_note = false;
  std::vector<SpecialNote> special_notes;

  bool operator==(const UseDecision&) const = default;
};
KIV_JSON_CODEC(UseDecision);

// One product of a use check: its key and terms state, then its decision's
// fields inline.
struct ProductUse {
  std::string product_id;
  std::string source_state;
  std::string decision;
  std::vector<BlockingItem> blocking_items;
  std::vector<RequiredCondition> conditions;
  std::vector<BlockingItem> advisories;
  bool has_special_note = false;
  std::vector<SpecialNote> special_notes;

  bool operator==(const ProductUse&) const = default;
};
KIV_JSON_CODEC(ProductUse);

struct UseCheck {
  std::string schema_version;  // "0.1"
  std::string preset_id;
  std::vector<ProductUse> products;
  std::vector<std::string> matching_product_ids;
  UseDecision combination;

  bool operator==(const UseCheck&) const = default;
};
KIV_JSON_CODEC(UseCheck);

}  // namespace kiv::acquisition
