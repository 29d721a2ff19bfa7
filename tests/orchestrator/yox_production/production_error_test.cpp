// The production error builders and the texture option reader that answers
// with them.
#include "orchestrator/yox_production/production_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "orchestrator/yox_production/texture_memory/texture_options.hpp"

namespace production_error_test {

using namespace kiv::orchestrator;
using kiv::json::Value;

// Pins the exact outcome of turning failures from files, JSON, zip archives, the library and the
// recipe store into one error record, and of reading texture options that fail with such a record.
// The first test compares whole compact JSON texts, so key order and omitted keys count there. The
// others look at single members, mostly the text stored under "detail". Expected texts are
// literals wherever the wording itself is part of the contract, and come from the source error
// where only the pass-through matters.
std::string compact(const AppErrorV1& error) { return kiv::json::to_compact(error); }

TEST(ProductionErrorBuilders, RecordFormsAndTheProjectOpenHint) {
  struct Case {
    AppErrorV1 error;
    std::string expected;
  };
  // This piece sits between the code and the params in each expected text. Each document is joined
  // as one string, so a moved or added key fails the comparison even when the values are right.
  const std::string common =
      R"("category":"validation","messageKey":"errors.yoxProduction.failed",)";
  const std::vector<Case> cases = {
      {yox_production_error_from_str("source_missing", ""),
       R"({"schemaVersion":1,"code":"kiv.yox_production.source_missing",)" + common +
           R"("params":{"detail":""},"recoverable":true,"retryable":false,"correlationId":"yox-production"})"},
      {yox_production_error_from_text("project_open", "Unity holds the work project."),
       R"({"schemaVersion":1,"code":"kiv.yox_production.project_open",)" + common +
           R"("params":{"detail":"Unity holds the work project. You can save and close Unity first.",)"
           R"("suggestedAction":"yox.production.closeEditor"},"recoverable":true,"retryable":false,)"
           R"("correlationId":"yox-production"})"},
      // Only the exact code carries the hint.
      {yox_production_error_from_str("project_opened", "x"),
       R"({"schemaVersion":1,"code":"kiv.yox_production.project_opened",)" + common +
           R"("params":{"detail":"x"},"recoverable":true,"retryable":false,"correlationId":"yox-production"})"},
      {yox_production_error_from_str("project_ope", "x"),
       R"({"schemaVersion":1,"code":"kiv.yox_production.project_ope",)" + common +
           R"("params":{"detail":"x"},"recoverable":true,"retryable":false,"correlationId":"yox-production"})"},
  };
  // For project_open the hint is added to the caller's detail after one space, and suggestedAction
  // follows inside params. The near misses, one letter longer and one letter shorter, show that
  // the code is matched whole and not by prefix.
  for (const auto& c : cases) EXPECT_EQ(compact(c.error), c.expected);
}

TEST(ProductionErrorBuilders, DetailSources) {
  // Each params entry is a variant, and std::get throws if "detail" holds something other than a
  // string. A wrong type therefore also fails the test.
  auto detail = [](const AppErrorV1& e) { return std::get<std::string>(e.params->at("detail")); };
  const std::error_code missing(ENOENT, std::generic_category());
  const AppErrorV1 io = yox_production_error_from_io_error("import_failed", missing);
  EXPECT_EQ(io.code, "kiv.yox_production.import_failed");
  EXPECT_EQ(detail(io), missing.message());
  // The line above only proves that the builder passes on the message of the error code. This
  // literal fixes the words themselves, which come from the C library's text for ENOENT.
  EXPECT_EQ(detail(io), "No such file or directory");

  // With an os_error set, the detail is the system's text alone. The longer message, with its path
  // /p/x, does not reach the record.
  kiv::common::FsError fs{kiv::common::FsErrorKind::NotFound, ENOENT, "cannot open /p/x: No such file or directory"};
  EXPECT_EQ(detail(yox_production_error_from_io_error("import_failed", fs)), "No such file or directory");
  // Zero means there is no system error to describe, so the builder falls back to the whole
  // message, path included.
  fs.os_error = 0;
  EXPECT_EQ(detail(yox_production_error_from_io_error("import_failed", fs)), fs.message);

  auto parsed = kiv::json::parse("{\"a\":}");
  ASSERT_FALSE(parsed);
  const AppErrorV1 json = yox_production_error_from_json_error("receipt_invalid", parsed.error());
  EXPECT_EQ(detail(json), parsed.error().to_string());
  // The column is left open on purpose: the check needs a position in the detail but does not
  // depend on how the parser counts columns.
  EXPECT_NE(detail(json).find(" at line 1 column "), std::string::npos);

  // The zip and library builders take no code from the caller. Each has a fixed one:
  // source_invalid for zip, library_failed for library.
  const AppErrorV1 zip = yox_production_error_from_zip_error("bad central directory");
  EXPECT_EQ(zip.code, "kiv.yox_production.source_invalid");
  EXPECT_EQ(detail(zip), "bad central directory");
  const AppErrorV1 library = yox_production_error_from_library_error("database is locked");
  EXPECT_EQ(library.code, "kiv.yox_production.library_failed");
  EXPECT_EQ(detail(library), "database is locked");
}

// Each converter here ends in the code store_failed, whatever the source error was, so only the
// detail tells the cases apart. RevisionConflict{7}, for example, keeps its number in the text
// "stored revision is 7".
TEST(ProductionErrorBuilders, StoreFailedConverters) {
  auto detail = [](const AppErrorV1& e) { return std::get<std::string>(e.params->at("detail")); };
  struct Case {
    AppErrorV1 error;
    std::string detail;
  };
  auto parsed = kiv::json::parse("[1,");
  ASSERT_FALSE(parsed);
  const std::vector<Case> cases = {
      {yox_store_error_from_recipe_store_error({RecipeStoreError::RevisionConflict{7}}),
       "revision conflict: stored revision is 7"},
      {yox_store_error_from_recipe_store_error({RecipeStoreError::InvalidRecipeId{}}), "invalid recipe id"},
      {yox_store_error_from_recipe_store_error({RecipeStoreError::Other{"disk full"}}), "disk full"},
      {yox_store_error_from_io_error(std::error_code(EACCES, std::generic_category())), "Permission denied"},
      {yox_store_error_from_io_error(kiv::common::FsError{kiv::common::FsErrorKind::Io, ENOSPC, "cannot write"}),
       "No space left on device"},
      {yox_store_error_from_json_error(parsed.error()), parsed.error().to_string()},
      {yox_store_error_from_json_error("missing field `runId` at line 1 column 2"),
       "missing field `runId` at line 1 column 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    EXPECT_EQ(c.error.code, "kiv.yox_production.store_failed");
    EXPECT_EQ(c.error.category, ErrorCategory::Validation);
    EXPECT_TRUE(c.error.recoverable);
    EXPECT_FALSE(c.error.retryable);
    // One entry means detail alone, without a suggestedAction. The assertion also stops the test
    // before the lambda reads from params of an unexpected size.
    ASSERT_EQ(c.error.params->size(), 1U);
    EXPECT_EQ(detail(c.error), c.detail);
  }
}

// Refused already carries a finished error record. It comes back equal as a whole, so
// recipe_missing is not replaced by store_failed as the other alternatives are.
TEST(ProductionErrors, ARecipeStoreRefusalPassesUnchanged) {
  const AppErrorV1 missing = new_yox_production_error("recipe_missing", "The saved Recipe is no longer available.");
  EXPECT_EQ(yox_store_error_from_recipe_store_error({RecipeStoreError::Refused{missing}}), missing);
}

// The platform is judged before the rank, so {"targetRank":"very_poor"} gets the platform text
// although its rank is refused too. A rank fails in two ways: "Poor" or 3 is no rank at all, while
// "very_poor" and "unknown" are recognised but not accepted as targets. Both fields also read from
// an object with one key and a null value.
TEST(TextureMemoryOptions, ReadingOrderAndTexts) {
  const std::string platform = "Choose PC or Android.";
  const std::string rank = "Choose a target texture rank.";
  const std::string target = "Choose Excellent, Good, Medium or Poor.";
  struct Case {
    const char* params;
    std::string detail;  // empty: reads
    // Only the cases that read fill this in; for a refused case it stays at its default and is not
    // compared.
    TextureMemoryOptions expected{};
  };
  const std::vector<Case> cases = {
      {R"({"platform":"android","targetRank":"poor"})", "", {TexturePlatform::Android, TextureRank::Poor}},
      {R"({"platform":{"android":null},"targetRank":{"excellent":null}})", "",
       {TexturePlatform::Android, TextureRank::Excellent}},
      {R"({"platform":"pc","targetRank":"medium","extra":1})", "", {TexturePlatform::Pc, TextureRank::Medium}},
      {R"({"platform":"Android","targetRank":"poor"})", platform},
      {R"({"platform":"quest","targetRank":"poor"})", platform},
      {R"({"platform":{"pc":null,"android":null},"targetRank":"poor"})", platform},
      {R"({"platform":{"pc":1},"targetRank":"poor"})", platform},
      {R"({"platform":null,"targetRank":"poor"})", platform},
      {R"({"targetRank":"good"})", platform},
      {R"({})", platform},
      {R"([])", platform},
      {R"({"targetRank":"very_poor"})", platform},
      {R"({"platform":"pc"})", rank},
      {R"({"platform":"pc","targetRank":3})", rank},
      {R"({"platform":"pc","targetRank":"Poor"})", rank},
      {R"({"platform":"pc","targetRank":"very_poor"})", target},
      {R"({"platform":"pc","targetRank":{"unknown":null}})", target},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    auto r = read_texture_memory_options(Value::parse(c.params));
    if (c.detail.empty()) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, c.expected);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, "kiv.yox_production.params_invalid");
      EXPECT_EQ(r.error().category, ErrorCategory::Validation);
      EXPECT_EQ(std::get<std::string>(r.error().params->at("detail")), c.detail);
    }
  }
}

}  // namespace production_error_test
