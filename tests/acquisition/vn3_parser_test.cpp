/*
 * Tests how the text of a VN3 licence sheet becomes a terms document. Most tests build a sheet
 * with build_vn3_sheet, change one detail in the sheet or in its text, parse it and compare
 * status, warnings and items. The closing line settles version, language and status; the detailed
 * section then gives each item its answer, and the summary table is used to check that answer. A
 * third argument to parse_vn3_terms can supply the summary pages read column by column, which are
 * tried before the plain text. Warnings are compared as whole lists, so their order is part of
 * what is tested.
 */
#include "acquisition/terms/vn3/vn3_parser.hpp"

#include <gtest/gtest.h>

#include "support/vn3_sheets.hpp"

namespace kiv::acquisition::vn3_parser_test {

using test_support::build_vn3_sheet;
using test_support::Vn3Sheet;
using zov_store::TermItem;
using zov_store::TermsDocument;
using zov_store::TermWarning;

// The parser puts the digest it is given into the document and does not hash the text, so one
// fixed value serves every sheet.
const std::string kDigest(64, 'a');

// Without column-ordered text the summary is read from the plain text alone.
TermsDocument parse(const std::string& text) { return parse_vn3_terms(text, kDigest); }

// A null item makes a warning about the whole document instead of one lettered item. The list
// order is kept, because the comparisons depend on it.
std::vector<TermWarning> warnings(std::initializer_list<std::pair<const char*, const char*>> list) {
  std::vector<TermWarning> out;
  for (const auto& [code, item] : list) {
    out.push_back(TermWarning{code, item ? std::optional<std::string>(item) : std::nullopt});
  }
  return out;
}

// Relies on the items standing in letter order: A is index 0 and X is index 23. A document that
// was not parsed has no items, and at() then throws.
const TermItem& item(const TermsDocument& d, char letter) {
  return d.items.at(static_cast<std::size_t>(letter - 'A'));
}

TEST(Vn3Parser, EnglishAndJapaneseSheetsParseCompletely) {
  for (const std::string language : {"en", "ja"}) {
    SCOPED_TRACE(language);
    Vn3Sheet sheet;
    sheet.language = language;
    const TermsDocument d = parse(build_vn3_sheet(sheet));
    EXPECT_EQ(d.status, "parsed");
    EXPECT_EQ(d.sha256, kDigest);
    EXPECT_EQ(d.parser_version, "vn3-parser/1");
    // A complete sheet must give no warning at all, which also means that every summary answer
    // agreed with its detailed one.
    EXPECT_EQ(d.warnings, std::vector<TermWarning>{});
    ASSERT_EQ(d.items.size(), 24u);
    for (std::size_t i = 0; i < 24; ++i) {
      EXPECT_EQ(d.items[i].item, std::string(1, static_cast<char>('A' + i)));
    }
    EXPECT_EQ(d.generator_version, "1.11");
    EXPECT_EQ(d.vn3_version, "1.10");
    EXPECT_EQ(d.language, language);
    EXPECT_EQ(d.content_title, "Sample Avatar \"Mofu\"");
    // The line break and the indent of the second line are kept, so a licensor block is not folded
    // into one line.
    EXPECT_EQ(d.licensor, "Atelier Mofu\n  contact@example.com");
    EXPECT_EQ(d.credit_notation, "Not required");
    EXPECT_EQ(d.hashtags, (std::vector<std::string>{"#MofuAvatar", "#モフ"}));
    EXPECT_EQ(d.agreement_version, "1.0");
    // The sheet's note is "None." or "なし", which counts as no note, although item X still keeps
    // that word as its raw text.
    EXPECT_EQ(d.special_note, std::nullopt);

    const bool ja = language == "ja";
    // Value and condition are the same for both languages; only the two texts at the end, the
    // detailed and the summary answer, follow the sheet's wording.
    EXPECT_EQ(item(d, 'A'), (TermItem{"A", "vn3.A.personal_use", "permitted", std::nullopt,
                                      ja ? "許可します" : "Permitted", ja ? "許可します" : "Permitted"}));
    EXPECT_EQ(item(d, 'B').value, "prohibited");
    // Full-width brackets and spaces are matched in the normalised view and
    // kept as written.
    EXPECT_EQ(item(d, 'C').value, "permitted");
    EXPECT_EQ(item(d, 'C').condition, "content_rating_required");
    EXPECT_EQ(item(d, 'C').raw_text, ja ? "許可します（ただし棲み分けはおこなうこと）"
                                        : "Permitted (Content Rating is required)");
    EXPECT_EQ(item(d, 'D').value, "contact_licensor");
    EXPECT_EQ(item(d, 'E').condition, "credit_preferred");
    EXPECT_EQ(item(d, 'X').term_key, "vn3.X.special_note");
    // X holds free text rather than one of the fixed answers, so its value is "unknown" even on a
    // complete sheet and brings no warning.
    EXPECT_EQ(item(d, 'X').value, "unknown");
    EXPECT_EQ(item(d, 'X').raw_text, ja ? "なし" : "None.");
  }
}

TEST(Vn3Parser, ClosingLinesDecideTheStatus) {
  const std::string english = build_vn3_sheet(Vn3Sheet{});
  Vn3Sheet japanese_sheet;
  japanese_sheet.language = "ja";
  const std::string japanese = build_vn3_sheet(japanese_sheet);
  const std::string english_closing =
      "This Agreement was created by VN3 license generator version 1.11 based on the VN3 license "
      "version 1.10\n";

  struct Case {
    std::string name;
    std::string text;
    std::string status;
    // Empty means that the sheet parses without warnings and has all its items. Otherwise this is
    // the one warning expected, and the items stay empty.
    std::string warning;
    std::optional<std::string> generator;
    std::optional<std::string> vn3;
  };
  Vn3Sheet newer;
  newer.generator_version = "1.12";
  Vn3Sheet dotted;
  dotted.language = "ja";
  dotted.vn3_version = "1.10.";
  Vn3Sheet no_detail;
  no_detail.detailed = false;
  Vn3Sheet licence_100;
  licence_100.generator_version = "1.00";
  licence_100.vn3_version = "1.00";
  // Unlisted versions are still reported, while contradictory closing lines report none, since
  // neither can be preferred. A repeated identical line is no contradiction. A final full stop is
  // dropped from the version, but "Page2" after it becomes part of it: 1.10Page2 is not a listed
  // licence, so the sheet is refused instead of being cut back to 1.10.
  const std::vector<Case> cases = {
      {"no closing line", "Just some terms.\nPermitted", "unrecognized", "unrecognized_version",
       std::nullopt, std::nullopt},
      {"English and Japanese closing lines", japanese + english_closing, "unrecognized",
       "ambiguous_version", std::nullopt, std::nullopt},
      {"same English line twice", english + "\u00A9 Mofu\n" + english_closing, "parsed", "", "1.11", "1.10"},
      {"generator not listed", build_vn3_sheet(newer), "unrecognized", "unrecognized_version", "1.12",
       "1.10"},
      {"trailing full stop", build_vn3_sheet(dotted), "parsed", "", "1.11", "1.10"},
      {"footer glued to the version", english + "Page2", "unrecognized", "unrecognized_version",
       "1.11", "1.10Page2"},
      {"no detailed section", build_vn3_sheet(no_detail), "unrecognized", "missing_detailed_section",
       "1.11", "1.10"},
      {"licence 1.00", build_vn3_sheet(licence_100), "parsed", "", "1.00", "1.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TermsDocument d = parse(c.text);
    EXPECT_EQ(d.status, c.status);
    if (c.warning.empty()) {
      EXPECT_EQ(d.warnings, std::vector<TermWarning>{});
      EXPECT_EQ(d.items.size(), 24u);
    } else {
      EXPECT_EQ(d.warnings, (std::vector<TermWarning>{{c.warning, std::nullopt}}));
      EXPECT_TRUE(d.items.empty());
    }
    EXPECT_EQ(d.generator_version, c.generator);
    EXPECT_EQ(d.vn3_version, c.vn3);
    // In these cases a language is known exactly when a closing line gave versions. The Chinese
    // translation below differs: it has a language but no generator version.
    EXPECT_EQ(d.language.has_value(), c.generator.has_value());
  }
}

// The generator's Korean and Chinese sheets name the licence in a closing
// line of their own and defer to the Japanese sheet: kept as translations
// with their versions, nothing else read.
TEST(Vn3Parser, TranslationsAreKeptWithTheirVersions) {
  struct Case {
    std::string name;
    std::string text;
    std::string status;
    std::optional<std::string> generator;
    std::optional<std::string> vn3;
    std::optional<std::string> language;
    std::vector<TermWarning> warnings;
  };
  Vn3Sheet japanese;
  japanese.language = "ja";
  // The Chinese text yields a licence version but no generator, and that is enough for a
  // translation. Korean lines for 1.10 and 1.00 contradict each other and leave nothing readable.
  // A Japanese closing line takes precedence over a Korean one, so a sheet with both is parsed in
  // full.
  const std::vector<Case> cases = {
      {"Korean", test_support::vn3_translation_sheet_text("ko"), "translation", "1.11", "1.10", "ko", {}},
      {"Chinese, traditional and simplified", test_support::vn3_translation_sheet_text("zh"), "translation",
       std::nullopt, "1.10", "zh", {}},
      {"Korean lines of two versions",
       test_support::vn3_translation_sheet_text("ko") + test_support::vn3_translation_sheet_text("ko", "1.00"),
       "unrecognized", std::nullopt, std::nullopt, std::nullopt, warnings({{"ambiguous_version", nullptr}})},
      {"a Japanese sheet that also carries a Korean line",
       build_vn3_sheet(japanese) + test_support::vn3_translation_sheet_text("ko"), "parsed", "1.11", "1.10",
       "ja", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TermsDocument d = parse(c.text);
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.generator_version, c.generator);
    EXPECT_EQ(d.vn3_version, c.vn3);
    EXPECT_EQ(d.language, c.language);
    EXPECT_EQ(d.warnings, c.warnings);
    EXPECT_EQ(d.items.size(), c.status == "parsed" ? 24u : 0u);
    // Being a translation is no error, so there is no warning, but title and hashtags stay empty
    // along with the items.
    if (c.status == "translation") {
      EXPECT_EQ(d.content_title, std::nullopt);
      EXPECT_TRUE(d.hashtags.empty());
    }
  }
}

TEST(Vn3Parser, TextOverTheLimitIsNotRead) {
  std::string text = build_vn3_sheet(Vn3Sheet{});
  // One byte over the limit of 2 * 1024 * 1024 = 2,097,152. The limit counts bytes: the default
  // sheet has the hashtag #モフ, whose two katakana take six bytes, so a count of characters would
  // still be under it here.
  text.resize(2'097'153, ' ');
  // Comparing the whole document shows that nothing is taken from the oversized text, not even the
  // versions in its closing line.
  TermsDocument expected = zov_store::new_vn3_document_with_warning("unsupported", kDigest,
                                                                     "vn3-parser/1", "text_limit");
  EXPECT_EQ(parse(text), expected);
  // Cuts off one padding space to land exactly on the limit, which is still accepted. The sheet
  // itself is untouched, and the spaces after its closing line do no harm.
  text.resize(2'097'152);
  EXPECT_EQ(parse(text).status, "parsed");
}

TEST(Vn3Parser, SummaryAnswersThatAreMissingUnreadableOrDifferentAreFlagged) {
  struct Case {
    std::string name;
    Vn3Sheet sheet;
    std::vector<TermWarning> warnings;
    std::map<char, std::string> values;
  };
  // summary_answers changes only the summary table, so the detailed section keeps its default
  // answer and the two disagree.
  Vn3Sheet different;
  different.summary_answers['A'] = "Prohibited";
  Vn3Sheet with_condition;
  // The value is "permitted" in both places and only the condition differs. That is still a
  // conflict, and the item becomes unknown.
  with_condition.summary_answers['A'] = "Permitted (Content Rating is required)";
  Vn3Sheet unreadable;
  // Answers are read a group at a time, so one unreadable answer for C leaves D and E without a
  // check as well. Their detailed answers still stand.
  unreadable.summary_answers['C'] = "Maybe";
  Vn3Sheet footer;  // a page number after group 4's answers
  footer.summary_answers['L'] = "Prohibited 3";
  Vn3Sheet unknown_detail;
  unknown_detail.answers['A'] = "Perhaps";
  // An entry in answers also sets the summary answer, so the summary has to be set back to a
  // readable wording here. That wording does not replace the unknown detailed one: A stays unknown
  // and is flagged twice.
  unknown_detail.summary_answers['A'] = "Permitted";
  Vn3Sheet no_summary;
  // A missing table gives one warning without a letter, not one for each item, and the detailed
  // answers are kept.
  no_summary.summary = false;
  const std::vector<Case> cases = {
      {"different answer",
       different,
       warnings({{"summary_conflict", "A"}}),
       {{'A', "unknown"}, {'B', "prohibited"}}},
      {"different condition",
       with_condition,
       warnings({{"summary_conflict", "A"}}),
       {{'A', "unknown"}}},
      // An unreadable group leaves its items their own answers, unverified.
      {"unreadable group",
       unreadable,
       warnings({{"summary_unknown_wording", "C"},
                 {"summary_unknown_wording", "D"},
                 {"summary_unknown_wording", "E"}}),
       {{'C', "permitted"}, {'D', "contact_licensor"}, {'E', "permitted"}, {'F', "permitted"}}},
      {"text after the answers",
       footer,
       warnings({{"summary_unknown_wording", "I"},
                 {"summary_unknown_wording", "J"},
                 {"summary_unknown_wording", "K"},
                 {"summary_unknown_wording", "L"}}),
       {{'I', "contact_licensor"}, {'M', "permitted"}}},
      {"unknown detailed wording",
       unknown_detail,
       warnings({{"unknown_wording", "A"}, {"summary_conflict", "A"}}),
       {{'A', "unknown"}}},
      {"no summary table",
       no_summary,
       warnings({{"summary_unrecognized", nullptr}}),
       {{'A', "permitted"}, {'B', "prohibited"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TermsDocument d = parse(build_vn3_sheet(c.sheet));
    EXPECT_EQ(d.status, "parsed");
    EXPECT_EQ(d.warnings, c.warnings);
    ASSERT_EQ(d.items.size(), 24u);
    for (const auto& [letter, value] : c.values) EXPECT_EQ(item(d, letter).value, value) << letter;
  }
  // An unreadable group keeps its text (from after the last label) as the
  // raw summary; the item keeps its own condition.
  const TermsDocument d = parse(build_vn3_sheet(unreadable));
  // The text is that of the whole group, one line each for C, D and E, because an unreadable group
  // cannot be divided among its items.
  EXPECT_EQ(item(d, 'C').summary_raw_text, "Maybe\nPlease contact the Licensor(s)\nNot necessary, but preferred");
  EXPECT_EQ(item(d, 'C').condition, "content_rating_required");
  // An unknown answer in an unreadable group stays unknown.
  Vn3Sheet both_unknown = unreadable;
  // The detailed wording and the summary are now both unknown. The warning about the item's own
  // wording comes before those about its group.
  both_unknown.answers['C'] = "Perhaps";
  EXPECT_EQ(parse(build_vn3_sheet(both_unknown)).warnings,
            warnings({{"unknown_wording", "C"},
                      {"summary_unknown_wording", "C"},
                      {"summary_unknown_wording", "D"},
                      {"summary_unknown_wording", "E"}}));
}

TEST(Vn3Parser, InterleavedSummaryLabelsAndAMissingTitle) {
  const auto& vocabulary = shared_vn3_vocabulary();
  std::string text = build_vn3_sheet(Vn3Sheet{});
  // Group 1 written as label, answer, label, answer.
  const std::string group1 = "A P \n ersonalUse\nB C \n orporateUse\nPermitted\nProhibited\n";
  // The exact broken layout that the sheet builder writes must be present. If it changes, the
  // assertion below stops the test before replace() is called with npos.
  const auto at = text.find(group1);
  ASSERT_NE(at, std::string::npos);
  // A group is read as all its labels followed by all its answers. With the lines interleaved,
  // only "Prohibited" follows the last label, B, which is one answer for two items, so neither A
  // nor B can be checked.
  text.replace(at, group1.size(), "A Personal Use Permitted B Corporate Use Prohibited\n");
  // Group 2's title missing.
  const std::string title2 = test_support::vn3_broken(vocabulary.groups.at("en")[1]);
  text.erase(text.find(title2), title2.size());
  const TermsDocument d = parse(text);
  // Group 1 fails by its layout and group 2 by its missing title. Title 3 is found again, so no
  // item from F onwards is flagged.
  EXPECT_EQ(d.warnings,
            warnings({{"summary_unknown_wording", "A"}, {"summary_unknown_wording", "B"},
                      {"summary_unknown_wording", "C"}, {"summary_unknown_wording", "D"},
                      {"summary_unknown_wording", "E"}}));
  // Without title 2, group 1 runs on to title 3: its raw text is everything
  // after its last label.
  ASSERT_TRUE(item(d, 'A').summary_raw_text);
  EXPECT_TRUE(item(d, 'A').summary_raw_text->starts_with("Prohibited\n\nC U"));
  // The text is empty rather than nullopt here, unlike a missing special note, which gives
  // nullopt.
  EXPECT_EQ(item(d, 'C').summary_raw_text, "");
  EXPECT_EQ(item(d, 'F').value, "permitted");
}

TEST(Vn3Parser, ItemMarkersHeadingsAndAnswerEnds) {
  struct Case {
    std::string name;
    std::string from;
    std::string to;
    std::vector<TermWarning> warnings;
    std::map<char, std::string> values;
  };
  // Two C. markers leave it open which one is the item, so C becomes unknown while D is still
  // read. If B is missing, A's answer simply ends at C. Under an unknown heading the answer is not
  // used: "Prohibited" still follows "B. Company use", yet B is unknown. A numbered paragraph or
  // the grant sentence ends an answer, so neither is taken as part of the wording.
  const std::vector<Case> cases = {
      {"stray marker before an answer", "Permitted (Content Rating is required)\nD.",
       "Permitted (Content Rating is required)\nMofu Co. C.\nD.", warnings({{"duplicate_item", "C"}}),
       {{'C', "unknown"}, {'D', "contact_licensor"}}},
      {"missing item", "B. C \n orporateUse\nProhibited\n", "", warnings({{"missing_item", "B"}}),
       {{'A', "permitted"}, {'B', "unknown"}, {'C', "permitted"}}},
      {"unknown heading", "B. C \n orporateUse", "B. Company use", warnings({{"unknown_heading", "B"}}),
       {{'B', "unknown"}}},
      {"Y. and a. are no markers", "A. P \n ersonalUse\nPermitted\n",
       "A. P \n ersonalUse\nPermitted\n", {}, {{'A', "permitted"}}},
      {"numbered paragraph ends the answer", "B. C \n orporateUse\nProhibited\n",
       "B. C \n orporateUse\nProhibited\n(2) Y. see a. below\n", {}, {{'B', "prohibited"}}},
      {"grant sentence ends the answer", "B. C \n orporateUse\nProhibited\n",
       "B. C \n orporateUse\nProhibited The User(s) are granted permission to...\n", {},
       {{'B', "prohibited"}}},
      {"markers after X are ignored", "X. Special note\nNone.\n", "X. Special note\nNone.\n", {},
       {{'B', "prohibited"}}},
  };
  const std::string base = build_vn3_sheet(Vn3Sheet{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case edits its own copy, so changes do not build up from one case to the next.
    std::string text = base;
    const auto at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.from.size(), c.to);
    const TermsDocument d = parse(text);
    EXPECT_EQ(d.warnings, c.warnings);
    ASSERT_EQ(d.items.size(), 24u);
    for (const auto& [letter, value] : c.values) EXPECT_EQ(item(d, letter).value, value) << letter;
  }
  // A "B." inside the special note does not make B a duplicate.
  Vn3Sheet note_with_marker;
  // The item markers are letters with a full stop, so this note contains text that looks like the
  // start of item B. The same note goes into the summary to keep a conflict on X out of the
  // result.
  note_with_marker.note = "See B. for details";
  note_with_marker.summary_note = "See B. for details";
  const TermsDocument d = parse(build_vn3_sheet(note_with_marker));
  EXPECT_EQ(d.warnings, std::vector<TermWarning>{});
  EXPECT_EQ(d.special_note, "See B. for details");
  EXPECT_EQ(item(d, 'B').raw_text, "Prohibited");
}

TEST(Vn3Parser, SpecialNotes) {
  Vn3Sheet only_summary;
  only_summary.language = "ja";
  only_summary.note = "なし";
  only_summary.summary_note = "改変モデルの販売は要相談";
  TermsDocument d = parse(build_vn3_sheet(only_summary));
  // With no note in the detailed section, the one from the summary is kept rather than lost, and
  // the conflict on X records that the two places differ.
  EXPECT_EQ(d.special_note, "改変モデルの販売は要相談");
  EXPECT_EQ(d.warnings, warnings({{"summary_conflict", "X"}}));
  EXPECT_EQ(item(d, 'X').summary_raw_text, "改変モデルの販売は要相談");

  // The same half-width katakana with a voiced mark in both places is one
  // note: the two are compared in the same per-character normalised view.
  Vn3Sheet half_width;
  half_width.language = "ja";
  half_width.note = "ｶﾞｲﾄﾞを参照";
  d = parse(build_vn3_sheet(half_width));
  EXPECT_EQ(d.warnings, std::vector<TermWarning>{});
  // The note is returned in its half-width form: normalising serves the comparison and does not
  // alter the kept text.
  EXPECT_EQ(d.special_note, "ｶﾞｲﾄﾞを参照");

  // No summary note at all: no summary text and no warning for X.
  Vn3Sheet no_summary_note;
  no_summary_note.note = "Ask first.";
  std::string text = build_vn3_sheet(no_summary_note);
  // This finds the summary's label, because the detailed heading has a full stop after the letter:
  // "X. Special note". Without its label the summary note is not recognised.
  text.erase(text.find("X Special note"), std::string("X Special note").size());
  d = parse(text);
  EXPECT_EQ(item(d, 'X').summary_raw_text, std::nullopt);
  EXPECT_EQ(d.special_note, "Ask first.");
  EXPECT_EQ(d.warnings, std::vector<TermWarning>{});
}

// Read column by column, the text under a table's left half (the short
// list) comes before its right half, and a sheet without the short list
// (licence 1.00) has the agreement after the summary's note on the next
// page: a group ends at the short list's title, the note at its page end.
TEST(Vn3Parser, SummaryTableEndsAtTheShortListAndItsNoteAtThePageEnd) {
  for (const std::string language : {"en", "ja"}) {
    SCOPED_TRACE(language);
    const bool ja = language == "ja";
    Vn3Sheet sheet;
    sheet.language = language;
    sheet.note = ja ? "改変は要相談" : "Ask first.";
    const std::string text = build_vn3_sheet(sheet);
    const std::string detailed = ja ? "個別条件" : "Terms for particular cases";
    const std::string title6 = test_support::vn3_broken(shared_vn3_vocabulary().groups.at(language)[5]);
    // Takes everything before the detailed section, which stands in for the summary pages as read
    // column by column.
    std::string columns = text.substr(0, text.find(detailed));
    ASSERT_NE(columns.find(title6), std::string::npos);
    // Placed just before title 6, the short list directly follows the answers of group 5, which
    // begins with M. If the group ran on to title 6, this text would join its answers and make
    // them unreadable.
    columns.insert(columns.find(title6), ja ? "許諾対象データ\nモフ\n" : "The Digital Content to be licensed\nMofu\n");
    // The form feed marks the page break. The agreement's first lines after it must not be added
    // to the special note, which is the last thing in the summary.
    columns += std::string("\f") + (ja ? "モフ 利用規約\n前文\n" : "Licence terms of Mofu\nPreamble.\n");
    const TermsDocument d = parse_vn3_terms(text, kDigest, columns);
    EXPECT_EQ(d.warnings, std::vector<TermWarning>{});
    EXPECT_EQ(item(d, 'M').summary_raw_text, test_support::vn3_default_answer(language, 'M'));
    EXPECT_EQ(item(d, 'X').summary_raw_text, sheet.note);
  }
}

// "Not necessary" (a credit that is not needed) permits without a
// condition; kept texts drop the invisible format characters a sheet has
// inside them.
TEST(Vn3Parser, NotNecessaryPermitsAndKeptTextsAreVisible) {
  for (const std::string language : {"en", "ja"}) {
    SCOPED_TRACE(language);
    const bool ja = language == "ja";
    Vn3Sheet sheet;
    sheet.language = language;
    // This is also the beginning of "Not necessary, but preferred", which item E has and which
    // carries the condition credit_preferred. The shorter wording must not pick up that condition.
    sheet.answers['V'] = ja ? "不要です" : "Not necessary";
    // The zero-width space splits the word itself, so the answer is recognised only if such
    // characters are ignored in matching. The kept text loses them too, in the detailed section
    // and in the summary.
    sheet.answers['A'] = ja ? "許可\u200Bします" : "Permit\u200Bted";
    sheet.note = ja ? "改変は\u200B要相談\u2060" : "Ask\u200B first.\uFEFF";
    sheet.licensor = "Atelier\u200B Mofu";
    const TermsDocument d = parse(build_vn3_sheet(sheet));
    EXPECT_EQ(d.warnings, std::vector<TermWarning>{});
    EXPECT_EQ(item(d, 'V').value, "permitted");
    EXPECT_EQ(item(d, 'V').condition, std::nullopt);
    EXPECT_EQ(item(d, 'A').raw_text, ja ? "許可します" : "Permitted");
    EXPECT_EQ(item(d, 'A').summary_raw_text, ja ? "許可します" : "Permitted");
    EXPECT_EQ(d.special_note, ja ? "改変は要相談" : "Ask first.");
    EXPECT_EQ(item(d, 'X').summary_raw_text, d.special_note);
    EXPECT_EQ(d.licensor, "Atelier Mofu");
  }
}

TEST(Vn3Parser, Hashtags) {
  struct Case {
    std::string text;
    std::vector<std::string> tags;
    bool warned;
  };
  // A word for "none" gives an empty list without a warning, while other text with no tag in it is
  // flagged. A full-width number sign does not start a tag, and it is passed over quietly when
  // real tags follow. Underscores, digits and accented letters belong to a tag.
  const std::vector<Case> cases = {
      {"なし", {}, false},
      {"None.", {}, false},
      {"tbd", {}, true},
      {"＃全角 #ok_1 #é", {"#ok_1", "#é"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Vn3Sheet sheet;
    sheet.hashtags = c.text;
    const TermsDocument d = parse(build_vn3_sheet(sheet));
    EXPECT_EQ(d.hashtags, c.tags);
    EXPECT_EQ(d.warnings, c.warned ? warnings({{"unrecognized_hashtags", nullptr}})
                                   : std::vector<TermWarning>{});
  }
}

TEST(Vn3Parser, EmptyConditionsRegionStillGivesEveryItem) {
  std::string text = build_vn3_sheet(Vn3Sheet{});
  const auto from = text.find("2. Conditions of use");
  const auto to = text.find("4. Licensor(s)");
  // Removes the detailed conditions but leaves the summary table and the closing line, so the
  // sheet is still recognised and parsed.
  text.erase(from, to - from);
  const TermsDocument d = parse(text);
  EXPECT_EQ(d.status, "parsed");
  ASSERT_EQ(d.items.size(), 24u);
  // Only a lower bound, since further warnings may follow. The first 24 must be the missing items
  // in order from A to X, and the assertion keeps the indexing below within the list.
  ASSERT_GE(d.warnings.size(), 24u);
  for (std::size_t i = 0; i < 24; ++i) {
    EXPECT_EQ(d.warnings[i], (TermWarning{"missing_item", std::string(1, static_cast<char>('A' + i))}));
  }
}

TEST(Vn3Parser, InvalidUtf8IsReadAsReplacementCharacters) {
  Vn3Sheet sheet;
  // The bytes 0xFF and 0xFE never occur in valid UTF-8. Each one becomes its own replacement
  // character, so two bad bytes give two, and the text around them is kept.
  sheet.licensor = "Atelier \xff\xfe Mofu";
  const TermsDocument d = parse(build_vn3_sheet(sheet));
  EXPECT_EQ(d.status, "parsed");
  EXPECT_EQ(d.licensor, "Atelier \uFFFD\uFFFD Mofu");
}

TEST(Vn3Parser, SummaryReadColumnByColumnComesFirst) {
  // The plain text has group 1 interleaved; the column-ordered text of the
  // first pages has it whole, and group 2 unreadable, which the plain text
  // then gives.
  const std::string text = build_vn3_sheet(Vn3Sheet{});
  std::string interleaved = text;
  const std::string group1 = "A P \n ersonalUse\nB C \n orporateUse\nPermitted\nProhibited\n";
  ASSERT_NE(interleaved.find(group1), std::string::npos);
  interleaved.replace(interleaved.find(group1), group1.size(),
                      "A Personal Use Permitted B Corporate Use Prohibited\n");
  std::string columns = text.substr(0, text.find("Terms for particular cases"));
  const std::string group2_answers = "Permitted (Content Rating is required)\nPlease contact";
  ASSERT_NE(columns.find(group2_answers), std::string::npos);
  // Puts a stray line between the labels and the answers of group 2, which makes that group
  // unreadable in the column-ordered text only.
  columns.insert(columns.find(group2_answers), "page 1\n");

  // The choice between the two texts is made for each group: group 1 comes from the columns and
  // group 2 from the plain text. Neither text would do on its own.
  const TermsDocument d = parse_vn3_terms(interleaved, kDigest, columns);
  EXPECT_EQ(d.warnings, std::vector<TermWarning>{});
  EXPECT_EQ(item(d, 'A').value, "permitted");
  EXPECT_EQ(item(d, 'C').summary_raw_text, "Permitted (Content Rating is required)");
  // The same plain text without the columns flags A and B, which shows that the column-ordered
  // text is what settled group 1 above.
  EXPECT_EQ(parse(interleaved).warnings,
            warnings({{"summary_unknown_wording", "A"}, {"summary_unknown_wording", "B"}}));

  // The summary's special note agrees when either text gives the detailed
  // note (here the column-ordered one ran it on into other text), and
  // conflicts when none does.
  Vn3Sheet noted;
  noted.note = "Ask first.";
  const std::string noted_text = build_vn3_sheet(noted);
  std::string noted_columns = noted_text.substr(0, noted_text.find("Terms for particular cases"));
  // The 10 replaced characters are "Ask first." itself. The columns now give a longer note than
  // the detailed section, but the plain text still has the matching one, so X is not flagged.
  noted_columns.replace(noted_columns.find("Ask first."), 10, "Ask first. Page 2");
  EXPECT_EQ(parse_vn3_terms(noted_text, kDigest, noted_columns).warnings,
            std::vector<TermWarning>{});
  noted.summary_note = "Ask later.";
  const std::string differing = build_vn3_sheet(noted);
  // Both texts now carry "Ask later." in the summary while the detailed section says "Ask first.",
  // so neither can confirm the note and X is in conflict.
  const TermsDocument conflicting = parse_vn3_terms(
      differing, kDigest, differing.substr(0, differing.find("Terms for particular cases")));
  EXPECT_EQ(conflicting.warnings, warnings({{"summary_conflict", "X"}}));
  EXPECT_EQ(item(conflicting, 'X').summary_raw_text, "Ask later.");

  // A summary text that has no summary table leaves the plain text to it.
  EXPECT_EQ(parse_vn3_terms(text, kDigest, "page 1 of a scan\f").warnings,
            std::vector<TermWarning>{});
}

}  // namespace kiv::acquisition::vn3_parser_test
