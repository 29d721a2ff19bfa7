/*
 * Checks how the terms documents gathered for one product are merged into a single detail: which
 * document supplies the effective items and language, which warnings come out and in what order,
 * and which special notes are kept. The helpers build a document, wrap it in a source record and
 * pass the records through build_product_terms_detail, so a case states just the answers that
 * differ from the defaults. The last tests cover the product key format, the terms directory and
 * the exact JSON text, for a product without a capture as well as for one merged in memory.
 */
#include "acquisition/terms/terms_baseline.hpp"

#include <gtest/gtest.h>

#include "common/codec_io.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace kiv::acquisition::terms_baseline_test {

using zov_store::ProductTermsCapture;
using zov_store::TermItem;
using zov_store::TermsDocument;
using zov_store::TermsSourceRecord;
using zov_store::TermWarning;

using Answers = std::map<char, std::pair<std::string, std::optional<std::string>>>;

// A parsed document with items A, B, C and X (A-C permitted unless given).
TermsDocument document(std::optional<std::string> language, const Answers& answers = {}) {
  TermsDocument d;
  d.sha256 = std::string(64, 'a');
  d.parser_version = "vn3-parser/1";
  d.status = "parsed";
  d.language = std::move(language);
  // The order fixes positions that the tests rely on: items[0] is A, begin() + 1 is B, back() is
  // X, and letter - 'A' finds A to C.
  for (char letter : std::string("ABCX")) {
    TermItem item{std::string(1, letter), std::string("vn3.") + letter, letter == 'X' ? "unknown" : "permitted",
                  std::nullopt, "raw", std::nullopt};
    // An override replaces value and condition together. The raw text can't be overridden here, so
    // a disagreement in the tables comes from a value, a condition or a missing item.
    if (auto it = answers.find(letter); it != answers.end()) {
      item.value = it->second.first;
      item.condition = it->second.second;
    }
    d.items.push_back(item);
  }
  return d;
}

// This status belongs to the source record and is separate from the one inside the document. A
// document takes part in the merge when both say "parsed", and the tests below vary each of them.
TermsSourceRecord source(std::string id, std::optional<TermsDocument> d, std::string status = "parsed") {
  TermsSourceRecord s;
  s.source_id = std::move(id);
  s.source_kind = "docs";
  s.source_url = "https://docs.google.com/document/d/" + s.source_id;
  s.google_file_id = s.source_id;
  s.status = std::move(status);
  s.document = std::move(d);
  return s;
}

// The fixed fields come back in DetailWireForm as schemaVersion, productId, state, observedAt and
// a null captureProblem.
ProductTermsDetail detail_of(std::vector<TermsSourceRecord> sources) {
  ProductTermsCapture capture{"0.1", "booth:1", "parsed", "t1", std::nullopt, std::move(sources)};
  return build_product_terms_detail(std::move(capture));
}

// Joins code and item, so a warning about item B reads "unknown_wording:B" and one without an item
// is the bare code. The order is kept, which makes each comparison a check of the warning order
// too.
std::vector<std::string> codes(const ProductTermsDetail& d) {
  std::vector<std::string> out;
  for (const auto& w : d.warnings) out.push_back(w.code + (w.item ? ":" + *w.item : ""));
  return out;
}

TEST(TermsBaseline, OneEnglishDocument) {
  TermsDocument en = document("en");
  // The document's own warning has to come before english_reference_only, which the merge adds
  // because no Japanese document is present.
  en.warnings = {{"summary_unrecognized", std::nullopt}};
  const ProductTermsDetail d = detail_of({source("a", en)});
  EXPECT_EQ(d.effective_language, "en");
  EXPECT_EQ(d.effective_items, en.items);
  EXPECT_EQ(codes(d), (std::vector<std::string>{"summary_unrecognized", "english_reference_only"}));
  EXPECT_FALSE(d.has_special_note);
}

TEST(TermsBaseline, JapaneseIsTheBaselineWhereverItStands) {
  TermsDocument en = document("en");
  en.warnings = {{"unknown_wording", "B"}};
  // The Japanese document stands second on purpose: the baseline is chosen by language, not by
  // position. Warnings still follow the source order, so B from the English document precedes C
  // from the Japanese one.
  TermsDocument ja = document("ja");
  ja.warnings = {{"summary_conflict", "C"}};
  // With this text in the Japanese document alone, the check on raw_text shows which document the
  // effective items were taken from.
  ja.items[0].raw_text = "許可します";
  const ProductTermsDetail d = detail_of({source("a", en), source("b", ja)});
  EXPECT_EQ(d.effective_language, "ja");
  EXPECT_EQ(d.effective_items[0].raw_text, "許可します");
  EXPECT_EQ(codes(d), (std::vector<std::string>{"unknown_wording:B", "summary_conflict:C"}));
}

