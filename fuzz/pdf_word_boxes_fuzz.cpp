// The word boxes of `pdftotext -bbox-layout` output, read in pdftotext's
// reading order and in column order. Whatever the boxes, the column order
// reads every word exactly once: both texts hold the same words. The one-pass
// reading gives the same text and first pages as the separate readings.
#include <algorithm>
#include <string>
#include <vector>

#include "acquisition/pdf_layout_text.hpp"
#include "support/fuzz_check.hpp"

namespace pdf_word_boxes_fuzz {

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

}  // namespace pdf_word_boxes_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pdf_text = kiv::acquisition::pdf_text;
  const std::string_view xhtml = kiv::fuzz::bytes_of(data, size);
  const std::string reading = pdf_text::reading_order_text(xhtml);
  const std::string columns = pdf_text::column_ordered_text(xhtml);
  kiv::fuzz::check(pdf_word_boxes_fuzz::words_of(reading) == pdf_word_boxes_fuzz::words_of(columns),
                   "the column order loses or repeats a word");
  const pdf_text::WordBoxText once = pdf_text::read_word_box_text(xhtml, SIZE_MAX, 2);
  kiv::fuzz::check(once.text == reading, "the one-pass reading order differs");
  kiv::fuzz::check(pdf_text::column_ordered_text(once.first_pages) == pdf_text::column_ordered_text(xhtml, 2),
                   "the one-pass first pages differ");
  return 0;
}
