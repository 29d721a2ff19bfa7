// The library list and product files requests: the reading rules, the
// explicit-null rule and the value rules as one table, and the defaults.
#include "acquisition/library_view/library_query.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"

namespace library_query_test {

namespace view = kiv::acquisition::library_view;
using kiv::json::Value;

// nlohmann's parse throws on malformed text, so a mistyped table row ends the test with an
// exception instead of passing for a refused request.
Value parse(const std::string& text) { return Value::parse(text); }

// The character takes three bytes in UTF-8, so japanese(1000) is 3000 bytes long. That lets the
// length rows tell a limit counted in characters from one counted in bytes.
std::string japanese(std::size_t characters) {
  std::string text;
  for (std::size_t i = 0; i < characters; ++i) text += "\xE3\x81\x82";  // U+3042
  return text;
}

// One table drives both sides: a row marked valid has to be accepted, and a row marked invalid has
// to be refused with the one code "invalid_params", whatever rule it breaks.
TEST(LibraryQuery, ValidationTable) {
  struct Case {
    std::string params;
    bool valid;
  };
  // 1000 characters (3000 bytes) pass and 1001 fail, which pins the limit for text to characters.
  // A byte limit of 1000 would refuse the first row already.
  const std::string long_ok = R"({"schemaVersion":"0.1","text":")" + japanese(1000) + "\"}";
  const std::string long_bad = R"({"schemaVersion":"0.1","text":")" + japanese(1001) + "\"}";
  // These two are plain ASCII, one byte for each character, so they pin the limit between 200 and
  // 201 but do not show whether it counts bytes or characters.
  const std::string category_ok = R"({"schemaVersion":"0.1","sourceCategory":")" + std::string(200, 'c') + "\"}";
  const std::string category_bad = R"({"schemaVersion":"0.1","sourceCategory":")" + std::string(201, 'c') + "\"}";
  // Versions gate keys: sort and vn3 are accepted under 0.3 but not under 0.1 or 0.2, while use
  // passes under 0.2 and is refused under 0.1 and 0.3. Among the object rows an explicit null
  // passes for sourceCategory alone. The largest offset accepted is 9007199254740991, which is
  // 2^53 - 1. Keys match by exact case, so "Limit" counts as unknown.
  const std::vector<Case> cases = {
      {"null", false},
      {"{}", false},
      {"\"0.1\"", false},
      {R"({"schemaVersion":"0.1"})", true},
      {R"({"schemaVersion":"0.4"})", false},
      {R"({"schemaVersion":null})", false},
      {R"({"schemaVersion":"0.2","sort":"title_asc"})", false},
      {R"({"schemaVersion":"0.1","sort":"title_asc"})", false},
      {R"({"schemaVersion":"0.3","sort":"title_asc"})", true},
      {R"({"schemaVersion":"0.3","sort":"size_asc"})", false},
      {R"({"schemaVersion":"0.3","sort":null})", false},
      {R"({"schemaVersion":"0.1","vn3":{}})", false},
      {R"({"schemaVersion":"0.2","vn3":{}})", false},
      {R"({"schemaVersion":"0.3","vn3":{}})", true},
      {R"({"schemaVersion":"0.3","vn3":null})", false},
      {R"({"schemaVersion":"0.3","vn3":{"items":["A","A"]}})", false},
      {R"({"schemaVersion":"0.3","vn3":{"items":["a"]}})", false},
      {R"({"schemaVersion":"0.3","vn3":{"items":["X"]}})", false},
      {R"({"schemaVersion":"0.3","vn3":{"items":["AB"]}})", false},
      {R"({"schemaVersion":"0.3","vn3":{"items":null}})", false},
      {R"({"schemaVersion":"0.3","vn3":{"items":[]}})", true},
      {R"({"schemaVersion":"0.3","vn3":{"state":"unread","items":["C","J"],"includeContact":true}})", true},
      {R"({"schemaVersion":"0.3","vn3":{"state":"later"}})", false},
      {R"({"schemaVersion":"0.3","vn3":{"State":"unread"}})", false},
      {R"({"schemaVersion":"0.3","vn3":[null,["W"]]})", true},
      {R"({"schemaVersion":"0.3","use":"vrchat_personal"})", false},
      {R"({"schemaVersion":"0.1","use":"vrchat_personal"})", false},
      {R"({"schemaVersion":"0.2","use":"vrchat_personal"})", true},
      {R"({"schemaVersion":"0.2","use":"VRChat_personal"})", false},
      {R"({"schemaVersion":"0.2","use":null})", false},
      {R"({"schemaVersion":"0.2","useMode":"available"})", false},
      {R"({"schemaVersion":"0.2","useMode":"all","use":"adult_content"})", true},
      {R"({"schemaVersion":"0.2","useMode":"some","use":"adult_content"})", false},
      {R"({"schemaVersion":"0.2","useMode":null,"use":"adult_content"})", false},
      {R"({"schemaVersion":"0.1","source":"gifts","state":"attention"})", true},
      {R"({"schemaVersion":"0.1","source":"shared"})", false},
      {R"({"schemaVersion":"0.1","state":"lost"})", false},
      {R"({"schemaVersion":"0.1","source":null})", false},
      {R"({"schemaVersion":"0.1","limit":0})", false},
      {R"({"schemaVersion":"0.1","limit":201})", false},
      {R"({"schemaVersion":"0.1","limit":200})", true},
      {R"({"schemaVersion":"0.1","limit":-1})", false},
      {R"({"schemaVersion":"0.1","limit":1.5})", false},
      {R"({"schemaVersion":"0.1","offset":9007199254740991})", true},
      {R"({"schemaVersion":"0.1","offset":9007199254740992})", false},
      {long_ok, true},
      {long_bad, false},
      {R"({"schemaVersion":"0.1","sourceCategory":""})", false},
      {R"({"schemaVersion":"0.1","sourceCategory":null})", true},
      {category_ok, true},
      {category_bad, false},
      {R"({"schemaVersion":"0.1","descriptionLinksTo":"booth:"})", false},
      {R"({"schemaVersion":"0.1","descriptionLinksTo":"booth:1a"})", false},
      {R"({"schemaVersion":"0.1","descriptionLinksTo":"booth:1"})", true},
      {R"({"schemaVersion":"0.1","descriptionLinksTo":"booth:007"})", true},
      {R"({"schemaVersion":"0.1","descriptionLinksTo":null})", false},
      {R"({"schemaVersion":"0.1","availabilityStatus":"unknown"})", true},
      {R"({"schemaVersion":"0.1","availabilityStatus":"gone"})", false},
      {R"({"schemaVersion":"0.1","availabilityStatus":null})", false},
      {R"({"schemaVersion":"0.1","page":2})", false},
      {R"({"schemaVersion":"0.1","Limit":2})", false},
      // The array form: eleven values at least, null leaving one unset.
      {R"(["0.1",null,null,null,null,"all","all","",null,null,null])", true},
      {R"(["0.1",null,null,null,null,"all","all","",null,null])", false},
      {R"(["0.1",null,null,null,null,"all","all","",null,null,null,20,0])", true},
      {R"(["0.1",null,null,null,null,"all","all","",null,null,null,20,0,1])", false},
  };
  for (const auto& c : cases) {
    // The trace is cut to 120 bytes because the length rows run to about 3000. The cut may split a
    // Japanese character, which affects nothing but the failure message.
    SCOPED_TRACE(c.params.substr(0, 120));
    EXPECT_EQ(static_cast<bool>(view::check_library_query(parse(c.params))), c.valid);
    // The request is checked a second time to reach its error, which is read only when the result
    // holds no value.
    if (auto checked = view::check_library_query(parse(c.params)); !checked) {
      EXPECT_EQ(checked.error(), "invalid_params");
    }
  }
}