TEST(TermsBaseline, DisagreementsMakeItemsUnknown) {
  struct Case {
    std::string name;
    std::vector<TermsSourceRecord> sources;
    std::vector<std::string> warnings;
    std::map<char, std::string> values;
  };
  // Removes item B, so that a missing item can be compared with a permitted one.
  TermsDocument missing_b = document("ja");
  missing_b.items.erase(missing_b.items.begin() + 1);
  // Against the baseline, a contradicting document in another language gives language_conflict,
  // and one in the same language gives multiple_document_conflict. Two absent languages count as
  // equal. With three documents, A is permitted in the baseline, prohibited in the English one and
  // contact_licensor in the second Japanese one, which gives one warning of each kind. The
  // "failed" source carries a prohibited A that must leave no trace.
  const std::vector<Case> cases = {
      {"language conflict",
       {source("a", document("ja")), source("b", document("en", {{'B', {"prohibited", std::nullopt}}}))},
       {"language_conflict:B"},
       {{'A', "permitted"}, {'B', "unknown"}}},
      {"condition differs between two Japanese documents",
       {source("a", document("ja")),
        source("b", document("ja", {{'C', {"permitted", "credit_preferred"}}}))},
       {"multiple_document_conflict:C"},
       {{'C', "unknown"}}},
      {"a document lacks an item",
       {source("a", document("ja")), source("b", missing_b)},
       {"multiple_document_conflict:B"},
       {{'B', "unknown"}}},
      {"two languageless documents are the same language",
       {source("a", document(std::nullopt)),
        source("b", document(std::nullopt, {{'A', {"prohibited", std::nullopt}}}))},
       {"multiple_document_conflict:A", "english_reference_only"},
       {{'A', "unknown"}}},
      {"every contradicting document warns once",
       {source("a", document("ja")), source("b", document("en", {{'A', {"prohibited", std::nullopt}}})),
        source("c", document("ja", {{'A', {"contact_licensor", std::nullopt}}}))},
       {"language_conflict:A", "multiple_document_conflict:A"},
       {{'A', "unknown"}}},
      {"unparsed sources are ignored",
       {source("a", std::nullopt), source("b", document("en", {{'A', {"prohibited", std::nullopt}}}), "failed"),
        source("c", document("ja"))},
       {},
       {{'A', "permitted"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProductTermsDetail d = detail_of(c.sources);
    EXPECT_EQ(codes(d), c.warnings);
    // Sources that the merge ignores must still be listed in the detail.
    EXPECT_EQ(d.sources.size(), c.sources.size());
    for (const auto& [letter, value] : c.values) {
      // The subscript works for A to C, which stand at 0 to 2. For X it would be 23 and at() would
      // throw, so the cases list no X.
      const TermItem& item = d.effective_items.at(static_cast<std::size_t>(letter - 'A'));
      EXPECT_EQ(item.value, value) << letter;
      // An unknown item must not keep the condition of one side, such as credit_preferred in the
      // case where C differs.
      if (value == "unknown") {
        EXPECT_EQ(item.condition, std::nullopt);
      }
    }
  }
  // The unparsed document does not make the English warning appear.
  TermsDocument unrecognized = document("en");
  // Here the source record says "parsed" and the document doesn't, the reverse of the "failed"
  // case above. With no usable document the items, the language and the warnings all stay empty.
  unrecognized.status = "unrecognized";
  const ProductTermsDetail none = detail_of({source("a", unrecognized)});
  EXPECT_TRUE(none.effective_items.empty());
  EXPECT_EQ(none.effective_language, std::nullopt);
  EXPECT_TRUE(none.warnings.empty());
}

TEST(TermsBaseline, SpecialNotes) {
  struct Case {
    std::string name;
    std::optional<std::string> note;
    std::optional<std::string> summary;
    bool conflict;
    std::vector<std::string> notes;
  };
  // The document's own note comes first. The summary text of X is added when a summary_conflict
  // warning names X and the text says something new: " None. " counts as blank, and a text equal
  // to the note isn't repeated.
  const std::vector<Case> cases = {
      {"note only", "Ask first", std::nullopt, false, {"Ask first"}},
      {"blank summary text", "Ask first", " None. ", true, {"Ask first"}},
      {"different summary text", "Ask first", "Ask twice", true, {"Ask first", "Ask twice"}},
      {"summary text equal to the note", "Ask first", "Ask first", true, {"Ask first"}},
      {"summary text without a conflict warning", std::nullopt, "Ask twice", false, {}},
      {"summary text only", std::nullopt, "Ask twice", true, {"Ask twice"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TermsDocument ja = document("ja");
    ja.special_note = c.note;
    ja.items.back().summary_raw_text = c.summary;
    // The same warning is given twice, so a merge that added one note per warning would list "Ask
    // twice" twice.
    if (c.conflict) ja.warnings = {{"summary_conflict", "X"}, {"summary_conflict", "X"}};
    const ProductTermsDetail d = detail_of({source("src", ja)});
    std::vector<std::string> notes;
    for (const auto& note : d.special_notes) {
      EXPECT_EQ(note.product_id, "booth:1");
      EXPECT_EQ(note.source_id, "src");
      EXPECT_EQ(note.language, "ja");
      notes.push_back(note.text);
    }
    EXPECT_EQ(notes, c.notes);
    EXPECT_EQ(d.has_special_note, !c.notes.empty());
  }
  // Two documents with the same note: one note each.
  TermsDocument ja = document("ja");
  ja.special_note = "Same";
  // Equal texts are dropped within one document, not across sources, because each note names the
  // source it came from.
  EXPECT_EQ(detail_of({source("a", ja), source("b", ja)}).special_notes.size(), 2u);
}

TEST(TermsBaseline, ProductKeys) {
  // The second number has 20 digits and is larger than an unsigned 64-bit integer can hold, so a
  // check that parsed the number into one would refuse it.
  for (const char* key : {"booth:1", "booth:98765432109876543210"}) {
    EXPECT_TRUE(is_booth_product_key(key)) << key;
  }
  // Refused are an empty number, zero, a leading zero, 21 digits, a capital in the prefix, a
  // letter, a sign and a trailing space.
  for (const char* key : {"booth:", "booth:0", "booth:012", "booth:123456789012345678901", "Booth:1",
                          "booth:12a", "booth:-1", "booth:+1", "booth:1 "}) {
    EXPECT_FALSE(is_booth_product_key(key)) << key;
  }
  EXPECT_EQ(join_terms_dir("/data"), std::filesystem::path("/data/terms"));
}

TEST(TermsBaseline, DetailWireForm) {
  zov_store::library_db_fixture::LibraryDb db;
  // The test stores no capture for this product. The call must still return a detail, with state
  // not_observed and empty lists, rather than an empty optional.
  auto detail = get_product_terms(*db, "booth:1");
  ASSERT_TRUE(detail);
  EXPECT_EQ(json::write_compact(json::to_value(*detail)),
            R"({"schemaVersion":"0.1","productId":"booth:1","state":"not_observed","observedAt":null,)"
            R"("captureProblem":null,"sources":[],"effectiveLanguage":null,"effectiveItems":[],)"
            R"("warnings":[],"hasSpecialNote":false,"specialNotes":[]})");

  // A document without a language also gets english_reference_only, after its own warning. The
  // whole text is compared, so field order counts, and absent values must be written as null
  // instead of being left out.
  TermsDocument en = document(std::nullopt);
  en.items.resize(1);
  en.warnings = {{"unrecognized_hashtags", std::nullopt}};
  en.special_note = "Note";
  const ProductTermsDetail d = detail_of({source("a", en)});
  EXPECT_EQ(
      json::write_compact(json::to_value(d)),
      R"({"schemaVersion":"0.1","productId":"booth:1","state":"parsed","observedAt":"t1","captureProblem":null,)"
      R"("sources":[{"sourceId":"a","sourceKind":"docs","sourceUrl":"https://docs.google.com/document/d/a",)"
      R"("googleFileId":"a","status":"parsed","fetchedAt":null,"problem":null,"document":{"sha256":")" +
          std::string(64, 'a') +
          R"(","parserVersion":"vn3-parser/1","status":"parsed","generatorVersion":null,"vn3Version":null,)"
          R"("language":null,"contentTitle":null,"licensor":null,"creditNotation":null,"hashtags":[],)"
          R"("agreementVersion":null,"specialNote":"Note","warnings":[{"code":"unrecognized_hashtags",)"
          R"("item":null}],"items":[{"item":"A","termKey":"vn3.A","value":"permitted","condition":null,)"
          R"("rawText":"raw","summaryRawText":null}]}}],"effectiveLanguage":null,"effectiveItems":[{"item":"A",)"
          R"("termKey":"vn3.A","value":"permitted","condition":null,"rawText":"raw","summaryRawText":null}],)"
          R"("warnings":[{"code":"unrecognized_hashtags","item":null},{"code":"english_reference_only",)"
          R"("item":null}],"hasSpecialNote":true,"specialNotes":[{"productId":"booth:1","sourceId":"a",)"
          R"("language":null,"text":"Note"}]})");
}

}  // namespace kiv::acquisition::terms_baseline_test
