// Bridge records: what the result reader demands, defaults and refuses, how
// results and their parts are written back, and the request text.
#include "orchestrator/records/bridge_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "reader_cases.hpp"

namespace bridge_records_test {

using namespace kiv::orchestrator;
using reader_cases::Case;
using reader_cases::erase;
using reader_cases::repeat_in;
using reader_cases::set;
using reader_cases::Value;

// The smallest result used here that reads: the five members the reader demands and nothing
// optional. Cases are derived from it by setting or erasing single paths. It is const, so a case
// cannot affect the ones after it.
const Value kMinimal = Value::parse(
    R"({"schemaVersion":1,"commandId":"c-1","status":"succeeded","changedPaths":[],"diagnostics":[]})");

// Gives as many opening brackets as levels, then as many closing ones: 3 yields [[[]]]. The
// recursion cases depend on this count being exact.
std::string nested_arrays(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

// The minimal result with "data" given as raw text.
std::string with_data_text(const std::string& raw) {
  // The value is joined in as text so that raw reaches the reader exactly as given, repeated keys
  // included.
  std::string text = kMinimal.dump();
  // Drops the closing brace so that another member can follow; the brace is put back after raw.
  // This relies on the dump ending in that brace, without a line feed.
  text.pop_back();
  return text + R"(,"data":)" + raw + "}";
}

kiv::Result<UnityResult, std::string> read(const std::string& text) { return read_unity_result(text); }

TEST(UnityResultReader, RequiredMembersAndDefaults) {
  // A row holds a name, the text to read, the expected error (empty when the text must read) and,
  // for some, a check of the result. Null stands for absence in the optional members, but steps
  // must be an array when given, although it may be left out. With both commandId and diagnostics
  // missing, commandId is named because it comes first among the fields. Unknown members are
  // skipped whatever they hold.
  std::vector<Case<UnityResult>> cases = {
      {"minimal", kMinimal.dump(), "",
       [](const UnityResult& r) {
         EXPECT_EQ(r.schema_version, 1);
         EXPECT_EQ(r.status, UnityResultStatus::Succeeded);
         EXPECT_TRUE(r.data.is_null());
         EXPECT_TRUE(r.steps.empty());
         // For replayed this tests whether a value is present, not whether it is true: a present
         // false would fail here.
         EXPECT_FALSE(r.replayed || r.snapshot_id || r.restored_from || r.project_fingerprint_before);
       }},
      {"optional members null", set(set(set(set(kMinimal, "/replayed", nullptr), "/snapshotId", nullptr),
                                        "/restoredFrom", nullptr), "/projectFingerprintBefore", nullptr).dump(),
       "",
       [](const UnityResult& r) {
         // A null in these four members must leave them as empty as a missing key does.
         EXPECT_FALSE(r.replayed || r.snapshot_id || r.restored_from || r.project_fingerprint_before);
       }},
      {"data null is kept", set(kMinimal, "/data", nullptr).dump(), "",
       [](const UnityResult& r) { EXPECT_TRUE(r.data.is_null()); }},
      {"replayed false is a value", set(kMinimal, "/replayed", false).dump(), "",
       [](const UnityResult& r) { EXPECT_EQ(r.replayed, std::optional<bool>(false)); }},
      {"unknown members skipped, well-formed at any depth",
       set(set(kMinimal, "/operation", "inspect_project"), "/extra", Value::parse(R"({"a":[1,{"b":null}]})")).dump(),
       ""},
      {"commandId unknown reads", set(kMinimal, "/commandId", "unknown").dump(), ""},
      {"empty diagnostics with failed status", set(kMinimal, "/status", "failed").dump(), ""},
      {"without schemaVersion", erase(kMinimal, "/schemaVersion").dump(), "missing field `schemaVersion`"},
      {"without commandId", erase(kMinimal, "/commandId").dump(), "missing field `commandId`"},
      {"without status", erase(kMinimal, "/status").dump(), "missing field `status`"},
      {"without changedPaths", erase(kMinimal, "/changedPaths").dump(), "missing field `changedPaths`"},
      {"succeeded without diagnostics", erase(kMinimal, "/diagnostics").dump(), "missing field `diagnostics`"},
      {"the first missing key in field order is named",
       erase(erase(kMinimal, "/diagnostics"), "/commandId").dump(), "missing field `commandId`"},
      {"commandId null", set(kMinimal, "/commandId", nullptr).dump(), "invalid type: null, expected a string"},
      {"steps null", set(kMinimal, "/steps", nullptr).dump(), "invalid type: null, expected a sequence"},
      {"changedPaths holds a number", set(kMinimal, "/changedPaths", Value::parse("[1]")).dump(),
       "invalid type: integer `1`, expected a string"},
      {"snapshotId a number", set(kMinimal, "/snapshotId", 3).dump(), "invalid type: integer `3`, expected a string"},
  };
  reader_cases::run<UnityResult>(read, cases);
}

TEST(UnityResultReader, VersionsAndSpellings) {
  // The version is read as an unsigned 8-bit number, so 0 and 255 pass while -1 and 256 are
  // refused. Reading does not judge whether a version is supported. The spelling 1.0 is put in as
  // raw text because the reader must see the decimal point: a floating point number is refused
  // even when its value is whole. Status and severity names must match exactly, letter case
  // included.
  std::vector<Case<UnityResult>> cases = {
      {"version 0", set(kMinimal, "/schemaVersion", 0).dump(), ""},
      {"version 5", set(kMinimal, "/schemaVersion", 5).dump(), "",
       [](const UnityResult& r) { EXPECT_EQ(r.schema_version, 5); }},
      {"version 255", set(kMinimal, "/schemaVersion", 255).dump(), ""},
      {"version 256", set(kMinimal, "/schemaVersion", 256).dump(), "invalid value: integer `256`, expected u8"},
      {"version -1", set(kMinimal, "/schemaVersion", -1).dump(), "invalid value: integer `-1`, expected u8"},
      {"version 1.0", reader_cases::with_raw(set(kMinimal, "/schemaVersion", reader_cases::kRawMarker), "1.0"),
       "invalid type: floating point `1.0`, expected u8"},
      {"version as text", set(kMinimal, "/schemaVersion", "1").dump(), "*"},
      {"status Succeeded", set(kMinimal, "/status", "Succeeded").dump(),
       "unknown variant `Succeeded`, expected one of `succeeded`, `failed`, `rejected`"},
      {"status SUCCEEDED", set(kMinimal, "/status", "SUCCEEDED").dump(), "*"},
      {"status empty", set(kMinimal, "/status", "").dump(), "*"},
      {"status as a one-key object", set(kMinimal, "/status", Value::parse(R"({"succeeded":null})")).dump(),
       "invalid type: map, expected a string"},
      {"severity warn",
       set(kMinimal, "/diagnostics", Value::parse(R"([{"code":"x","severity":"warn","message":"m"}])")).dump(),
       "unknown variant `warn`, expected one of `info`, `warning`, `error`"},
      {"diagnostic without message",
       set(kMinimal, "/diagnostics", Value::parse(R"([{"code":"x","severity":"info"}])")).dump(),
       "missing field `message`"},
  };
  reader_cases::run<UnityResult>(read, cases);
}

TEST(UnityResultReader, DocumentShape) {
  // Kept as text because several cases add characters around the document, which a parsed value
  // cannot hold.
  const std::string minimal = kMinimal.dump();
  // White space may surround the document, but a byte-order mark, other text or a second value may
  // not. Repeating a known key is an error, inside a diagnostic too, while repeating an unknown
  // one is not. For the depth limit, 126 nested arrays plus the outer object make 127 levels and
  // pass; one more array makes 128 and is refused.
  std::vector<Case<UnityResult>> cases = {
      {"trailing line feed", minimal + "\n", ""},
      {"surrounding white space", " \t\r\n" + minimal + " \t\r\n", ""},
      {"trailing text", minimal + "x", "trailing characters"},
      {"a second value", minimal + "{}", "trailing characters"},
      {"byte-order mark", "\xEF\xBB\xBF" + minimal, "*"},
      {"array form", R"([1,"c-1","succeeded",[],[]])", "invalid type: sequence, expected struct UnityResult"},
      {"not an object", "5", "invalid type: integer `5`, expected struct UnityResult"},
      {"two status keys", repeat_in(kMinimal, "", R"("status":"failed")"), "duplicate field `status`"},
      {"two data keys", repeat_in(set(kMinimal, "/data", 1), "", R"("data":2)"), "duplicate field `data`"},
      {"a repeated unknown key", repeat_in(set(kMinimal, "/note", 1), "", R"("note":2)"), ""},
      {"a repeated key inside a diagnostic",
       repeat_in(set(kMinimal, "/diagnostics", Value::parse(R"([{"code":"x","severity":"info","message":"m"}])")),
                 "/diagnostics/0", R"("code":"y")"),
       "duplicate field `code`"},
      // The outermost object is the first level.
      {"127 levels", with_data_text(nested_arrays(126)), ""},
      {"128 levels", with_data_text(nested_arrays(127)), "recursion limit exceeded"},
  };
  reader_cases::run<UnityResult>(read, cases);
}

TEST(UnityResultReader, DataKeepsWhatTheEditorWrote) {
  // Inside "data" a repeated key keeps its first place and its last value.
  auto r = read_unity_result(with_data_text(R"({"b":1,"a":{"z":1,"y":2},"b":3,"c":[1,1.5,"x"]})"));
  ASSERT_TRUE(r) << r.error();
  // The later value 3 stands where b first appeared, ahead of a. Inside a, z stays before y, so
  // keys are not sorted, and 1 and 1.5 keep their integer and decimal forms.
  EXPECT_EQ(r->data.dump(), R"({"b":3,"a":{"z":1,"y":2},"c":[1,1.5,"x"]})");
}

TEST(UnityStepReceiptReader, ReceiptsAndResolvedSources) {
  // The least a receipt may hold. Cases add to it or erase from it.
  const Value step = Value::parse(R"({"kind":"attach_to_bone","status":"executed"})");
  // The least a resolved source may hold; the warehouse item is optional.
  const Value source = Value::parse(R"({"sourceKind":"generated_vpm","artifactSha256":"sha256:ab"})");
  // Puts the given array into the minimal result and returns the document text, so a failure in a
  // case stems from its steps.
  auto with_steps = [&](Value steps) { return set(kMinimal, "/steps", std::move(steps)).dump(); };
  // Wraps one source in one receipt and that in a one-element array, which places it at
  // /steps/0/resolvedSource, the path the repeated-key case relies on.
  auto with_source = [&](Value s) { return with_steps(Value::array({set(step, "/resolvedSource", std::move(s))})); };
  // Absent and empty are different things here. A null warning or source reads as absent, but an
  // empty warning is kept as a present, empty text. A source whose texts are all empty is not
  // taken as a missing source either: its empty sourceKind is refused as an unknown name.
  // Receipts, like the result itself, are refused in array form.
  std::vector<Case<UnityResult>> cases = {
      {"kind and status only", with_steps(Value::array({step})), "",
       [](const UnityResult& r) {
         // Stops the check when there is no receipt, since indexing an empty list is undefined.
         ASSERT_EQ(r.steps.size(), 1u);
         EXPECT_EQ(r.steps[0].status, UnityStepStatus::Executed);
         EXPECT_FALSE(r.steps[0].warning);
         EXPECT_FALSE(r.steps[0].resolved_source);
       }},
      {"warning and source null", with_steps(Value::array({set(set(step, "/warning", nullptr), "/resolvedSource", nullptr)})),
       "", [](const UnityResult& r) { EXPECT_EQ(r.steps[0], (UnityStepReceipt{"attach_to_bone", UnityStepStatus::Executed})); }},
      {"empty warning is a warning", with_steps(Value::array({set(step, "/warning", "")})), "",
       [](const UnityResult& r) { EXPECT_EQ(r.steps[0].warning, std::optional<std::string>("")); }},
      {"status done", with_steps(Value::array({set(step, "/status", "done")})),
       "unknown variant `done`, expected one of `pending`, `executed`, `failed`, `skipped`"},
      {"without kind", with_steps(Value::array({erase(step, "/kind")})), "missing field `kind`"},
      {"receipt in array form", with_steps(Value::parse(R"([["attach_to_bone","executed"]])")),
       "invalid type: sequence, expected struct UnityStepReceipt"},
      {"source without warehouse item", with_source(source), "",
       [](const UnityResult& r) {
         // Comparing the whole record shows the missing warehouse item as well as the two texts.
         EXPECT_EQ(r.steps[0].resolved_source,
                   (UnityResolvedSource{ResolvedSourceKind::GeneratedVpm, "sha256:ab", std::nullopt}));
       }},
      {"source with warehouse item null", with_source(set(source, "/warehouseItemId", nullptr)), "",
       [](const UnityResult& r) { EXPECT_FALSE(r.steps[0].resolved_source->warehouse_item_id); }},
      {"source with warehouse item", with_source(set(source, "/warehouseItemId", "wh-1")), "",
       [](const UnityResult& r) { EXPECT_EQ(r.steps[0].resolved_source->warehouse_item_id, "wh-1"); }},
      {"source without artifactSha256", with_source(erase(source, "/artifactSha256")), "missing field `artifactSha256`"},
      {"empty source kind (an empty resolved source)",
       with_source(Value::parse(R"({"sourceKind":"","artifactSha256":"","warehouseItemId":""})")),
       "unknown variant ``, expected `original` or `generated_vpm`"},
      {"source kind Original", with_source(set(source, "/sourceKind", "Original")), "*"},
      {"a repeated key in a source", repeat_in(Value::parse(with_source(source)), "/steps/0/resolvedSource",
                                               R"("sourceKind":"original")"),
       "duplicate field `sourceKind`"},
  };
  reader_cases::run<UnityResult>(read, cases);
}

TEST(UnityResultWriter, OmitsAbsentMembersAndKeepsData) {
  UnityResult r;
  r.schema_version = 5;
  r.command_id = "c-1";
  r.status = UnityResultStatus::Rejected;
  // Empty steps and absent optional members leave no key, but data is written even when null. The
  // empty changedPaths and diagnostics must be written too, because the reader refuses a result
  // without them.
  EXPECT_EQ(kiv::json::to_compact(r),
            R"({"schemaVersion":5,"commandId":"c-1","status":"rejected","changedPaths":[],"diagnostics":[],"data":null})");

  // z before a, to show that the writer keeps the given key order.
  r.data = Value::parse(R"({"z":1,"a":[true,null]})");
  r.diagnostics = {{"bridge.stale_project", DiagnosticSeverity::Error, "项目已变更"}};
  // A present false must be written; testing the value instead of its presence would lose it.
  r.replayed = false;
  r.restored_from = "snap-1";
  // The three receipts cover a missing source, a source without a warehouse item and one with it.
  // Only the second carries a warning, so the key must be absent from the other two.
  r.steps = {UnityStepReceipt{"install_modular_asset", UnityStepStatus::Pending},
             UnityStepReceipt{"attach_to_bone", UnityStepStatus::Failed, "w",
                              UnityResolvedSource{ResolvedSourceKind::Original, "sha256:ab", std::nullopt}},
             UnityStepReceipt{"exclude_object", UnityStepStatus::Skipped, std::nullopt,
                              UnityResolvedSource{ResolvedSourceKind::GeneratedVpm, "sha256:cd", "wh-2"}}};
  const std::string compact = kiv::json::to_compact(r);
  // Members come in a fixed order whatever the order of assignment above: replayed and
  // restoredFrom follow steps, though they were set first. The Chinese message is written as plain
  // UTF-8, not as escapes, and the unset snapshotId leaves no key.
  EXPECT_EQ(compact,
            R"({"schemaVersion":5,"commandId":"c-1","status":"rejected","changedPaths":[],)"
            R"("diagnostics":[{"code":"bridge.stale_project","severity":"error","message":"项目已变更"}],)"
            R"("data":{"z":1,"a":[true,null]},)"
            R"("steps":[{"kind":"install_modular_asset","status":"pending"},)"
            R"({"kind":"attach_to_bone","status":"failed","warning":"w","resolvedSource":{"sourceKind":"original","artifactSha256":"sha256:ab"}},)"
            R"({"kind":"exclude_object","status":"skipped","resolvedSource":{"sourceKind":"generated_vpm","artifactSha256":"sha256:cd","warehouseItemId":"wh-2"}}],)"
            R"("replayed":false,"restoredFrom":"snap-1"})");
  auto back = read_unity_result(compact);
  ASSERT_TRUE(back) << back.error();
  // Compares whole records, so a member written but not read back, or read into the wrong place,
  // shows up here.
  EXPECT_EQ(*back, r);
}

TEST(BridgeCommandText, OmittedMembersLeaveNoTraceAndTextsRoundTrip) {
  BridgeCommand c;
  c.schema_version = 5;
  c.command_id = "yox-1";
  c.operation = BridgeOperation::YoxFtPatch;
  c.project_id = "run-1";
  // Combines what a JSON writer must treat differently: a quote mark, a backslash, a line feed,
  // text outside ASCII and a control character without a short escape.
  c.payload.toggle_name = "quote \" backslash \\ line\nfeed ドレス \x01";
  const std::string text = serialize_bridge_command(c);
  EXPECT_EQ(text,
            "{\n  \"schemaVersion\": 5,\n  \"commandId\": \"yox-1\",\n  \"operation\": \"yox_ft_patch\",\n"
            "  \"projectId\": \"run-1\",\n  \"dryRun\": false,\n  \"payload\": {\n"
            "    \"avatarGlobalObjectId\": \"\",\n    \"avatarArmatureGlobalObjectId\": \"\",\n"
            "    \"outfitGlobalObjectId\": \"\",\n    \"outfitArmatureGlobalObjectId\": \"\",\n"
            "    \"toggleName\": \"quote \\\" backslash \\\\ line\\nfeed ドレス \\u0001\"\n  }\n}");
  // Reading the text back must undo the escapes exactly, or the comparison below fails on the
  // toggle name.
  auto back = kiv::json::from_text<BridgeCommand>(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, c);

  // The editor's reading: absent members keep their defaults.
  auto empty = kiv::json::from_text<BridgeCommand>("{}");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, BridgeCommand{});
  // Checked by itself because the comparison with a default command would hold for whatever
  // default version the type had.
  EXPECT_EQ(empty->schema_version, 1);
}

TEST(BridgeOperationNames, SpellingsAndDisplayNames) {
  // The wire name is what requests carry in their operation member; the display name repeats the
  // enumerator's spelling. Changing a wire name alters the request text.
  const std::vector<std::tuple<BridgeOperation, std::string, std::string>> cases = {
      {BridgeOperation::InspectProject, "inspect_project", "InspectProject"},
      {BridgeOperation::ExecuteProductionJob, "execute_production_job", "ExecuteProductionJob"},
      {BridgeOperation::BuildPreview, "build_preview", "BuildPreview"},
      {BridgeOperation::YoxPrepare, "yox_prepare", "YoxPrepare"},
      {BridgeOperation::YoxFtPatch, "yox_ft_patch", "YoxFtPatch"},
      {BridgeOperation::YoxOptimizer, "yox_optimizer", "YoxOptimizer"},
  };
  for (const auto& [op, wire, display] : cases) {
    EXPECT_EQ(to_string(op), wire);
    EXPECT_EQ(display_name(op), display);
  }
  // Walks the operations by number, which relies on values running from 0 without gaps and on
  // YoxOptimizer being the last. An operation added after it is not reached until this bound is
  // moved.
  for (int i = 0; i <= static_cast<int>(BridgeOperation::YoxOptimizer); ++i) {
    const auto op = static_cast<BridgeOperation>(i);
    auto back = kiv::json::from_value<BridgeOperation>(kiv::json::to_value(op));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, op);
  }
  // The display name again follows the enumerator, unlike the lower-case status text used in
  // results.
  EXPECT_EQ(display_name(UnityResultStatus::Failed), "Failed");
  // An operation is accepted as a string, not as an object with the name for its key.
  EXPECT_FALSE(kiv::json::from_value<BridgeOperation>(Value::parse(R"({"inspect_project":null})")));
}

}  // namespace bridge_records_test
