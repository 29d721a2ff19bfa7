// The condition items of a VN3 terms document: section 2 of the detailed
// section lists every item as "L." with its heading and the chosen answer, and
// ends with item X, the special note. Turned into the 24 items "A" to "X" of
// the document, each checked against the summary table.
#pragma once

#include <cstddef>
#include <string_view>

#include "acquisition/terms_text.hpp"
#include "acquisition/vn3_summary.hpp"
#include "acquisition/vn3_vocabulary.hpp"
#include "zov-store/terms.hpp"

namespace kiv::acquisition {

// Appends exactly 24 items to `document.items`, may set its special note,
// and pushes the per-item warnings. [region_start, region_end) is the
// conditions region of the normalised text, `detailed_start` the start of the
// detailed section; "ja" selects the Japanese headings and markers.
void read_vn3_items(const Vocabulary& vocabulary, zov_store::TermsDocument& document,
                    const NormalizedText& view, std::size_t region_start, std::size_t region_end,
                    std::size_t detailed_start, std::string_view language,
                    const SummaryMap& summary);

}  // namespace kiv::acquisition
