#include "acquisition/terms/terms_text.hpp"

#include <gtest/gtest.h>

#include "acquisition/terms/terms_selection.hpp"
#include "acquisition/terms/vn3/vn3_label_match.hpp"
#include "common/unicode.hpp"

namespace kiv::acquisition::terms_text_test {

TEST(TermsText, LineBreaksSpacesAndFullWidthFormsNormaliseToOneView) {
  // Invisible format characters (zero width space and its kin) go with the
  // white space.
  const std::vector<std::string> texts = {"ABC123", "ＡＢＣ\u3000１２３", "A B\nC\r\n1\t2 3",
                                          "A\u00A0B\u2028C\u2003123\u0085",
                                          "A\u200BB\u200CC\u200D1\u20602\uFEFF3"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const NormalizedText view = normalize_terms_text(text);
    EXPECT_EQ(view.normalized, "ABC123");
    EXPECT_EQ(strip_all_whitespace(text), "ABC123");
    // Kept text is the document's own, trimmed, without the invisible
    // format characters.
    EXPECT_EQ(document_text_between(view, 0, view.normalized.size()),
              without_invisible_format_characters(common::trim_white_space(text)));
  }
  const std::string wide = "ＡＢＣ\u3000１２３";
  const NormalizedText view = normalize_terms_text(wide);
  EXPECT_EQ(document_text_between(view, 0, 6), wide);
  EXPECT_EQ(document_text_between(view, 1, 2), "Ｂ");
  EXPECT_EQ(document_text_between(view, 3, 3), "");
  EXPECT_EQ(document_text_between(view, 4, 3), "");
  EXPECT_EQ(document_text_between(view, 6, 9), "");

  const NormalizedText blank = normalize_terms_text(" \n\u3000\t");
  EXPECT_EQ(blank.normalized, "");
  EXPECT_EQ(document_text_between(blank, 0, 0), "");

  // A marker and a heading each followed by a zero width space, as recent
  // sheets print them: kept text starts at the answer.
  const std::string marked = "C.\u200B Upload\u200B\nPermitted";
  const NormalizedText marked_view = normalize_terms_text(marked);
  EXPECT_EQ(marked_view.normalized, "C.UploadPermitted");
  EXPECT_EQ(document_text_between(marked_view, 8, marked_view.normalized.size()), "Permitted");
  EXPECT_EQ(document_text_between(marked_view, 2, 8), "Upload");
  EXPECT_EQ(document_text_between(marked_view, 0, 8), "C. Upload");
  EXPECT_TRUE(is_none_placeholder_text("\uFEFFnone\u2060"));

  // Where the view reaches a place of the document, such as a page's end.
  const NormalizedText pages = normalize_terms_text("note\u200B one\n\fnext page");
  const std::size_t page_end = pages.text().find('\f');
  EXPECT_EQ(normalized_position_from_source(pages, page_end, 0, pages.normalized.size()), 7u);
  EXPECT_EQ(normalized_position_from_source(pages, page_end, 0, 5), 5u);
  EXPECT_EQ(normalized_position_from_source(pages, pages.text().size(), 0, 99),
            pages.normalized.size());
}

TEST(TermsText, ExpansionsMapBackToWholeCharacters) {
  // The era sign becomes two ideographs; U+FDFA becomes 18 Arabic letters
  // and spaces. Every output byte maps to its whole source character.
  const std::string text = "x㍻y\uFDFAz";
  const NormalizedText view = normalize_terms_text(text);
  EXPECT_TRUE(view.normalized.starts_with("x平成y"));
  EXPECT_TRUE(view.normalized.ends_with("z"));
  EXPECT_EQ(view.normalized.find(' '), std::string::npos);
  EXPECT_EQ(document_text_between(view, 1, 4), "㍻");  // the first output character only
  EXPECT_EQ(document_text_between(view, 4, 7), "㍻");  // the second one
  const std::size_t y = view.normalized.find('y');
  EXPECT_EQ(document_text_between(view, y + 1, view.normalized.size() - 1), "\uFDFA");
  // Each character is normalised on its own: no composition across characters.
  EXPECT_EQ(normalize_terms_text("e\u0301").normalized, "e\u0301");
  EXPECT_EQ(strip_all_whitespace("e\u0301"), "\u00E9");
  EXPECT_EQ(normalize_terms_text("ｶﾞ").normalized, "カ\u3099");
}

TEST(TermsText, BoundariesOfKeptTextNeverSplitACharacter) {
  const std::string text = "利用 条件：許可します。";
  const NormalizedText view = normalize_terms_text(text);
  for (std::size_t from = 0; from <= view.normalized.size(); ++from) {
    if (!view.is_boundary(from)) continue;
    for (std::size_t to = from; to <= view.normalized.size(); ++to) {
      if (!view.is_boundary(to)) continue;
      const std::string cut = document_text_between(view, from, to);
      EXPECT_TRUE(text.find(cut) != std::string::npos) << from << " " << to;
    }
  }
  EXPECT_DEATH((void)document_text_between(view, 1, 3), "character boundary");
}

TEST(TermsText, LabelledFields) {
  const std::string text = "5. Credit\nnotation\n  Mofu\n 6. Recommended hashtags";
  const NormalizedText view = normalize_terms_text(text);
  EXPECT_EQ(labelled_field_text(view, 0, "5.Creditnotation", "6.Recommendedhashtags"), "Mofu");
  EXPECT_EQ(labelled_field_text(view, 3, "5.Creditnotation", "6.Recommendedhashtags"), std::nullopt);
  EXPECT_EQ(labelled_field_text(view, 0, "5.Creditnotation", "7.Licenseperiod"), std::nullopt);
  EXPECT_EQ(labelled_field_text(view, 0, "5.Credit", "notation"), std::nullopt);  // empty between
}

// The last occurrence, as std::string_view::rfind finds it, for needles short
// and long (the long ones are searched by skipping), at either end.
TEST(TermsText, FindLastAgreesWithRfind) {
  const std::string marker = "個別条件1.許諾対象データ";
  const std::string filler(3000, 'x');
  const std::string texts[] = {marker + filler,          filler + marker,
                               marker + filler + marker, "a" + marker + "データ" + marker + "b",
                               filler,                   "",
                               marker.substr(0, 12),     "個別条件1.許諾対象デー" + filler};
  for (const std::string& text : texts) {
    for (const std::string& needle : {marker, std::string("データ"), std::string("x")}) {
      SCOPED_TRACE(text.substr(0, 40) + " / " + needle);
      EXPECT_EQ(find_last(text, needle), std::string_view(text).rfind(needle));
    }
  }
}

TEST(TermsText, NonePlaceholders) {
  for (const char* text : {"", "  ", "None", "N o n e", "ＮＯＮＥ", "none.", "No special notes.", "なし",
                           "無し"}) {
    EXPECT_TRUE(is_none_placeholder_text(text)) << text;
  }
  for (const char* text : {"Nothing", "特になし", "N/A", "None yet"}) {
    EXPECT_FALSE(is_none_placeholder_text(text)) << text;
  }
}

TEST(Vn3LabelMatch, LongestWordingAtTheCursor) {
  const std::vector<Choice> values = {{"Permitted", "permitted", std::nullopt},
                                      {"Permitted(ContentRatingisrequired)", "permitted",
                                       "content_rating_required"},
                                      {"許可します", "permitted", std::nullopt}};
  const std::string text = "xPERMITTED(contentratingisrequired)B";
  auto match = match_vn3_answer_at(values, text, 1, text.size());
  ASSERT_TRUE(match);
  EXPECT_EQ(match->choice, &values[1]);
  EXPECT_EQ(match->length, 34u);
  // A window shorter than the longer wording gives the shorter one.
  match = match_vn3_answer_at(values, text, 1, 12);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->choice, &values[0]);
  // A Japanese wording with one different character does not match.
  const std::string japanese = "許可しません";
  EXPECT_FALSE(match_vn3_answer_at(std::span(values).subspan(2), japanese, 0, japanese.size()));
  // No entry matching leaves the match passed in.
  const Vn3LabelMatch best{3, &values[0]};
  const Vn3LabelMatch kept = match_vn3_label_at_cursor({}, text, 0, text.size(), best);
  EXPECT_EQ(kept.choice, best.choice);
  EXPECT_EQ(kept.length, 3u);
  EXPECT_DEATH((void)match_vn3_label_at_cursor(values, japanese, 1, japanese.size(), best), "");
}

