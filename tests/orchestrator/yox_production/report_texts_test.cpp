// Cleaning editor status texts and choosing an error's readable detail.
#include "orchestrator/yox_production/release/report_texts.hpp"

#include <gtest/gtest.h>

#include <string>

namespace report_texts_test {

namespace ko = kiv::orchestrator;

TEST(ReportTexts, SanitizeDropsControlsAndCountsKeptCharacters) {
  const std::string letters(250, 'a');
  // The leading tab is dropped before counting starts, so it takes none of the 200 places.
  EXPECT_EQ(ko::sanitize_result_text("\t" + letters + "\n", 200), std::string(200, 'a'));
  // Carriage return, DEL and the two-byte control U+0085 go; the line feed and é stay.
  EXPECT_EQ(ko::sanitize_result_text("a\r\nb\x7f\xC2\x85\xC3\xA9", 200), "a\nb\xC3\xA9");
  // The limit counts characters, not bytes: two of three kana are six of nine bytes.
  EXPECT_EQ(ko::sanitize_result_text("\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86", 2), "\xE3\x81\x82\xE3\x81\x84");
  EXPECT_EQ(ko::sanitize_result_text("abc", 0), "");
}

// The status prefix is cut first, then cleaned: removed controls still count.
TEST(ReportTexts, CleanTextPrefixCutsThenDropsControls) {
  const std::string status = std::string(10, 'a') + "\t" + std::string(10, 'b') + "\n" + std::string(228, 'c');
  // The first 200 characters are 10 + 1 + 10 + 1 + 178; without the tab 199 remain.
  EXPECT_EQ(ko::clean_text_prefix(status, 200), std::string(10, 'a') + std::string(10, 'b') + "\n" + std::string(178, 'c'));
  EXPECT_EQ(ko::clean_text_prefix("a\r\nb\x7f\xC2\x85\xC3\xA9", 200), "a\nb\xC3\xA9");
  EXPECT_EQ(ko::clean_text_prefix("\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86", 2), "\xE3\x81\x82\xE3\x81\x84");
  // Both tabs use up the limit, so nothing is left of "ab".
  EXPECT_EQ(ko::clean_text_prefix("\t\tab", 2), "");
}

// Params may be absent, lack "detail" or hold a number or boolean there; only a text replaces the
// code.
TEST(ReportTexts, DetailOrCode) {
  ko::AppErrorV1 error;
  error.code = "kiv.yox_production.upload_failed";
  EXPECT_EQ(ko::error_detail_or_code(error), error.code);
  error.params = ko::ParamMap{{"other", "x"}};
  EXPECT_EQ(ko::error_detail_or_code(error), error.code);
  (*error.params)["detail"] = 3;
  EXPECT_EQ(ko::error_detail_or_code(error), error.code);
  (*error.params)["detail"] = true;
  EXPECT_EQ(ko::error_detail_or_code(error), error.code);
  (*error.params)["detail"] = "Unity stopped.";
  EXPECT_EQ(ko::error_detail_or_code(error), "Unity stopped.");
}

}  // namespace report_texts_test
