/*
 * Finds URLs by running one shared recognizer again and again over the text, and hands out the one
 * pacing object on which downloads lock and record their times.
 */
#include "acquisition/terms/terms_patterns.hpp"

#include <re2/re2.h>

#include "common/result.hpp"

namespace kiv::acquisition {

const re2::RE2& terms_url_recognizer() {
  // \p{Z} with tab, line feed, vertical tab, form feed, carriage return and
  // U+0085 is exactly Unicode White_Space.
  static const re2::RE2 recognizer = [] {
    re2::RE2::Options options;
    options.set_log_errors(false);
    return re2::RE2(R"(https?://[^\p{Z}\t\n\v\f\r\x{85}<>"'\x60]+)", options);
  }();
  if (!recognizer.ok()) fatal("static URL recognizer");
  return recognizer;
}

std::vector<std::string> find_terms_urls(std::string_view text) {
  std::vector<std::string> urls;
  const re2::RE2& recognizer = terms_url_recognizer();
  const re2::StringPiece whole(text.data(), text.size());
  std::size_t from = 0;
  re2::StringPiece found;
  while (from < text.size() && recognizer.Match(whole, from, text.size(), re2::RE2::UNANCHORED, &found, 1)) {
    urls.emplace_back(found.data(), found.size());
    // The match points into the text, so the pointer difference is its offset. A match is never
    // empty, so each round moves forward and the loop ends.
    from = static_cast<std::size_t>(found.data() - text.data()) + found.size();
  }
  return urls;
}

TermsDownloadPacing& terms_download_pacing() {
  static TermsDownloadPacing pacing;
  return pacing;
}

}  // namespace kiv::acquisition