// Settles what a caller may rely on when keys are left out, and how an absent sourceCategory
// differs from one sent as null.
TEST(LibraryQuery, DefaultsAndRawSourceCategory) {
  auto checked = view::check_library_query(parse(R"({"schemaVersion":"0.1"})"));
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->query.source, "all");
  EXPECT_EQ(checked->query.state, "all");
  EXPECT_EQ(checked->query.text, "");
  EXPECT_EQ(checked->query.limit, 50u);
  EXPECT_EQ(checked->query.offset, 0u);
  // Absent leaves the raw value unset. The null request below leaves query.source_category unset
  // but keeps a raw JSON null, so the two requests can still be told apart afterwards.
  EXPECT_FALSE(checked->raw_source_category);

  auto with_null = view::check_library_query(parse(R"({"schemaVersion":"0.1","sourceCategory":null})"));
  ASSERT_TRUE(with_null);
  EXPECT_FALSE(with_null->query.source_category);
  ASSERT_TRUE(with_null->raw_source_category);
  EXPECT_TRUE(with_null->raw_source_category->is_null());

  // In the array form sourceCategory is the tenth value. The array stops after the eleventh, so
  // limit is not given and falls back to 50, as in the object form.
  auto array = view::check_library_query(parse(R"(["0.1",null,null,null,null,"all","all","",null,"Avatar",null])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(*array->raw_source_category, "Avatar");
  EXPECT_EQ(array->query.limit, 50u);

  // Vectors compare element by element, so the order of the presets is fixed here as well as their
  // names.
  EXPECT_EQ(view::list_terms_preset_ids(),
            (std::vector<std::string>{"vrchat_personal", "vtuber_individual", "vtuber_corporate", "game_development",
                                      "outfit_for_sale", "merchandise_publication", "adult_content"}));
}

// The same scheme as the query table, for the request that names one product.
TEST(LibraryQuery, ProductFilesRequest) {
  struct Case {
    std::string params;
    bool valid;
  };
  // Leading zeros in the number are accepted ("booth:0012"), but the prefix has to match in case,
  // with no space before it and at least one digit after it. The array form needs both values, and
  // versions other than 0.1 in the table are refused.
  const std::vector<Case> cases = {
      {R"({"schemaVersion":"0.1","productId":"booth:12"})", true},
      {R"({"schemaVersion":"0.1","productId":"booth:0012"})", true},
      {R"(["0.1","booth:12"])", true},
      {R"(["0.1"])", false},
      {R"({"schemaVersion":"0.1","productId":"booth:12","limit":1})", false},
      {R"({"schemaVersion":"0.1"})", false},
      {R"({"schemaVersion":"0.1","productId":12})", false},
      {R"({"schemaVersion":"0.1","productId":"booth:"})", false},
      {R"({"schemaVersion":"0.1","productId":"booth:1a"})", false},
      {R"({"schemaVersion":"0.1","productId":"BOOTH:12"})", false},
      {R"({"schemaVersion":"0.1","productId":" booth:12"})", false},
      {R"({"schemaVersion":"0.2","productId":"booth:12"})", false},
      {R"({"schemaVersion":"0.1.0","productId":"booth:12"})", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    auto checked = view::check_product_files_request(parse(c.params));
    EXPECT_EQ(static_cast<bool>(checked), c.valid);
    // Reading the error is valid only for a refused request, hence the guard.
    if (!checked) {
      EXPECT_EQ(checked.error(), "invalid_params");
    }
  }
}

}  // namespace library_query_test
