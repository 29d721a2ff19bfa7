// Written-only records: warehouse entry cards and details, the terms
// refresh report, migration groups and the one-line error text; and the
// bounds of the stored-text reader the acquisition documents go through.
#include "acquisition/warehouse/entry_records.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "acquisition/terms/refresh_records.hpp"
#include "acquisition/warehouse/app_error_text.hpp"
#include "acquisition_cases.hpp"
#include "common/path_text.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"

namespace entry_records_test {

using acquisition_cases::Value;
namespace wh = kiv::acquisition::warehouse;
namespace acq = kiv::acquisition;
namespace orch = kiv::orchestrator;

TEST(WarehouseEntryRecords, CardsAndDetailsWriteEveryMember) {
  // The entry has no mode of its own, so the effective mode falls back to the second argument,
  // GenerateVpm. The JSON keeps the two apart: artifactMode is written as null, not left out,
  // beside the resolved value.
  wh::WarehouseEntryCard card{"whi-0a", "Coat", "Coat", "downloaded_material", std::nullopt,
                              wh::effective_artifact_mode(std::nullopt, wh::ArtifactMode::GenerateVpm),
                              "2026-01-01T00:00:00.000Z", {}};
  EXPECT_EQ(kiv::json::write_compact(wh::serialize_warehouse_entry_card(card)),
            R"({"warehouseItemId":"whi-0a","folderName":"Coat","displayName":"Coat","kind":"downloaded_material",)"
            R"("artifactMode":null,"effectiveArtifactMode":"generate_vpm","createdAt":"2026-01-01T00:00:00.000Z",)"
            R"("artifacts":[]})");
  card.artifact_mode = wh::ArtifactMode::UseOriginalUnitypackage;
  // The effective mode is a plain field that does not follow artifact_mode, so it has to be
  // computed again after the change. The entry's own choice now wins over the GenerateVpm default.
  card.effective_artifact_mode = wh::effective_artifact_mode(card.artifact_mode, wh::ArtifactMode::GenerateVpm);
  card.artifacts.push_back({kiv::zov_store::InlineText("Coat.zip"), kiv::zov_store::ArtifactDigest("sha256:ab"),
                            wh::shown_artifact_state("inspected"), 12,
                            wh::CopyRole::GeneratedVpm});
  const Value v = wh::serialize_warehouse_entry_card(card);
  EXPECT_EQ(v["artifactMode"], "use_original_unitypackage");
  EXPECT_EQ(v["effectiveArtifactMode"], "use_original_unitypackage");
  EXPECT_EQ(kiv::json::write_compact(v["artifacts"][0]),
            R"({"relativePath":"Coat.zip","artifactSha256":"sha256:ab","state":"pending","sizeBytes":12,"role":"generated_vpm"})");

  // Only the first four members are given. The expected JSON shows how the others start out: null
  // texts, false, an empty list and the role "original", all of them written. The stored state
  // "rejected" appears as "quarantined".
  wh::WarehouseArtifactFact fact{"a.zip", "sha256:cd", wh::shown_artifact_state("rejected"), 3};
  EXPECT_EQ(kiv::json::write_compact(wh::serialize_warehouse_artifact_fact(fact)),
            R"({"relativePath":"a.zip","artifactSha256":"sha256:cd","state":"quarantined","sizeBytes":3,)"
            R"("suggestedFileName":null,"inspectedAt":null,"rejectionReason":null,"sourceCorrelated":false,)"
            R"("mappedProductIds":[],"role":"original"})");
  wh::WarehouseEntryDetail detail{"whi-1", "f", "d", "imported_material", std::nullopt,
                                  wh::ArtifactMode::UseOriginalUnitypackage, "c", {fact}};
  // The detail nests the same fact, so one member is enough to show that its artifacts go through
  // the same state texts.
  EXPECT_EQ(wh::serialize_warehouse_entry_detail(detail)["artifacts"][0]["state"], "quarantined");
  // Four stored states map onto three shown ones: "untrusted" and "inspected" both become Pending,
  // so the stored state can't be recovered from the shown one.
  for (const char* state : {"untrusted", "inspected"}) EXPECT_EQ(wh::shown_artifact_state(state), wh::ArtifactState::Pending);
  EXPECT_EQ(wh::shown_artifact_state("admitted"), wh::ArtifactState::Clean);
}

TEST(TermsRecords, RefreshReportAndMigrationGroups) {
  // Only the schema version is set; the four counters start at zero and are written even so.
  EXPECT_EQ(kiv::json::write_compact(acq::serialize_refresh_report({"0.1"})),
            R"({"schemaVersion":"0.1","processedProducts":0,"parsedDocuments":0,"problemDocuments":0,"cachedDocuments":0})");
  // A root that is not valid text: a byte that is not UTF-8 on POSIX, an
  // unpaired surrogate on Windows.
  const std::filesystem::path bad_root =
      kiv::common::native_paths_are_windows()
          ? std::filesystem::path(std::wstring(L"/data/bad") + wchar_t(0xD800) + L"name")
          : std::filesystem::path("/data/bad\xff" "name");
  // The writer appends to an array that the caller supplies, so it has to exist as an array
  // beforehand.
  Value groups = Value::array();
  acq::serialize_migration_group_to_json(
      {{"old", bad_root, {{"a.zip", 10, 1}, {"b/c.unitypackage", 20, 2}}}, {"empty", "/e", {}}}, groups);
  // The invalid part of the root becomes one U+FFFD, bytes EF BF BD, on either platform, so a
  // single expected text serves both. The two numbers of each file are not written, and a group
  // without files still gets "files":[]. An ordinary literal is needed because a raw one would not
  // expand the \x escapes.
  EXPECT_EQ(kiv::json::write_compact(groups),
            "[{\"name\":\"old\",\"root\":\"/data/bad\xef\xbf\xbdname\",\"files\":[\"a.zip\",\"b/c.unitypackage\"]},"
            "{\"name\":\"empty\",\"root\":\"/e\",\"files\":[]}]");
}

TEST(AppErrorText, OneLineDebugForm) {
  orch::AppErrorV1 error = orch::new_app_error("kiv.warehouse.failed", orch::ErrorCategory::ExternalFailure,
                                               "errors.warehouse.importFailed", "corr-1");
  // The first form shows what new_app_error fills in: schema version 1, both flags false and the
  // optional members None. The category is a bare name, while texts are quoted.
  EXPECT_EQ(acq::app_error_text(error),
            "AppErrorV1 { schema_version: 1, code: \"kiv.warehouse.failed\", category: ExternalFailure, "
            "message_key: \"errors.warehouse.importFailed\", params: None, recoverable: false, retryable: false, "
            "correlation_id: \"corr-1\", field_path: None, redacted_context: None }");
  error.category = orch::ErrorCategory::Validation;
  // The keys are given as z, a, m and come out as a, m, z. The integer 2 prints as Number(2.0),
  // and the quotes, backslash and newline in "m" are escaped, which keeps the form on one line.
  error.params = orch::ParamMap{{"z", true}, {"a", 2}, {"m", "say \"hi\"\\\n"}};
  error.recoverable = true;
  error.field_path = "files[0]";
  error.redacted_context = orch::ParamMap{{"ratio", 0.5}, {"big", 1e21}};
  EXPECT_EQ(acq::app_error_text(error),
            "AppErrorV1 { schema_version: 1, code: \"kiv.warehouse.failed\", category: Validation, "
            "message_key: \"errors.warehouse.importFailed\", "
            "params: Some({\"a\": Number(2.0), \"m\": Text(\"say \\\"hi\\\"\\\\\\n\"), \"z\": Flag(true)}), "
            "recoverable: true, retryable: false, correlation_id: \"corr-1\", field_path: Some(\"files[0]\"), "
            "redacted_context: Some({\"big\": Number(1e+21), \"ratio\": Number(0.5)}) }");
}

TEST(StoredText, DepthAndTrailingCharacterBounds) {
  using Stored = orch::StoredRecipeDocument;
  // The document's own object is the first level.
  auto document = [](std::size_t levels) {
    // The object is one level and the brackets add levels - 1, so document(127) nests 126 arrays.
    // At least 2 must be passed: 1 leaves "recipe" without a value, and 0 wraps around in the
    // unsigned subtraction.
    return "{\"revision\":1,\"updatedAt\":\"t\",\"recipe\":" + std::string(levels - 1, '[') +
           std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(kiv::json::from_text<Stored>(document(127)));
  // The bound lies exactly here: 127 levels are read and 128 are refused.
  auto deep = kiv::json::from_text<Stored>(document(128));
  ASSERT_FALSE(deep);
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // message is left open.
  EXPECT_EQ(deep.error().rfind("recursion limit exceeded", 0), 0u) << deep.error();
  EXPECT_TRUE(kiv::json::from_text<Stored>(" \t\r\n" + document(2) + "\n \t\r"));
  // JSON white space is only space, tab, line feed and carriage return. Form feed, vertical tab
  // and the no-break space therefore count as trailing characters, just like a second value or a
  // stray comma.
  for (const char* tail : {"x", "\f", "\v", "\xc2\xa0", "{}", ","}) {
    auto r = kiv::json::from_text<Stored>(document(2) + " " + tail);
    ASSERT_FALSE(r) << tail;
    EXPECT_EQ(r.error().rfind("trailing characters", 0), 0u) << r.error();
  }
}

}  // namespace entry_records_test
