// The built-in VN3 vocabulary and presets against their published tables,
// and the shared terms patterns.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "acquisition/terms/terms_patterns.hpp"
#include "acquisition/terms/terms_presets.hpp"
#include "acquisition/terms/vn3/vn3_vocabulary.hpp"

namespace embedded_terms_test {

namespace acq = kiv::acquisition;
using kiv::json::Value;

// The vocabulary is read two ways: through the shared parsed object for its tables, and as the
// embedded JSON text for its version alone. The English texts expected below carry no spaces, as
// in "PersonalUse", so a table entry written with spaces fails here.
TEST(EmbeddedTerms, VocabularyTables) {
  const acq::Vocabulary& v = acq::shared_vn3_vocabulary();
  const Value document = Value::parse(acq::embedded_vn3_vocabulary_text());
  EXPECT_EQ(document["parserVersion"], "vn3-parser/1");
  // The position in this list stands for the letter: index 0 is A and index 23 is X. An entry put
  // in the middle shifts all later letters, and with fewer than 24 entries the loop below would
  // read past the end.
  const char* keys[] = {"personal_use",        "corporate_use",         "social_platform_upload",
                        "gaming_platform_upload", "third_party_use",     "sexual_expression",
                        "violence",            "political_religious_use", "adjustment",
                        "modification",        "modify_other_data",     "outsource_modification",
                        "redistribution",      "modified_distribution", "video_streaming",
                        "publication",         "merchandise",           "software_integration",
                        "mesh_weight_derivative", "independent_derivative", "fan_works",
                        "credit",              "rights_assignment",     "special_note"};
  for (char letter = 'A'; letter <= 'X'; ++letter) {
    // For 'M' the index is 12, which gives "vn3.M.redistribution". The std::string around "vn3."
    // makes each + append; a bare literal plus a char would be pointer arithmetic.
    EXPECT_EQ(acq::vn3_term_key(v, letter), std::string("vn3.") + letter + "." + keys[letter - 'A']);
  }
  // The whole vector is compared, so the number of groups and their order are pinned along with
  // the wording. Each title keeps its printed number, which is one more than its index.
  EXPECT_EQ(acq::vn3_group_titles(v, "en"),
            (std::vector<std::string>{"1.Mainpurpose(s)ofusingtheDigitalContent", "2.Uploadtointernetservices",
                                      "3.SensationalExpressions", "4.Editing", "5.Distributionandredistribution",
                                      "6.Useonmediaand/orinotherproducts", "7.Derivativework", "8.Others",
                                      "9.Specialnote"}));
  EXPECT_EQ(acq::vn3_group_titles(v, "ja"),
            (std::vector<std::string>{"1.利用主体", "2.オンラインサービスへのアップロード", "3.センシティブな表現",
                                      "4.加工", "5.再配布・配布", "6.メディア・プロダクトへの使用", "7.二次創作",
                                      "8.その他", "9.特記事項"}));
  // Headings and summary labels are separate lookups by language and letter. A few letters are
  // checked word for word here; the loop below checks only that the others exist.
  EXPECT_EQ(acq::vn3_heading(v, "en", 'A'), "PersonalUse");
  EXPECT_EQ(acq::vn3_heading(v, "ja", 'A'), "個人による利用");
  EXPECT_EQ(acq::vn3_heading(v, "en", 'M'), "Redistributionoftheoriginalversion");
  EXPECT_EQ(acq::vn3_heading(v, "ja", 'M'), "未改変状態での再配布");
  EXPECT_EQ(acq::vn3_summary_label(v, "en", 'V'), "Creditnotation");
  EXPECT_EQ(acq::vn3_summary_label(v, "ja", 'V'), "クレジット表記");
  // X has a term key, special_note, but no heading of its own. The lookup reports that as nullopt,
  // so callers walking A to X must expect an empty result at the last letter.
  EXPECT_EQ(acq::vn3_heading(v, "en", 'X'), std::nullopt);
  // Every item A to W has its heading and summary label in both languages.
  for (const char* language : {"en", "ja"}) {
    for (char letter = 'A'; letter <= 'W'; ++letter) {
      // This tests presence only, not wording. The streamed language and letter name the failing
      // pair, for example "jaK".
      EXPECT_TRUE(acq::vn3_heading(v, language, letter)) << language << letter;
      EXPECT_TRUE(acq::vn3_summary_label(v, language, letter)) << language << letter;
    }
  }
  // Licence 1.00 printed group 5's English title the other way round.
  EXPECT_EQ(acq::vn3_group_title_printings(v, "en", 4),
            (std::vector<std::string_view>{"5.Distributionandredistribution",
                                           "5.Redistributionanddistribution"}));
  // The group index counts from zero, so 4 is the group whose title starts with "5.". A group
  // printed one way gives a list of one, so callers can treat both languages alike.
  EXPECT_EQ(acq::vn3_group_title_printings(v, "ja", 4),
            std::vector<std::string_view>{"5.再配布・配布"});

  using C = std::optional<std::string>;
  // Each row is the printed text, the resulting permission and an optional condition. Some texts
  // are the beginning of others: "Notnecessary" and "Notnecessary,butpreferred" are both
  // permitted, but only the longer one carries credit_preferred, so a match on the beginning alone
  // would lose the condition. "Notapplicable" counts as prohibited.
  const std::vector<acq::Choice> values = {
      {"Notapplicable", "prohibited", C()},
      {"Notnecessary", "permitted", C()},
      {"Notnecessary,butpreferred", "permitted", C("credit_preferred")},
      {"Permitted", "permitted", C()},
      {"Permitted(ContentRatingisrequired)", "permitted", C("content_rating_required")},
      {"Permitted(includingpermissiontopublishas\u201cPublic\u201donVRChat,forexample)",
       "permitted", C()},
      {"PermittedONLYforfreedistributioninaccordancetothetermsstipulatedinthisagreement",
       "permitted", C("free_distribution_only")},
      {"PermittedONLYtobedonebetweentheUser(s)", "permitted", C("between_users_only")},
      {"Permittedifthemodifiedversionisobviouslydifferentfromtheoriginalversion("
       "nottobemistakenasanofficialrelease)",
       "permitted", C("modified_distinguishable")},
      {"Permittedinlimitedpublication(includingpermissiontopublishas\u201cPrivate\u201donVRChat,"
       "forexample)",
       "permitted", C("limited_publication_only")},
      {"Permittedtouseinactivitieswithcommercialornon-profit-seekingpurposes", "permitted",
       C("commercial_and_non_profit")},
      {"Permittedtouseinnon-profit-seekingactivitiesthatmayincurcharges", "permitted",
       C("non_profit_only")},
      {"Permittedtouseinprivateandpersonalarenaonly", "permitted", C("private_use_only")},
      {"PleasecontacttheLicensor(s)", "contact_licensor", C()},
      {"Prohibited", "prohibited", C()},
      {"Prohibited,exceptforprivateuse.", "prohibited", C("private_use_exception")},
      {"Publicizingforbothcommercialandnon-profit-seekingpurposes("
       "includingdistributionandtransmission)ispermitted",
       "permitted", C("commercial_and_non_profit")},
      {"Publicizingfornon-profit-seekingactivitiesthatmayincurcharges("
       "includingdistributionandtransmission)ispermitted",
       "permitted", C("non_profit_only")},
      {"オリジナルと異なることが分かる程度に改変した場合は許可します(公式書籍と誤解されないため)",
       "permitted", C("modified_distinguishable")},
      {"オリジナルと異なることが分かる程度に改変した場合は許可します(公式配信と誤解されないため)",
       "permitted", C("modified_distinguishable")},
      {"ユーザー間で行うことを許可します", "permitted", C("between_users_only")},
      {"不要です", "permitted", C()},
      {"不要ですがあると嬉しいです", "permitted", C("credit_preferred")},
      {"営利・非営利の目的問わず利用を許可します", "permitted", C("commercial_and_non_profit")},
      {"営利・非営利の目的問わず配布等(頒布、送信を含む)を許可します", "permitted",
       C("commercial_and_non_profit")},
      {"権利者に個別に問い合わせて下さい", "contact_licensor", C()},
      {"無償に限り本利用規約に従わせることを条件に許可します", "permitted",
       C("free_distribution_only")},
      {"許可します", "permitted", C()},
      {"許可します(ただし棲み分けはおこなうこと)", "permitted", C("content_rating_required")},
      {"許可します(例えばVRChatにてPublicでの公開の許可を含みます)", "permitted", C()},
      {"許可しません", "prohibited", C()},
      {"許可しません(ただし私的使用(プライベートな範囲での利用)については禁止しません)",
       "prohibited", C("private_use_exception")},
      {"該当するデータではありません", "prohibited", C()},
      {"非営利および非営利有償目的での利用を許可します", "permitted", C("non_profit_only")},
      {"非営利および非営利有償目的での配布等(頒布、送信を含む)を許可します", "permitted",
       C("non_profit_only")},
      {"対象を限定しての公開を許可します(例えばVRChatにてPrivateでの公開の許可を含みます)",
       "permitted", C("limited_publication_only")},
      {"私的かつ本人のみによる利用に限り許可します", "permitted", C("private_use_only")},
  };
  // Comparing the full table makes an added, missing, reworded or reordered choice fail, not just
  // a wrong permission.
  EXPECT_EQ(v.values, values);
}

TEST(EmbeddedTerms, PresetsTable) {
  using L = std::vector<std::string>;
  // The two trailing lists have the same type and are empty in most rows. Only vtuber_individual
  // fills the first of them, with A, and only game_development fills the second, with N; these two
  // rows reveal a reader that swaps them.
  const std::vector<acq::Preset> expected = {
      {"vrchat_personal", L{"C", "J"}, false, L{}, L{}},
      {"vtuber_individual", L{"A", "C", "O"}, true, L{"A"}, L{}},
      {"vtuber_corporate", L{"B", "O"}, true, L{}, L{}},
      {"game_development", L{"R"}, true, L{}, L{"N"}},
      {"outfit_for_sale", L{"S", "T"}, true, L{}, L{}},
      {"merchandise_publication", L{"P", "Q"}, true, L{}, L{}},
      {"adult_content", L{"F"}, false, L{}, L{}},
  };
  EXPECT_EQ(acq::shared_terms_presets(), expected);
  // The version is a JSON string, not a number, so the comparison is with "1" in quotes.
  EXPECT_EQ(Value::parse(acq::embedded_terms_presets_text())["version"], "1");
}

TEST(EmbeddedTerms, UrlRecognizer) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"see https://example.com/terms.html for terms", {"https://example.com/terms.html"}},
      {"<a href=\"http://a.b/c?d=1\">x</a>", {"http://a.b/c?d=1"}},
      {"https://a/b'c https://d/e`f https://g/h<i", {"https://a/b", "https://d/e", "https://g/h"}},
      {"https://a/b\u3000next\u00a0https://c/d\u0085e", {"https://a/b", "https://c/d"}},
      {"https://a/b\u200bc", {"https://a/b\u200bc"}},  // ZERO WIDTH SPACE is no White_Space
      {"https://a/b\u2028c\u1680", {"https://a/b"}},
      {"HTTPS://A/B ftp://x https:/y http://", {}},
  };
  // The result lists the URLs in text order; text without one gives an empty list rather than an
  // error.
  for (const auto& [text, urls] : cases) EXPECT_EQ(acq::find_terms_urls(text), urls) << text;
  // Addresses are compared, not contents: repeated calls must hand out one shared recognizer
  // instead of building a new one.
  EXPECT_EQ(&acq::terms_url_recognizer(), &acq::terms_url_recognizer());
}

TEST(EmbeddedTerms, PacingIsShared) {
  // The reference matters, since a copy would have a different address and its own state.
  auto& pacing = acq::terms_download_pacing();
  EXPECT_EQ(&pacing, &acq::terms_download_pacing());
  // The state is shared, so last_request is read under its mutex. The lock is held until the test
  // ends; calling anything here that takes the same mutex would block.
  std::lock_guard lock(pacing.mutex);
  // This holds only while nothing in the same process has recorded a request yet. A test that does
  // so and runs earlier would make it fail.
  EXPECT_FALSE(pacing.last_request);
}

}  // namespace embedded_terms_test
