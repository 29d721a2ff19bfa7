#include "acquisition/terms/terms_baseline.hpp"

#include <algorithm>
#include <vector>

#include "acquisition/terms/terms_errors.hpp"
#include "acquisition/terms/terms_selection.hpp"
#include "acquisition/terms/terms_text.hpp"

namespace kiv::acquisition {

namespace detail_terms_baseline {

const zov_store::TermItem* first_item(const std::vector<zov_store::TermItem>& items,
                                      std::string_view letter) {
  auto it = std::find_if(items.begin(), items.end(),
                         [&](const zov_store::TermItem& item) { return item.item == letter; });
  return it == items.end() ? nullptr : &*it;
}

bool agrees(const zov_store::TermItem* item, const zov_store::TermItem* reference) {
  return item && reference && item->value == reference->value &&
         item->condition == reference->condition;
}

}  // namespace detail_terms_baseline

ProductTermsDetail build_product_terms_detail(zov_store::ProductTermsCapture capture) {
  using detail_terms_baseline::first_item;
  ProductTermsDetail detail;
  detail.schema_version = std::move(capture.schema_version);
  detail.product_id = std::move(capture.product_id);
  detail.state = std::move(capture.state);
  detail.observed_at = std::move(capture.observed_at);
  detail.capture_problem = std::move(capture.capture_problem);
  detail.sources = std::move(capture.sources);

  const std::vector<ParsedTermsDocument> candidates = select_parsed_terms_documents(detail.sources);
  if (candidates.empty()) return detail;
  auto baseline = std::find_if(candidates.begin(), candidates.end(), [](const auto& candidate) {
    return candidate.second->language == "ja";
  });
  if (baseline == candidates.end()) baseline = candidates.begin();
  const zov_store::TermsDocument& base = *baseline->second;
  detail.effective_language = base.language;
  detail.effective_items = base.items;
  const std::vector<zov_store::TermItem>& reference = base.items;

  for (const auto& [source, document] : candidates) {
    detail.warnings.insert(detail.warnings.end(), document->warnings.begin(),
                           document->warnings.end());
    if (document->special_note && !document->special_note->empty()) {
      detail.special_notes.push_back(
          SpecialNote{detail.product_id, source->source_id, document->language, *document->special_note});
    }
    const auto conflict_x = std::find_if(
        document->warnings.begin(), document->warnings.end(), [](const zov_store::TermWarning& w) {
          return w.code == "summary_conflict" && w.item == "X";
        });
    if (conflict_x != document->warnings.end()) {
      const zov_store::TermItem* x = first_item(document->items, "X");
      if (x && x->summary_raw_text && !is_blank_special_note(*x->summary_raw_text) &&
          (!document->special_note || *document->special_note != *x->summary_raw_text)) {
        detail.special_notes.push_back(
            SpecialNote{detail.product_id, source->source_id, document->language, *x->summary_raw_text});
      }
    }
    for (zov_store::TermItem& working : detail.effective_items) {
      if (working.item == "X") continue;
      if (detail_terms_baseline::agrees(first_item(document->items, working.item),
                                        first_item(reference, working.item))) {
        continue;
      }
      const bool same_language = document->language == base.language;
      detail.warnings.push_back(zov_store::TermWarning{
          same_language ? "multiple_document_conflict" : "language_conflict", working.item});
      working.value = "unknown";
      working.condition.reset();
    }
  }
  if (base.language != "ja") {
    detail.warnings.push_back(zov_store::TermWarning{"english_reference_only", std::nullopt});
  }
  detail.has_special_note = !detail.special_notes.empty();
  return detail;
}

zov_store::ZovResult<ProductTermsDetail> select_terms_baseline_document(zov_store::ZovStore& store,
                                                                        std::string_view product_key) {
  KIV_TRY(auto capture, zov_store::read_product_terms_view(store, product_key));
  return build_product_terms_detail(std::move(capture));
}

Result<ProductTermsDetail, orchestrator::AppErrorV1> get_product_terms(zov_store::ZovStore& store,
                                                                       std::string_view product_key) {
  auto detail = select_terms_baseline_document(store, product_key);
  if (!detail) return Err(terms_error("store_failed"));
  return std::move(detail).value();
}

bool is_booth_product_key(std::string_view text) {
  constexpr std::string_view prefix = "booth:";
  if (!text.starts_with(prefix)) return false;
  const std::string_view digits = text.substr(prefix.size());
  if (digits.empty() || digits.size() > 20 || digits.front() == '0') return false;
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::filesystem::path join_terms_dir(const std::filesystem::path& folder) { return folder / "terms"; }

}  // namespace kiv::acquisition
