/*
 * Three independent helpers without shared state: a filter over terms sources, a key comparison
 * and a byte replacement.
 */
#include "acquisition/terms/terms_selection.hpp"

namespace kiv::acquisition {

std::vector<ParsedTermsDocument> select_parsed_terms_documents(
    const std::vector<zov_store::TermsSourceRecord>& sources) {
  std::vector<ParsedTermsDocument> parsed;
  for (const auto& source : sources) {
    if (source.status == "parsed" && source.document && source.document->status == "parsed") {
      parsed.emplace_back(&source, &*source.document);
    }
  }
  return parsed;
}

bool test_selection_keys_equal(const DraftSelectionKey& a, const DraftSelectionKey& b) {
  return a.source == b.source && a.identity == b.identity && a.variant_name == b.variant_name &&
         a.warehouse_item_id == b.warehouse_item_id;
}

std::string copy_with_byte_replaced(std::string_view bytes, char from, char to) {
  std::string out(bytes);
  for (char& c : out) {
    // With an ASCII `from` and `to`, UTF-8 text stays valid, because bytes of multi-byte
    // characters are all 0x80 or above.
    if (c == from) c = to;
  }
  return out;
}

}  // namespace kiv::acquisition
