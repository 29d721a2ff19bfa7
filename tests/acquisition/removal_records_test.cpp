// Removal request records, their value rules and the stored plan with a
// planned-file record plugged in.
#include "acquisition/removal/removal_records.hpp"

#include <gtest/gtest.h>

#include "acquisition/removal/removal_plan.hpp"
#include "acquisition_cases.hpp"
#include "orchestrator/yox_production/record_round_trip.hpp"

namespace removal_records_test {

using acquisition_cases::Value;
namespace rm = kiv::acquisition::removal;

// Stands in for the removal service's planned file.
struct PlannedFile {
  std::string copy_id;
  std::uint64_t bytes = 0;

  bool operator==(const PlannedFile&) const = default;
};
KIV_JSON_CODEC(PlannedFile);
// Describing this local type as a record is what lets the plan template below read and write it. A
// key other than these two is refused.
constexpr auto kPlannedFile = kiv::json::record<PlannedFile>(
    "PlannedFile", kiv::json::Unknown::Refuse, kiv::json::field("copyId", &PlannedFile::copy_id),
    kiv::json::field("bytes", &PlannedFile::bytes));
KIV_JSON_RECORD(PlannedFile, kPlannedFile)

std::vector<std::string> ids(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back("copy-" + std::to_string(i));
  return out;
}

rm::RemoveRequest remove_request() {
  // Each field passes the value rules, so a test can spoil one field and know which rule refused
  // the request.
  return {"0.1", "library-removal-r1", {"product", "booth:42"}, {"c1", "c2"}, "sha256:ab"};
}

TEST(RemovalRecords, ReadingRules) {
  // Each row holds a name, the input text, the expected error and an optional check of the value
  // read; an empty error means that the text must be readable. An object may leave `copyIds` out,
  // but the array form goes by position and needs all three elements, with null standing for no
  // copy ids.
  acquisition_cases::run<rm::PreviewRequest>({
      {"without copy ids", R"({"schemaVersion":"0.1","target":{"kind":"entry","id":"e"}})", "",
       [](const rm::PreviewRequest& p) { EXPECT_FALSE(p.copy_ids); }},
      {"array with null copy ids", R"(["0.1",["product","booth:1"],null])", "",
       [](const rm::PreviewRequest& p) { EXPECT_FALSE(p.copy_ids); }},
      {"array of two", R"(["0.1",["product","booth:1"]])",
       "invalid length 2, expected struct PreviewRequest with 3 elements"},
      {"extra key", R"({"schemaVersion":"0.1","target":["entry","e"],"copyIds":["c"],"x":1})",
       "unknown field `x`, expected one of `schemaVersion`, `target`, `copyIds`"},
      {"target short", R"({"schemaVersion":"0.1","target":["entry"]})",
       "invalid length 1, expected struct Target with 2 elements"},
      {"target extra key", R"({"schemaVersion":"0.1","target":{"kind":"entry","id":"e","k":1}})",
       "unknown field `k`, expected `kind` or `id`"},
  });
  // Copy ids are required here, unlike in a preview, so null is a type error and not a way to give
  // none. The targets show that an array may be nested inside the object form.
  acquisition_cases::run<rm::RemoveRequest>({
      {"complete", R"({"schemaVersion":"0.1","removalId":"library-removal-a","target":["entry","e"],"copyIds":["c"],"previewHash":"h"})",
       ""},
      {"without preview hash", R"({"schemaVersion":"0.1","removalId":"r","target":["entry","e"],"copyIds":["c"]})",
       "missing field `previewHash`"},
      {"null copy ids", R"(["0.1","r",["entry","e"],null,"h"])", "invalid type: null, expected a sequence"},
      {"copy id number", R"(["0.1","r",["entry","e"],[1],"h"])", "invalid type: integer `1`, expected a string"},
  });
  // A revision must be written as an integer: 5.0 is refused although its value is whole.
  acquisition_cases::run<rm::Resolve>({
      {"float revision", R"({"schemaVersion":"0.1","removalId":"r","observedRevision":5.0})",
       "invalid type: floating point `5.0`, expected u64"},
      {"array", R"(["0.1","r",7])", "", [](const rm::Resolve& r) { EXPECT_EQ(r.observed_revision, 7u); }},
  });
  // An extra key is refused even when its value is null.
  acquisition_cases::run<rm::Status>({
      {"extra", R"({"schemaVersion":"0.1","removalId":"r","x":null})",
       "unknown field `x`, expected `schemaVersion` or `removalId`"},
  });
  acquisition_cases::run<rm::Pending>({
      {"short", R"(["0.1"])", "invalid length 1, expected struct Pending with 2 elements"},
  });
}

TEST(RemovalRecords, ValueRules) {
  struct Row {
    std::string kind;
    std::string id;
    bool ok;
  };
  // Kinds are case-sensitive. A product id is `booth:` followed by at least one digit; the
  // 33-digit row must pass, so the digits can't be checked by parsing them into a 64-bit integer.
  // An entry id has 1 to 128 characters, among them `.`, `_`, `:` and `-`, but no slash.
  for (const auto& row : std::vector<Row>{{"product", "booth:1", true},
                                          {"product", "booth:000123456789012345678901234567890", true},
                                          {"product", "booth:", false},
                                          {"product", "booth:12a", false},
                                          {"Product", "booth:1", false},
                                          {"entry", std::string(128, 'e'), true},
                                          {"entry", std::string(129, 'e'), false},
                                          {"entry", "a.b_c:d-E9", true},
                                          {"entry", "", false},
                                          {"entry", "a/b", false},
                                          {"Entry", "e", false}}) {
    SCOPED_TRACE(row.kind + " " + row.id);
    EXPECT_EQ(rm::is_valid_removal_target({row.kind, row.id}), row.ok);
  }
  EXPECT_FALSE(rm::is_valid_removal_id("library-removal-"));
  EXPECT_TRUE(rm::is_valid_removal_id("library-removal-a"));
  // The fixed part has 16 characters, so with 100 more the longest accepted id has 116, and 117 is
  // refused.
  EXPECT_TRUE(rm::is_valid_removal_id("library-removal-" + std::string(100, 'x')));
  EXPECT_FALSE(rm::is_valid_removal_id("library-removal-" + std::string(101, 'x')));
  EXPECT_FALSE(rm::is_valid_removal_id("library-removal-a/b"));
  EXPECT_FALSE(rm::is_valid_removal_id("library-removal-a b"));
  // A list holds 1 to 200 ids without repeats. One id that breaks its own length rule refuses the
  // whole list.
  EXPECT_TRUE(rm::are_valid_copy_ids(ids(200)));
  EXPECT_FALSE(rm::are_valid_copy_ids(ids(201)));
  EXPECT_FALSE(rm::are_valid_copy_ids({}));
  EXPECT_FALSE(rm::are_valid_copy_ids({"a", "a"}));
  EXPECT_FALSE(rm::are_valid_copy_ids({std::string(129, 'c')}));
  EXPECT_FALSE(rm::is_valid_observed_revision(0));
  // The upper bound is 2^53 - 1; up to there a double holds each integer exactly. Zero is refused
  // at the other end.
  EXPECT_TRUE(rm::is_valid_observed_revision(9007199254740991u));
  EXPECT_FALSE(rm::is_valid_observed_revision(9007199254740992u));

  EXPECT_TRUE(rm::validate_remove_request(remove_request()));
  rm::RemoveRequest bad = remove_request();
  // Only the version differs from the accepted request, so the refusal must come from the schema
  // check.
  bad.schema_version = "0.2";
  EXPECT_EQ(rm::validate_remove_request(bad).error(), "invalid_params");
  // The request checks apply the value rules tested above: revision 0, an id without the
  // `library-removal-` prefix and an entry id with a space each make a request fail.
  EXPECT_FALSE(rm::validate_resolve_request({"0.1", "library-removal-a", 0}));
  EXPECT_TRUE(rm::validate_resolve_request({"0.1", "library-removal-a", 1}));
  EXPECT_FALSE(rm::validate_status_request({"0.1", "removal-a"}));
  EXPECT_FALSE(rm::validate_pending_request({"0.1", {"entry", "a b"}}));
  EXPECT_TRUE(rm::validate_preview_request({"0.1", {"entry", "e"}, std::nullopt}));

  // Once a preview is read, an explicit null and an absent list can both end as empty `copy_ids`,
  // so this question is put to the raw JSON. It covers the object form only: the array with null
  // in third place gives false.
  EXPECT_TRUE(rm::preview_params_have_null_copy_ids(*kiv::json::parse(R"({"schemaVersion":"0.1","copyIds":null})")));
  EXPECT_FALSE(rm::preview_params_have_null_copy_ids(*kiv::json::parse(R"({"schemaVersion":"0.1"})")));
  EXPECT_FALSE(rm::preview_params_have_null_copy_ids(*kiv::json::parse(R"(["0.1",["entry","e"],null])")));
}

TEST(RemovalRecords, StoredPlanReadsItsFilesWithTheGivenRecord) {
  using Plan = rm::Plan<PlannedFile>;
  const Plan plan{remove_request(), {{"c1", 10}, {"c2", 20}}};
  record_round_trip::expect_round_trips(plan);
  record_round_trip::expect_round_trips(rm::PreviewRequest{"0.1", {"entry", "e"}, std::vector<std::string>{"c"}});
  record_round_trip::expect_round_trips(rm::Resolve{"0.1", "library-removal-a", 3});
  record_round_trip::expect_round_trips(rm::Pending{"0.1", {"entry", "e"}});

  std::string text = kiv::json::to_compact(plan);
  // Whitespace after the plan is accepted, line ends and tabs included, while the single `x`
  // further down is an error.
  auto read = rm::read_removal_plan_text<PlannedFile>(text + "\r\n\t ");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, plan);
  Value bad = kiv::json::to_value(plan);
  // Spoils the second file's unsigned field, so the error must travel from the plugged-in record
  // up through the plan reader.
  bad["files"][1]["bytes"] = -1;
  auto failed = rm::read_removal_plan_text<PlannedFile>(bad.dump());
  ASSERT_FALSE(failed);
  // `rfind` starting at 0 gives 0 only when the error begins with this text; whatever follows it
  // is left open.
  EXPECT_EQ(failed.error().rfind("invalid value: integer `-1`, expected u64", 0), 0u) << failed.error();
  auto trailing = rm::read_removal_plan_text<PlannedFile>(text + "x");
  ASSERT_FALSE(trailing);
  EXPECT_NE(trailing.error().find("trailing characters"), std::string::npos) << trailing.error();
  // Cuts off the closing brace and appends a second `files` key with a new one. Taking the later
  // value would silently turn a plan of two files into an empty one, so the repeat has to be
  // refused.
  const std::string repeated = text.substr(0, text.size() - 1) + R"(,"files":[]})";
  auto twice = rm::read_removal_plan_text<PlannedFile>(repeated);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().rfind("duplicate field `files`", 0), 0u) << twice.error();
}

}  // namespace removal_records_test
