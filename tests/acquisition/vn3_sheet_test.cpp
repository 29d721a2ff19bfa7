// The synthetic VN3 sheets of the shared fixtures, written as PDF files laid
// out like the generator's (a two-half summary of cells side by side, its
// halves lined up or, as on real sheets, not; with and without zero width
// spaces; a note in two scripts set with wide spaces, plain or numbered; and
// the older stacked form), read through the system's PDF tools and the VN3
// reader with the built-in vocabulary.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "acquisition/terms/pdf_text/pdf_text.hpp"
#include "acquisition/terms/vn3/vn3_parser.hpp"
#include "support/program_path.hpp"
#include "support/vn3_sheet_pdf.hpp"

namespace kiv::acquisition::vn3_sheet_test {

using test_support::Vn3SheetLayout;
using zov_store::TermsDocument;
using zov_store::TermWarning;

const std::string kDigest(64, 'c');

#define VN3_SHEET_REQUIRE_TOOLS()                                                               \
  if (!test_support::program_on_path("pdfinfo") || !test_support::program_on_path("pdftotext")) \
  GTEST_SKIP() << "poppler-utils are needed (scripts/setup-deps.sh)"

pdf_text::PdfTextResult extract(const std::string& pdf) {
  return pdf_text::extract_pdf_text(pdf, [] { return false; });
}

// Value and condition per item, as the fixtures' notes give them.
const std::map<char, std::pair<std::string, std::optional<std::string>>>& expected_items() {
  using V = std::pair<std::string, std::optional<std::string>>;
  static const std::map<char, V> items = {
      {'A', {"permitted", "commercial_and_non_profit"}},
      {'B', {"contact_licensor", std::nullopt}},
      {'C', {"permitted", std::nullopt}},
      {'D', {"prohibited", std::nullopt}},
      {'E', {"permitted", "limited_publication_only"}},
      {'F', {"permitted", "content_rating_required"}},
      {'G', {"permitted", std::nullopt}},
      {'H', {"prohibited", "private_use_exception"}},
      {'I', {"permitted", std::nullopt}},
      {'J', {"permitted", std::nullopt}},
      {'K', {"prohibited", std::nullopt}},
      {'L', {"permitted", "between_users_only"}},
      {'M', {"prohibited", std::nullopt}},
      {'N', {"contact_licensor", std::nullopt}},
      {'O', {"permitted", "modified_distinguishable"}},
      {'P', {"permitted", "modified_distinguishable"}},
      {'Q', {"prohibited", std::nullopt}},
      {'R', {"prohibited", std::nullopt}},
      {'S', {"permitted", "private_use_only"}},
      {'T', {"permitted", "commercial_and_non_profit"}},
      {'U', {"permitted", "non_profit_only"}},
      {'V', {"permitted", "credit_preferred"}},
      {'W', {"prohibited", std::nullopt}},
  };
  return items;
}

void expect_items(const TermsDocument& d) {
  ASSERT_EQ(d.items.size(), 24u);
  for (const auto& [letter, want] : expected_items()) {
    const auto& item = d.items[static_cast<std::size_t>(letter - 'A')];
    EXPECT_EQ(item.value, want.first) << letter;
    EXPECT_EQ(item.condition, want.second) << letter;
  }
}

// The warnings as "code item" lines, for readable failures.
std::string warning_text(const std::vector<TermWarning>& warnings) {
  std::string text;
  for (const TermWarning& warning : warnings) text += warning.code + " " + warning.item.value_or("-") + "\n";
  return text;
}

// The sheet's special note: the fixture's, or `vn3_two_script_note` of the
// language, plain or numbered.
enum class Note { fixture, two_scripts, numbered };

struct SheetCase {
  std::string name;
  Vn3SheetLayout layout;
  Note note = Note::fixture;
};

const std::vector<SheetCase>& sheet_layouts() {
  static const std::vector<SheetCase> layouts = {
      {"cells, halves lined up", Vn3SheetLayout{}},
      {"cells, halves lined up, zero width spaces", Vn3SheetLayout{.zero_width_spaces = true}},
      {"stacked", Vn3SheetLayout{.stacked_summary = true}},
      {"cells, halves not lined up", Vn3SheetLayout{.offset_halves = true}},
      {"cells, halves not lined up, zero width spaces, a note in two scripts with wide spaces",
       Vn3SheetLayout{.zero_width_spaces = true, .offset_halves = true, .spaced_note = true}, Note::two_scripts},
      {"cells, halves not lined up, zero width spaces, a numbered note in two scripts with wide spaces",
       Vn3SheetLayout{.zero_width_spaces = true, .offset_halves = true, .spaced_note = true}, Note::numbered},
  };
  return layouts;
}

std::vector<std::string> note_lines(const std::string& language, Note note) {
  return test_support::vn3_two_script_note(language, note == Note::numbered);
}

std::string with_note(const std::string& text, const std::string& language, Note note) {
  return note == Note::fixture ? text : test_support::vn3_sheet_text_with_note(text, note_lines(language, note));
}

std::string sheet_text(const std::string& language, const SheetCase& layout) {
  return with_note(test_support::vn3_synthetic_sheet_text(language), language, layout.note);
}

std::string without_white_space(const std::string& text) {
  std::string out;
  for (const char c : text)
    if (c != ' ' && c != '\n' && c != '\f') out += c;
  return out;
}

TEST(Vn3Sheets, SyntheticSheetsReadEveryItemInEveryLayout) {
  VN3_SHEET_REQUIRE_TOOLS();
  for (const std::string language : {"ja", "en"}) {
    for (const SheetCase& layout : sheet_layouts()) {
      SCOPED_TRACE(language + ", " + layout.name);
      const std::string pdf = test_support::vn3_sheet_pdf(sheet_text(language, layout), layout.layout);
      const pdf_text::PdfTextResult text = extract(pdf);
      ASSERT_TRUE(text.ok()) << text.outcome;
      ASSERT_TRUE(text.summary_text);
      EXPECT_EQ(text.text->find("\u200B") != std::string::npos, layout.layout.zero_width_spaces);

      const TermsDocument d = parse_vn3_terms(*text.text, kDigest, *text.summary_text);
      EXPECT_EQ(d.status, "parsed");
      EXPECT_EQ(warning_text(d.warnings), "");
      expect_items(d);
      EXPECT_EQ(d.generator_version, "1.11");
      EXPECT_EQ(d.vn3_version, "1.10");
      EXPECT_EQ(d.language, language);
      EXPECT_EQ(d.agreement_version, "1.0");
      EXPECT_EQ(d.hashtags, language == "ja"
                                ? (std::vector<std::string>{"#サンプル素体", "#test_tag"})
                                : (std::vector<std::string>{"#SampleBody", "#test_tag"}));
      ASSERT_TRUE(d.special_note);
      if (layout.note != Note::fixture) {
        std::string note;
        for (const std::string& line : note_lines(language, layout.note)) note += (note.empty() ? "" : "\n") + line;
        EXPECT_EQ(d.special_note, note);
      } else {
        EXPECT_TRUE(d.special_note->starts_with(language == "ja" ? "これは試験用"
                                                                 : "This is a synthetic sheet"));
      }
      // Each item's answer as the summary prints it, and as its own section
      // does; no kept text holds a zero width space.
      EXPECT_EQ(d.items[4].raw_text,
                language == "ja"
                    ? "対象を限定しての公開を許可します（例えばVRChatにてPrivateでの公開の許可を含"
                      "みます）"
                    : "Permitted in limited publication (including permission to publish as "
                      "\u201cPrivate\u201d on VRChat, for example)");
      // Every summary answer, and the summary's note, read whole and nothing
      // else: the same text as the item's own section gives.
      for (const auto& item : d.items) {
        EXPECT_EQ(item.raw_text.find("\u200B"), std::string::npos) << item.item;
        ASSERT_TRUE(item.summary_raw_text) << item.item;
        EXPECT_EQ(item.summary_raw_text->find("\u200B"), std::string::npos) << item.item;
        EXPECT_EQ(without_white_space(*item.summary_raw_text), without_white_space(item.raw_text)) << item.item;
      }
      ASSERT_TRUE(d.items[14].summary_raw_text);
      EXPECT_TRUE(d.items[14].summary_raw_text->starts_with(language == "ja" ? "オリジナルと"
                                                                             : "Permitted if"));

      // The plain text alone interleaves the halves and the cells side by
      // side: groups of the summary stay unread, and their items keep the
      // answers of their own sections, marked unverified.
      const TermsDocument plain = parse_vn3_terms(*text.text, kDigest);
      expect_items(plain);
      ASSERT_FALSE(plain.warnings.empty());
      for (const TermWarning& warning : plain.warnings) {
        // Where the halves do not line up, the note runs into the other
        // half's rows too.
        if (layout.layout.offset_halves && warning.code == "summary_conflict" && warning.item == "X") continue;
        EXPECT_EQ(warning.code, "summary_unknown_wording");
      }
    }
  }
}

TEST(Vn3Sheets, SummaryAnswerDifferentFromTheItemIsAConflict) {
  VN3_SHEET_REQUIRE_TOOLS();
  std::string sheet = test_support::vn3_synthetic_sheet_text("en");
  // D's summary answer (the second answer of group 2) says "Permitted".
  const std::string answers = "Permitted\nProhibited\nPermitted in limited";
  ASSERT_NE(sheet.find(answers), std::string::npos);
  sheet.replace(sheet.find(answers), answers.size(), "Permitted\nPermitted\nPermitted in limited");
  for (const SheetCase& layout : sheet_layouts()) {
    SCOPED_TRACE(layout.name);
    const pdf_text::PdfTextResult text =
        extract(test_support::vn3_sheet_pdf(with_note(sheet, "en", layout.note), layout.layout));
    ASSERT_TRUE(text.ok()) << text.outcome;
    const TermsDocument d = parse_vn3_terms(*text.text, kDigest, text.summary_text.value_or(""));
    EXPECT_EQ(warning_text(d.warnings), "summary_conflict D\n");
    ASSERT_EQ(d.items.size(), 24u);
    EXPECT_EQ(d.items[3].value, "unknown");
    EXPECT_EQ(d.items[3].raw_text, "Prohibited");
    EXPECT_EQ(d.items[3].summary_raw_text, "Permitted");
    EXPECT_EQ(d.items[2].value, "permitted");
  }
}

// A licence-1.00 sheet (generator 1.00): the same headings and labels, no
// short list after the summary, so that the summary's note ends at its page's
// end, the Japanese group numbers in full width ("１．"), "Youtube" in
// heading O and the English title of group 5 worded the other way round.
TEST(Vn3Sheets, Licence100SheetsReadEveryItem) {
  VN3_SHEET_REQUIRE_TOOLS();
  const auto replace = [](std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  for (const std::string language : {"ja", "en"}) {
    SCOPED_TRACE(language);
    std::string sheet = test_support::vn3_synthetic_sheet_text(language);
    if (language == "ja") {
      replace(sheet, "VN3ライセンスVer.1.10に準拠したVN3ライセンス利用規約ジェネレータVer.1.11",
              "VN3ライセンスVer.1.00に準拠したVN3ライセンス利用規約ジェネレータVer.1.00");
      replace(sheet, "許諾対象データ\nサンプル素体（テスト用）一式\n\n権利者および権利者への問い合わせ先\n権利者：テスト作者\n\n", "");
      // The summary's group numbers in full width.
      for (const std::string title : {"1. 利用主体", "2. オンラインサービス", "3. センシティブ", "4. 加工", "5. 再配布",
                                      "6. メディア", "7. 二次創作", "8. その他", "9. 特記事項"}) {
        replace(sheet, title, "\xEF\xBC" + std::string(1, static_cast<char>(0x90 + (title[0] - '0'))) +
                                  "\xEF\xBC\x8E" + title.substr(3));
      }
    } else {
      replace(sheet, "version 1.11 based on the VN3 license version 1.10",
              "version 1.00 based on the VN3 license version 1.00");
      replace(sheet, "The Digital Content to be licensed\nSample body (test set)\n\nLicensor(s) and their contact "
                     "information\nLicensor(s) : Test Author\n\n", "");
      replace(sheet, "5. Distribution and redistribution", "5. Redistribution and distribution");
      replace(sheet, "(including YouTube)", "(including Youtube)");
    }
    for (const SheetCase& layout : sheet_layouts()) {
      SCOPED_TRACE(layout.name);
      const pdf_text::PdfTextResult text = extract(test_support::vn3_sheet_pdf(sheet, layout.layout));
      ASSERT_TRUE(text.ok()) << text.outcome;
      const TermsDocument d = parse_vn3_terms(*text.text, kDigest, text.summary_text.value_or(""));
      EXPECT_EQ(d.status, "parsed");
      EXPECT_EQ(d.generator_version, "1.00");
      EXPECT_EQ(d.vn3_version, "1.00");
      EXPECT_EQ(warning_text(d.warnings), "");
      expect_items(d);
    }
  }
}

}  // namespace kiv::acquisition::vn3_sheet_test
