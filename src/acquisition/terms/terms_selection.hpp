// Small operations shared by the terms code and the recipe drafts: the
// documents of a product that were fully read, the equality of draft
// selection keys, and a byte-replacing copy for path separators.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zov-store/terms.hpp"

namespace kiv::acquisition {

using ParsedTermsDocument =
    std::pair<const zov_store::TermsSourceRecord*, const zov_store::TermsDocument*>;

// The sources whose status is "parsed" and whose stored document is present
// with status "parsed", each with its document, in input order. The pointers
// refer into `sources`.
std::vector<ParsedTermsDocument> select_parsed_terms_documents(
    const std::vector<zov_store::TermsSourceRecord>& sources);

// The identity of a draft selection.
struct DraftSelectionKey {
  std::string_view source;
  std::string_view identity;
  std::optional<std::string_view> variant_name;
  std::optional<std::string_view> warehouse_item_id;
};

// Byte-wise, case-sensitive; an absent and an empty optional text differ.
bool test_selection_keys_equal(const DraftSelectionKey& a, const DraftSelectionKey& b);

// A copy of `bytes` with every `from` byte replaced by `to`.
std::string copy_with_byte_replaced(std::string_view bytes, char from, char to);

}  // namespace kiv::acquisition