TEST(TermsSelection, SmallHelpers) {
  zov_store::TermsDocument parsed;
  parsed.status = "parsed";
  zov_store::TermsDocument unrecognized;
  unrecognized.status = "unrecognized";
  std::vector<zov_store::TermsSourceRecord> sources(4);
  sources[0].status = "parsed";
  sources[0].document = unrecognized;
  sources[1].status = "parsed";
  sources[2].status = "failed";
  sources[2].document = parsed;
  sources[3].status = "parsed";
  sources[3].document = parsed;
  const auto selected = select_parsed_terms_documents(sources);
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0].first, &sources[3]);
  EXPECT_EQ(selected[0].second, &*sources[3].document);

  const DraftSelectionKey a{"warehouse", "id", std::nullopt, "whi-1"};
  DraftSelectionKey b = a;
  EXPECT_TRUE(test_selection_keys_equal(a, b));
  b.variant_name = "";
  EXPECT_FALSE(test_selection_keys_equal(a, b));
  b = a;
  b.identity = "ID";
  EXPECT_FALSE(test_selection_keys_equal(a, b));

  EXPECT_EQ(copy_with_byte_replaced("", '\\', '/'), "");
  EXPECT_EQ(copy_with_byte_replaced("a\\b\\日本", '\\', '/'), "a/b/日本");
}

}  // namespace kiv::acquisition::terms_text_test

namespace kiv::acquisition::terms_text_test {

// The per-character view takes shortcuts for characters that NFKC leaves
// alone; over every scalar value it must equal ICU's NFKC of the character on
// its own, without White_Space and the invisible format characters.
TEST(TermsText, EveryCodePointNormalisesAsIcuDoes) {
  std::size_t differences = 0;
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string text;
    common::append_utf8(text, cp);
    if (normalize_terms_text(text).normalized != strip_all_whitespace(text) && ++differences < 5) {
      ADD_FAILURE() << std::hex << static_cast<std::uint32_t>(cp);
    }
  }
  EXPECT_EQ(differences, 0u);
}

}  // namespace kiv::acquisition::terms_text_test

namespace kiv::acquisition::terms_text_test {

TEST(TermsText, InvalidUtf8IsRefusedByTheCheckedView) {
  for (const char* text : {"a\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "x\xE3\x81", "\x80", "\xFF"}) {
    EXPECT_FALSE(normalize_valid_terms_text(text)) << text;
  }
  auto view = normalize_valid_terms_text("\xF0\x9F\x98\x80 \xE2\x91\xA0");  // emoji, circled one
  ASSERT_TRUE(view);
  EXPECT_EQ(view->normalized, "\xF0\x9F\x98\x80" "1");
}

}  // namespace kiv::acquisition::terms_text_test
