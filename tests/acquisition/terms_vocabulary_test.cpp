/*
 * Checks the built-in VN3 vocabulary and terms presets, and the JSON readers for documents of
 * those two kinds. The shared tables are pinned by size, order and sample entries, so a change to
 * the built-in data has to be matched here. The readers get small inline documents: unknown fields
 * are accepted, while a repeated field or a missing required one refuses the whole document. No
 * test changes the shared tables, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include "acquisition/terms/terms_presets.hpp"
#include "acquisition/terms/vn3/vn3_vocabulary.hpp"

namespace kiv::acquisition::terms_vocabulary_test {

TEST(Vn3Vocabulary, BuiltInDocumentReads) {
  const Vocabulary& v = shared_vn3_vocabulary();
  // Comparing addresses shows that repeated calls return one shared object rather than equal
  // copies.
  EXPECT_EQ(&v, &shared_vn3_vocabulary());
  EXPECT_EQ(v.keys.size(), 24u);
  EXPECT_EQ(vn3_term_key(v, 'A'), "vn3.A.personal_use");
  EXPECT_EQ(vn3_term_key(v, 'X'), "vn3.X.special_note");
  ASSERT_EQ(v.values.size(), 37u);
  EXPECT_EQ(v.values[3], (Choice{"Permitted", "permitted", std::nullopt}));
  EXPECT_EQ(v.values.back().condition, "private_use_only");
  // Titles are indexed from zero, so index 3 is group 4, and they come without spaces, as do the
  // headings and labels below.
  EXPECT_EQ(vn3_group_titles(v, "en")[3], "4.Editing");
  EXPECT_EQ(vn3_group_titles(v, "fr")[8], "9.Specialnote");  // any other language reads English
  EXPECT_EQ(vn3_group_titles(v, "ja")[8], "9.特記事項");
  EXPECT_EQ(vn3_heading(v, "ja", 'A'), "個人による利用");
  EXPECT_EQ(vn3_heading(v, "en", 'O'),
            "Videoproduction,livestreaming(includingYouTube),andbroadcasting");
  EXPECT_EQ(vn3_heading(v, "en", 'X'), std::nullopt);  // the special note has none
  EXPECT_EQ(vn3_summary_label(v, "en", 'V'), "Creditnotation");
  EXPECT_EQ(vn3_summary_label(v, "ja", 'Q'), "有体物(グッズ)への利用");
  for (const auto& [language, labels] : v.summary_labels) EXPECT_EQ(labels.size(), 23u) << language;
  // Every wording that is a prefix of another (ignoring ASCII case) comes first.
  for (std::size_t i = 0; i < v.values.size(); ++i) {
    // Example: "Permitted" is at index 3, so a longer wording that begins with it must stand at
    // index 4 or later; at index 2 it would fail here with i = 3 and j = 2.
    for (std::size_t j = 0; j < i; ++j) {
      EXPECT_FALSE(v.values[i].text.size() < v.values[j].text.size() &&
                   v.values[j].text.starts_with(v.values[i].text))
          << v.values[i].text;
    }
  }
}

TEST(Vn3Vocabulary, ListedVersionPairs) {
  const Vocabulary& v = shared_vn3_vocabulary();
  // The pair is looked up as a whole: 1.11 and 1.00 both occur in listed pairs, yet generator 1.11
  // with licence 1.00 is refused. The match is exact, so the trailing space in "1.11 " is enough
  // to fail.
  struct Case {
    const char* generator;
    const char* vn3;
    bool listed;
  };
  // Licence 1.00 was printed by generator 1.00 only.
  for (const Case& c : {Case{"1.10", "1.10", true}, Case{"1.11", "1.10", true},
                        Case{"1.00", "1.00", true}, Case{"1.10", "1.11", false},
                        Case{"1.11", "1.11", false}, Case{"1.11", "1.00", false},
                        Case{"1.00", "1.10", false}, Case{"1.11 ", "1.10", false}}) {
    EXPECT_EQ(is_listed_vn3_version(v, c.generator, c.vn3), c.listed) << c.generator << "/" << c.vn3;
  }
}

TEST(Vn3Vocabulary, ReaderRules) {
  const std::string minimal =
      R"({"parserVersion":"x","versions":[["1","2"]],"keys":{"A":"k"},"headings":{"en":{}},)"
      R"("groups":{"en":[]},"summaryLabels":{"en":[null,"L"]},"extra":{"deep":[1,2]},)"
      R"("values":[{"text":"t","value":"v","condition":null},{"text":"u","value":"w"}]})";
  auto read = parse_vn3_vocabulary_json(minimal);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->versions, (std::vector<Vn3VersionPair>{{"1", "2"}}));
  EXPECT_EQ(read->values[0].condition, std::nullopt);
  EXPECT_EQ(read->values[1].condition, std::nullopt);
  EXPECT_EQ(read->summary_labels.at("en")[1], "L");

  struct Refusal {
    std::string from;
    std::string to;
    std::string message;
  };
  // The edit of `extra` shows that repeated names are refused even inside a field the reader
  // otherwise ignores.
  const std::vector<Refusal> refusals = {
      {R"("keys":{"A":"k"})", R"("keys":{"A":"k","A":"l"})", "duplicate field `A`"},
      {R"("parserVersion":"x")", R"("parserVersion":"x","parserVersion":"y")",
       "duplicate field `parserVersion`"},
      {R"("extra":{"deep":[1,2]})", R"("extra":{"deep":1,"deep":2})", "duplicate field `deep`"},
      {R"("versions":[["1","2"]],)", "", "missing field `versions`"},
      {R"([["1","2"]])", R"([["1","2","3"]])", "invalid length"},
      {R"("text":"u",)", "", "missing field `text`"},
  };
  for (const Refusal& r : refusals) {
    std::string text = minimal;
    // Only the first match is replaced, and `from` must occur in the document: replace() throws
    // when find() gives npos.
    text.replace(text.find(r.from), r.from.size(), r.to);
    auto refused = parse_vn3_vocabulary_json(text);
    ASSERT_FALSE(refused) << text;
    EXPECT_NE(refused.error().find(r.message), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find(" at line 1 column "), std::string::npos) << refused.error();
  }
  EXPECT_FALSE(parse_vn3_vocabulary_json(minimal + " x"));
}

TEST(TermsPresets, BuiltInPresetsInDocumentOrder) {
  const std::vector<Preset>& presets = shared_terms_presets();
  std::vector<std::string> ids;
  for (const auto& p : presets) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"vrchat_personal", "vtuber_individual", "vtuber_corporate",
                                           "game_development", "outfit_for_sale",
                                           "merchandise_publication", "adult_content"}));
  EXPECT_EQ(*find_terms_preset(presets, "vtuber_individual"),
            (Preset{"vtuber_individual", {"A", "C", "O"}, true, {"A"}, {}}));
  EXPECT_EQ(find_terms_preset(presets, "game_development")->advisory_items,
            std::vector<std::string>{"N"});
  EXPECT_FALSE(find_terms_preset(presets, "adult_content")->commercial);
  // An unknown id gives a null pointer, so the dereferences above hold only while those ids stay
  // in the built-in list.
  EXPECT_EQ(find_terms_preset(presets, "missing"), nullptr);
  for (const auto& p : presets) {
    if (p.id != "game_development") {
      EXPECT_TRUE(p.advisory_items.empty()) << p.id;
    }
  }
}

TEST(TermsPresets, ReaderSkipsVersionAndRefusesRepeats) {
  auto read = parse_terms_presets_json(
      R"({"version":"2","presets":[{"id":"a","items":["A"],"commercial":true,"explicitCommercial":[],"note":1}]})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (std::vector<Preset>{{"a", {"A"}, true, {}, {}}}));
  EXPECT_FALSE(parse_terms_presets_json(
      R"({"presets":[{"id":"a","id":"b","items":[],"commercial":true,"explicitCommercial":[]}]})"));
  // `commercial` has no default: leaving it out refuses the document, as does leaving out
  // `presets`.
  EXPECT_FALSE(parse_terms_presets_json(R"({"presets":[{"id":"a","items":[],"explicitCommercial":[]}]})"));
  EXPECT_FALSE(parse_terms_presets_json(R"({"version":"1"})"));
}

}  // namespace kiv::acquisition::terms_vocabulary_test
