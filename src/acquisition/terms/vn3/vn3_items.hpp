// The condition items of a VN3 terms document: section 2 of the detailed
// section lists every item as "L." with its heading and the chosen answer, and
// ends with item X, the special note. Turned into the 24 items "A" to "X" of
// the document, each checked against the summary table.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "acquisition/terms/terms_text.hpp"
#include "acquisition/terms/vn3/vn3_summary.hpp"
#include "acquisition/terms/vn3/vn3_vocabulary.hpp"
#include "zov-store/terms.hpp"

namespace kiv::acquisition {

// Appends exactly 24 items to `document.items`, may set its special note,
// and pushes the per-item warnings. [region_start, region_end) is the
// conditions region of the normalised text; the summary's special note is
// read from the first of `summary_texts` that has one; "ja" selects the
// Japanese headings and markers.
//
// An item whose summary group could not be read keeps the answer of its own
// section, marked unverified by "summary_unknown_wording"; a summary answer
// that differs from it turns it "unknown" with "summary_conflict".
void read_vn3_items(const Vocabulary& vocabulary, zov_store::TermsDocument& document,
                    const NormalizedText& view, std::size_t region_start, std::size_t region_end,
                    std::span<const Vn3SummaryText> summary_texts, std::string_view language,
                    const SummaryMap& summary);

}  // namespace kiv::acquisition
