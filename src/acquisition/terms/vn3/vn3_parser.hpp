// The VN3 terms reader: turns the extracted text of a licence-terms document
// made with the VN3 terms generator into one TermsDocument. Recognised or
// not, with the fields it could read, one answer per item letter A to X and
// warnings that say what did not match. It never fails: every problem becomes
// a status and a warning.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "acquisition/terms/vn3/vn3_vocabulary.hpp"
#include "zov-store/terms.hpp"

namespace kiv::acquisition {

// Texts longer than this are not read ("unsupported", "text_limit").
inline constexpr std::size_t kMaxVn3TextBytes = 2'097'152;

// The revision of the whole reading of a terms document (its text layer
// and this reader), kept with every stored document beside its parser
// version, which stays "vn3-parser/1": a change that reads some sheet
// differently takes the next revision, so that a refresh reads again what
// an earlier reader stored. Revision 2 reads a summary page's halves group
// by group and its special note as one cell; revision 3 reads the rest of
// the half after the special note's title as the note, so that a numbered
// note's "1." opens no group.
inline constexpr std::string_view kVn3ReaderRevision = "3";

// Reads `text` (UTF-8; invalid sequences are read as U+FFFD) against the
// built-in vocabulary; `digest` is stored unchanged as the document's sha256.
//
// `summary_text`, when not empty, is the text of the sheet's first pages read
// column by column (pdf_text's `summary_text`): the summary table is read from
// it first, and from `text` for the groups it does not give, since a
// two-column table comes out of the plain text interleaved.
zov_store::TermsDocument parse_vn3_terms(std::string_view text, std::string_view digest,
                                         std::string_view summary_text = {});
// The same against a given vocabulary.
zov_store::TermsDocument parse_vn3_terms(const Vocabulary& vocabulary, std::string_view text,
                                         std::string_view digest,
                                         std::string_view summary_text = {});

// Appends one warning.
void push_term_warning(zov_store::TermsDocument& document, std::string_view code,
                       std::optional<std::string_view> item = std::nullopt);

}  // namespace kiv::acquisition
