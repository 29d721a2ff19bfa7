// The layout text of `pdftotext -fixed`, read row by row and in column
// order. Whatever the text, the column order reads every word exactly once
// (both texts hold the same words), and both count the same pages.
#include <algorithm>
#include <string>
#include <vector>

#include "acquisition/terms/pdf_text/pdf_layout_text.hpp"
#include "support/fuzz_check.hpp"

namespace pdf_layout_text_fuzz {

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at == text.size() || text[at] == ' ' || text[at] == '\n' || text[at] == '\f') {
      if (at > start) words.push_back(text.substr(start, at - start));
      start = at + 1;
    }
  }
  std::sort(words.begin(), words.end());
  return words;
}

}  // namespace pdf_layout_text_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pdf_text = kiv::acquisition::pdf_text;
  const std::string_view layout = kiv::fuzz::bytes_of(data, size);
  const pdf_text::LayoutText read = pdf_text::read_layout_text(layout);
  const std::string columns = pdf_text::column_ordered_layout_text(layout);
  kiv::fuzz::check(
      pdf_layout_text_fuzz::words_of(read.text) == pdf_layout_text_fuzz::words_of(columns),
      "the column order loses or repeats a word");
  kiv::fuzz::check(
      static_cast<std::size_t>(std::count(columns.begin(), columns.end(), '\f')) == read.page_count,
      "the column order counts other pages");
  return 0;
}
