// The VN3 vocabulary: what the VN3 terms reader knows of the VN3 licence
// template. Which generator and licence versions it understands, the stable
// key of every item letter, the group titles, item headings and summary labels
// the template prints in each language, and every answer wording with the
// value and condition it stands for. All texts are stored in the reader's
// normalised form (NFKC, white space removed).
//
// The vocabulary is a JSON document built into the program, read once on
// first use into one process-wide read-only value.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"

namespace kiv::acquisition {

// One answer wording: "permitted", "prohibited" or "contact_licensor", and
// the condition code it carries, if any.
struct Choice {
  std::string text;
  std::string value;
  std::optional<std::string> condition;

  bool operator==(const Choice&) const = default;
};
KIV_JSON_CODEC(Choice);

// A (generator version, VN3 licence version) pair the reader accepts; in the
// document a two-element list.
struct Vn3VersionPair {
  std::string generator_version;
  std::string vn3_version;

  bool operator==(const Vn3VersionPair&) const = default;
};
KIV_JSON_CODEC(Vn3VersionPair);

struct Vocabulary {
  std::vector<Vn3VersionPair> versions;
  std::map<std::string, std::string> keys;  // item letter -> term key
  // language -> item letter -> heading. A letter whose heading a vocabulary
  // does not know is missing; its item is then read as "unknown_heading".
  std::map<std::string, std::map<std::string, std::string>> headings;
  std::map<std::string, std::vector<std::string>> groups;  // language -> nine titles
  // language -> group title -> other printings of that title (an earlier
  // licence version's wording); optional in the document.
  std::optional<std::map<std::string, std::map<std::string, std::vector<std::string>>>>
      group_variants;
  // language -> 23 labels, index letter - 'A'. Null where a vocabulary does
  // not know the label; its group's summary then reads as unknown.
  std::map<std::string, std::vector<std::optional<std::string>>> summary_labels;
  std::vector<Choice> values;

  bool operator==(const Vocabulary&) const = default;
};
KIV_JSON_CODEC(Vocabulary);

// Reads a vocabulary document: unknown keys are skipped, a key given twice
// (at any depth) is refused, a missing required key is refused. The error is
// the reader's message with its line and column.
Result<Vocabulary, std::string> parse_vn3_vocabulary_json(std::string_view text);

// The built-in vocabulary document.
std::string_view embedded_vn3_vocabulary_text();

// The process-wide vocabulary, read from the built-in document on first use
// (thread-safe). A document that does not read ends the process with
// "versioned VN3 vocabulary".
const Vocabulary& shared_vn3_vocabulary();

// The label set of a document language: "ja" selects the Japanese texts,
// any other language the English ones.
std::string_view vn3_label_language(std::string_view language);

// Lookups. A language or item letter the vocabulary lacks, where every
// vocabulary must have it, is a programming error and ends the process.
bool is_listed_vn3_version(const Vocabulary& vocabulary, std::string_view generator_version,
                           std::string_view vn3_version);
const std::string& vn3_term_key(const Vocabulary& vocabulary, char letter);
// None when this vocabulary does not know the heading of the letter.
std::optional<std::string_view> vn3_heading(const Vocabulary& vocabulary,
                                            std::string_view language, char letter);
// The nine group titles of the language.
const std::vector<std::string>& vn3_group_titles(const Vocabulary& vocabulary,
                                                 std::string_view language);
// Every printing of the group title at `index` (0 to 8): the title, then its
// variants.
std::vector<std::string_view> vn3_group_title_printings(const Vocabulary& vocabulary,
                                                        std::string_view language,
                                                        std::size_t index);
// None when this vocabulary does not know the label of the letter.
std::optional<std::string_view> vn3_summary_label(const Vocabulary& vocabulary,
                                                  std::string_view language, char letter);

}  // namespace kiv::acquisition
