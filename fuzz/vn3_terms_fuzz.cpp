// The VN3 terms reader over extracted document text. It never fails; the
// document it gives is written and read back as the same document, and its
// items carry the letters A to X at most once each.
#include <set>

#include "acquisition/terms/vn3/vn3_parser.hpp"
#include "common/codec_io.hpp"
#include "support/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kiv::fuzz::check;
  const auto document = kiv::acquisition::parse_vn3_terms(kiv::fuzz::bytes_of(data, size), "digest");
  check(document.sha256 == "digest", "the digest is not kept");
  std::set<std::string> letters;
  for (const auto& item : document.items) {
    check(item.item.size() == 1 && item.item[0] >= 'A' && item.item[0] <= 'X', "an item letter outside A to X");
    check(letters.insert(item.item).second, "an item letter given twice");
  }
  auto again = kiv::json::from_value<kiv::zov_store::TermsDocument>(kiv::json::to_value(document));
  check(again && *again == document, "a terms document does not read back");
  auto text = kiv::json::from_text<kiv::zov_store::TermsDocument>(kiv::json::to_compact(document));
  check(text && *text == document, "a terms document's text does not read back");
  return 0;
}
