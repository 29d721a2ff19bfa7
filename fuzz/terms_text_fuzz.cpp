// The normalised view of licence-terms text. For valid UTF-8 every
// normalised position maps back into the document text, boundaries are
// where the map says, and cutting text between boundaries stays in bounds.
#include "acquisition/terms/terms_text.hpp"
#include "common/unicode.hpp"
#include "support/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kiv::fuzz::check;
  namespace acq = kiv::acquisition;
  const std::string_view text = kiv::fuzz::bytes_of(data, size);
  (void)acq::strip_all_whitespace(text);
  (void)acq::is_none_placeholder_text(text);
  const auto view = acq::normalize_valid_terms_text(text);
  if (!view) return 0;
  check(view->text().data() == text.data() && view->text().size() == text.size(),
        "the view does not keep its document text");
  check(kiv::common::is_valid_utf8(view->normalized), "the normalised view is not UTF-8");
  const std::size_t length = view->normalized.size();
  check(view->is_boundary(0) && view->is_boundary(length), "the ends of the view are not boundaries");
  std::size_t last_boundary = 0;
  std::size_t previous_begin = 0;
  for (std::size_t position = 0; position < length; ++position) {
    const std::size_t begin = view->source_begin(position);
    const std::size_t end = view->source_end(position);
    check(begin < end && end <= text.size(), "a normalised byte maps outside the text");
    check(begin >= previous_begin, "the map back to the text goes backwards");
    previous_begin = begin;
    if (view->is_boundary(position)) {
      (void)acq::document_text_between(*view, last_boundary, position);
      last_boundary = position;
    }
  }
  (void)acq::document_text_between(*view, last_boundary, length);
  (void)acq::labelled_field_text(*view, 0, "A", "B");
  return 0;
}
