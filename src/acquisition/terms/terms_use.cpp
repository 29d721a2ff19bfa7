/*
 * Turns the effective terms of a set of products into one decision per product and a combined one,
 * ranked by severity. Control runs from check_terms_use through evaluate_terms_use to
 * evaluate_terms_use_with, which fetches each product's details and hands them to
 * evaluate_product. Every decision starts at "conforms" and can only be raised, so findings may
 * arrive in any order, and each finding is kept even when it does not change the decision.
 * Conditions, advisories and special notes travel beside the decision without affecting it.
 */
#include "acquisition/terms/terms_use.hpp"

#include <algorithm>

#include "acquisition/terms/terms_baseline.hpp"
#include "acquisition/terms/terms_errors.hpp"

namespace kiv::acquisition {

namespace detail_terms_use {

constexpr std::string_view kConforms = "conforms";
constexpr std::string_view kContactLicensor = "contact_licensor";
constexpr std::string_view kUnknown = "unknown";
constexpr std::string_view kNonconforming = "nonconforming";

// The result points into `detail`, so it must not outlive it; with duplicate letters the first
// entry wins, and a letter without an entry gives null.
const zov_store::TermItem* first_item(const ProductTermsDetail& detail, std::string_view letter) {
  auto it = std::find_if(detail.effective_items.begin(), detail.effective_items.end(),
                         [&](const zov_store::TermItem& item) { return item.item == letter; });
  return it == detail.effective_items.end() ? nullptr : &*it;
}

// These are the codes the VN3 item reader pushes for "X" when the special note is absent,
// ambiguous or contradicted by the summary, so its content cannot be relied on. The same codes on
// another letter do not count here.
bool is_special_note_warning(const zov_store::TermWarning& warning) {
  return warning.item == "X" &&
         (warning.code == "missing_item" || warning.code == "duplicate_item" ||
          warning.code == "unknown_heading" || warning.code == "summary_conflict");
}

// A null item and an unrecognised value both end in the "unknown" reason.
std::string_view advisory_reason(const zov_store::TermItem* item) {
  if (item && item->value == "permitted") return "modified_asset_distribution_separate";
  if (item && item->value == "contact_licensor") return "modified_asset_distribution_contact_required";
  if (item && item->value == "prohibited") return "modified_asset_distribution_prohibited";
  return "modified_asset_distribution_unknown";
}

bool contains(const std::vector<std::string>& letters, std::string_view letter) {
  return std::find(letters.begin(), letters.end(), letter) != letters.end();
}

UseDecision evaluate_product(const Preset& preset, const std::string& key,
                             const ProductTermsDetail& detail) {
  UseDecision product;
  product.decision = std::string(kConforms);
  product.special_notes = detail.special_notes;
  product.has_special_note = detail.has_special_note;
  // A document in another state is at best "unknown", with the state itself as the reason.
  // Evaluation still goes on, so a prohibited item found below can raise the result to
  // "nonconforming".
  if (detail.state != "parsed") record_blocking_item(product, key, nullptr, kUnknown, detail.state);
  // Several such warnings give a single finding.
  if (std::any_of(detail.warnings.begin(), detail.warnings.end(), is_special_note_warning)) {
    record_blocking_item(product, key, nullptr, kUnknown, "special_note_unknown");
  }
  for (const std::string& letter : preset.items) {
    const zov_store::TermItem* item = first_item(detail, letter);
    if (!item) {
      record_blocking_item(product, key, nullptr, kUnknown, "missing_item");
    } else if (item->value == "permitted") {
      // The condition is passed on even when it blocks nothing, so a conforming product can still
      // carry conditions the user must meet.
      if (item->condition) {
        product.conditions.push_back(RequiredCondition{key, item->item, *item->condition});
        if (preset.commercial &&
            (*item->condition == "private_use_only" || *item->condition == "non_profit_only")) {
          record_blocking_item(product, key, item, kNonconforming, "commercial_use_not_permitted");
        }
      }
      // An absent condition also compares unequal, so a plain "permitted" is not enough for these
      // letters. In a commercial preset, "non_profit_only" on such a letter records two findings,
      // and the decision stays "nonconforming" (3) because "unknown" (2) ranks lower.
      if (contains(preset.explicit_commercial, letter) &&
          item->condition != "commercial_and_non_profit") {
        record_blocking_item(product, key, item, kUnknown, "commercial_permission_unknown");
      }
    } else if (item->value == "prohibited") {
      record_blocking_item(product, key, item, kNonconforming, "prohibited");
    } else if (item->value == "contact_licensor") {
      record_blocking_item(product, key, item, kContactLicensor, "contact_licensor");
    } else {
      // Takes in the value "unknown", which the VN3 reader leaves on items it could not read or
      // whose summary disagrees.
      record_blocking_item(product, key, item, kUnknown, "unknown_item");
    }
  }
  // Advisories are pushed directly, not through record_blocking_item, so they never raise the
  // decision.
  for (const std::string& letter : preset.advisory_items) {
    const zov_store::TermItem* item = first_item(detail, letter);
    product.advisories.push_back(
        BlockingItem{key, letter, item ? std::optional<std::string>(item->term_key) : std::nullopt,
                     std::string(advisory_reason(item))});
  }
  return product;
}

template <class T>
void append_all(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace detail_terms_use

// "conforms" and any unlisted string rank 0, so neither can raise a decision.
int use_decision_rank(std::string_view decision) {
  if (decision == detail_terms_use::kContactLicensor) return 1;
  if (decision == detail_terms_use::kUnknown) return 2;
  if (decision == detail_terms_use::kNonconforming) return 3;
  return 0;
}

void record_blocking_item(UseDecision& state, std::string_view product_key,
                          const zov_store::TermItem* item, std::string_view severity,
                          std::string_view reason) {
  state.blocking_items.push_back(
      BlockingItem{std::string(product_key),
                   item ? std::optional<std::string>(item->item) : std::nullopt,
                   item ? std::optional<std::string>(item->term_key) : std::nullopt,
                   std::string(reason)});
  // The finding above is stored whatever its rank. For example, "unknown" (2) followed by
  // "contact_licensor" (1) leaves "unknown" with two findings.
  if (use_decision_rank(severity) > use_decision_rank(state.decision)) {
    state.decision = std::string(severity);
  }
}

zov_store::ZovResult<UseCheck> evaluate_terms_use_with(const std::vector<Preset>& presets,
                                                       std::string_view preset_id,
                                                       const std::vector<std::string>& product_keys,
                                                       const ProductTermsSource& details) {
  using detail_terms_use::append_all;
  const Preset* preset = find_terms_preset(presets, preset_id);
  if (!preset) return Err(zov_store::ZovStoreError::rejected("preset"));
  UseCheck check;
  check.schema_version = "0.1";
  check.preset_id = preset->id;
  // With no product keys this stays the answer, and every list is empty.
  check.combination.decision = std::string(detail_terms_use::kConforms);
  for (const std::string& key : product_keys) {
    // A failure here returns at once, dropping the products already evaluated; there is no partial
    // answer.
    KIV_TRY(const ProductTermsDetail detail, details(key));
    UseDecision product = detail_terms_use::evaluate_product(*preset, key, detail);
    if (product.decision == detail_terms_use::kConforms) check.matching_product_ids.push_back(key);
    UseDecision& combination = check.combination;
    if (use_decision_rank(product.decision) > use_decision_rank(combination.decision)) {
      combination.decision = product.decision;
    }
    // The lists are copied into the combination before `product` is moved from below; in the
    // reverse order the combination would lose them.
    append_all(combination.blocking_items, product.blocking_items);
    append_all(combination.conditions, product.conditions);
    append_all(combination.advisories, product.advisories);
    append_all(combination.special_notes, product.special_notes);
    check.products.push_back(ProductUse{key, detail.state, std::move(product.decision),
                                        std::move(product.blocking_items),
                                        std::move(product.conditions), std::move(product.advisories),
                                        product.has_special_note, std::move(product.special_notes)});
  }
  // Derived from the notes gathered, not from the products' own flags.
  check.combination.has_special_note = !check.combination.special_notes.empty();
  return check;
}

zov_store::ZovResult<UseCheck> evaluate_terms_use(zov_store::ZovStore& store,
                                                  std::string_view preset_id,
                                                  const std::vector<std::string>& product_keys) {
  // The lambda holds `store` by reference, which is enough because the source is only called
  // during this evaluation.
  return evaluate_terms_use_with(
      shared_terms_presets(), preset_id, product_keys,
      [&](std::string_view key) { return select_terms_baseline_document(store, key); });
}

Result<UseCheck, orchestrator::AppErrorV1> check_terms_use(
    zov_store::ZovStore& store, std::string_view preset_id,
    const std::vector<std::string>& product_keys) {
  auto check = evaluate_terms_use(store, preset_id, product_keys);
  // An unknown preset id ends up here too, so the caller cannot tell it from a failed read.
  if (!check) return Err(terms_error("store_failed"));
  return std::move(check).value();
}

}  // namespace kiv::acquisition
