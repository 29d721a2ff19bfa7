// Use evaluation: whether a set of library products may be used for one of
// the built-in purposes (a preset). Each product's effective terms (its
// baseline document) are checked item by item; the answer gives, per
// product, a decision with the findings behind it, the products that conform
// outright and the combined decision. Reads only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/terms/terms_presets.hpp"
#include "acquisition/terms/terms_records.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::acquisition {

// Decisions from least to most severe.
int use_decision_rank(std::string_view decision);

// Appends a finding (item letter and term key from `item` when given) and
// raises the decision to `severity` when that ranks strictly higher.
void record_blocking_item(UseDecision& state, std::string_view product_key,
                          const zov_store::TermItem* item, std::string_view severity,
                          std::string_view reason);

using ProductTermsSource =
    std::function<zov_store::ZovResult<ProductTermsDetail>(std::string_view product_key)>;

// Evaluates the preset over the products' details from `details`. A preset id
// that names no preset is the store refusal "preset"; the first failure of
// `details` ends the evaluation with it.
zov_store::ZovResult<UseCheck> evaluate_terms_use_with(const std::vector<Preset>& presets,
                                                       std::string_view preset_id,
                                                       const std::vector<std::string>& product_keys,
                                                       const ProductTermsSource& details);

// The same over the library store with the built-in presets.
zov_store::ZovResult<UseCheck> evaluate_terms_use(zov_store::ZovStore& store,
                                                  std::string_view preset_id,
                                                  const std::vector<std::string>& product_keys);

// The same, with any failure answered as the terms error "store_failed".
Result<UseCheck, orchestrator::AppErrorV1> check_terms_use(
    zov_store::ZovStore& store, std::string_view preset_id,
    const std::vector<std::string>& product_keys);

}  // namespace kiv::acquisition
