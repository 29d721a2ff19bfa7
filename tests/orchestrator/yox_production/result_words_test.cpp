// The word filters of upload and local-test results.
#include "orchestrator/yox_production/release/result_words.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace result_words_test {

using namespace kiv::orchestrator;
using kiv::json::Value;
using Text = std::optional<std::string>;

// One table drives both classifiers, because their word lists overlap without being equal: "build"
// is kept by both, "ownership" only for uploads and "bridge_outdated" only for local tests.
TEST(ResultWords, FailureReasonsOfUploadsAndLocalTests) {
  // Both flags false means that neither classifier keeps the text. Those rows hold wrong case, a
  // space at either end, the empty text and a longer word that starts with a known one.
  struct Case {
    const char* reason;
    bool upload;
    bool local_test;
  };
  const std::vector<Case> cases = {
      {"sign_in_required", true, true},
      {"build", true, true},
      {"editor_unavailable", true, true},
      {"scene_not_saved", true, true},
      {"upload", true, false},
      {"ownership", true, false},
      {"thumbnail_missing", true, false},
      {"agreement_declined", true, false},
      {"no_publish_permission", true, false},
      {"bridge_outdated", false, true},
      {"platform_unsupported", false, true},
      {"Sign_In_Required", false, false},
      {" sign_in_required", false, false},
      {"sign_in_required ", false, false},
      {"", false, false},
      {"uploads", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // A kept word comes back unchanged, so the reason itself serves as the expected value;
    // anything else must give an empty optional rather than an empty string.
    EXPECT_EQ(classify_upload_failure_reason(std::string(c.reason)), c.upload ? Text(c.reason) : Text());
    EXPECT_EQ(classify_local_test_failure_reason(std::string(c.reason)), c.local_test ? Text(c.reason) : Text());
  }
  // A text with an embedded NUL after a known word is not that word.
  EXPECT_EQ(classify_upload_failure_reason(std::string("build\0x", 7)), Text());
  EXPECT_EQ(classify_upload_failure_reason(std::nullopt), Text());
  EXPECT_EQ(classify_local_test_failure_reason(std::nullopt), Text());
}

TEST(ResultWords, SourcesAndAvatarIds) {
  for (const char* source : {"panel", "kiv_session"}) {
    EXPECT_EQ(keep_known_upload_source(std::string(source)), Text(source));
    EXPECT_EQ(keep_known_local_test_source(std::string(source)), Text(source));
  }
  // Matching is exact here too: a capital letter or a hyphen in place of the underscore is enough
  // to lose the source.
  for (const char* source : {"Panel", "kiv-session", "", "sdk"}) {
    EXPECT_EQ(keep_known_upload_source(std::string(source)), Text()) << source;
    EXPECT_EQ(keep_known_local_test_source(std::string(source)), Text()) << source;
  }
  EXPECT_EQ(keep_known_upload_source(std::nullopt), Text());

  // The capital hex digits must survive as given, so the filter checks the id without normalising
  // its case.
  const std::string upper = "avtr_0123ABCD-89AB-CDEF-0123-456789ABCDEF";
  EXPECT_EQ(keep_valid_avatar_id(upper), Text(upper));
  // Each id breaks one rule: a first group of seven digits instead of eight, a further group after
  // a complete id, a prefix in capitals, and no text at all.
  for (const std::string bad : {"avtr_0123ABC-89AB-CDEF-0123-456789ABCDEF",
                                "avtr_0123ABCD-89AB-CDEF-0123-456789ABCDEF-0123",
                                "AVTR_0123ABCD-89AB-CDEF-0123-456789ABCDEF", ""}) {
    EXPECT_EQ(keep_valid_avatar_id(bad), Text()) << bad;
  }
  EXPECT_EQ(keep_valid_avatar_id(std::nullopt), Text());
}

TEST(ResultWords, SdkObservationsKeptOnlyWhenChecked) {
  struct Case {
    const char* json;
    bool kept;
  };
  // What decides is a string member "state" equal to "checked" or "partial", wherever it stands in
  // an object. A number, a null, an array or a bare string holding the right word is refused
  // without an error.
  const std::vector<Case> cases = {
      {R"({"state":"checked","signedIn":true,"user":"x"})", true},
      {R"({"items":[],"state":"partial"})", true},
      {R"({"state":"Checked"})", false},
      {R"({"state":"unchecked"})", false},
      {R"({"state":1})", false},
      {R"({"state":null})", false},
      {R"({"signedIn":true})", false},
      {R"(["checked"])", false},
      {R"("checked")", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Value value = Value::parse(c.json);
    auto kept = keep_sdk_observation_if_checked(value);
    // Presence is compared first, so the dump below is reached only when there is a value to read.
    EXPECT_EQ(kept.has_value(), c.kept);
    if (kept) {
      EXPECT_EQ(kept->dump(), value.dump());  // whole, members in their order
    }
  }
  EXPECT_FALSE(keep_sdk_observation_if_checked(std::nullopt));
}

}  // namespace result_words_test
