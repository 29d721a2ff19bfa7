// Build records and their evidence: the store's text form, write-read-write
// round trips, and the strict reader's presence, kind and duplicate rules.
#include "orchestrator/records/build_records.hpp"

#include <gtest/gtest.h>

#include "common/codec_io.hpp"
#include "reader_cases.hpp"

namespace build_records_test {

using namespace kiv::orchestrator;
using reader_cases::Case;
using reader_cases::erase;
using reader_cases::repeat_in;
using reader_cases::set;
using reader_cases::Value;
using reader_cases::with_raw;

// A record exactly as the build-record store writes it: pretty text with a
// final line feed, no recovery, no evidence.
constexpr std::string_view kStoredRecord = R"({
  "schemaVersion": "0.1",
  "recordId": "build-1",
  "taskId": "task-1",
  "correlationId": "corr-1",
  "planId": "plan-1",
  "planHash": "sha256:aa",
  "mode": "direct_unity_package",
  "status": "succeeded",
  "startedAt": "2026-01-02T03:04:05Z",
  "completedAt": "2026-01-02T03:05:00Z",
  "source": {
    "schemaVersion": "0.1",
    "displayName": "Outfit",
    "sourceFingerprint": "src-fp",
    "riskFingerprint": "risk-fp",
    "packages": [],
    "executableRisks": [],
    "declaredDependencies": []
  },
  "riskChoice": "not_required",
  "projectId": "proj-1",
  "initialProjectFingerprint": "fp-0",
  "finalProjectFingerprint": null,
  "unityEditorVersion": "2022.3.22f1",
  "snapshot": null,
  "bridgeJobs": [],
  "localVpm": null,
  "validation": null,
  "resultCode": "kiv.build.succeeded"
}
)";

// A record with every member present.
BuildRecordV01 full_record() {
  BuildRecordV01 r;
  r.schema_version = "0.1";
  r.record_id = "build-2";
  r.task_id = "task-2";
  r.correlation_id = "corr-2";
  r.plan_id = "plan-2";
  r.plan_hash = "sha256:bb";
  r.mode = MaterialEntryMode::LocalReusableVpm;
  r.status = BuildRecordStatus::Recovered;
  r.started_at = "2026-01-02T03:04:05Z";
  r.completed_at = "2026-01-02T03:09:00Z";
  r.source.schema_version = "0.1";
  r.source.display_name = "Hair \"Ribbon\"\n";
  r.source.source_fingerprint = "src";
  r.source.risk_fingerprint = "risk";
  r.source.packages = {{"Pkg/a.unitypackage", 18446744073709551615ull, "ab", {"Assets/a.prefab", "Assets/b.cs"}}};
  r.source.executable_risks = {{"Pkg/a.unitypackage", "Assets/b.cs", ExecutableRiskKind::CSharpSource},
                               {"Pkg/a.unitypackage", "Assets/Editor/c.dll", ExecutableRiskKind::EditorContent}};
  r.source.declared_dependencies = {{"com.vrchat.avatars", ">=3.5.0"}};
  r.risk_choice = RiskDecisionChoice::SnapshotAndContinue;
  r.project_id = "proj-2";
  r.project_identity = "identity";
  r.recovered_from_record_id = "build-1";
  r.recovery_decision_id = "decision-1";
  r.initial_project_fingerprint = "fp-0";
  r.final_project_fingerprint = "fp-1";
  r.unity_editor_version = "2022.3.22f1";
  r.snapshot = BuildSnapshotEvidenceV01{"snap-1", true, true, false};
  r.bridge_jobs = {
      {"cmd-1", "import_unity_package", "succeeded", {"Assets/a.prefab"},
       {{"kiv.bridge.slow", DiagnosticSeverity::Warning, "took long"}}},
      {"cmd-2", "validate", "Succeeded", {}, {}},
  };
  r.local_vpm = LocalVpmEvidenceV01{"com.kiv.local", "Local", "1.0.0", "m", "t", "", "1.0.0"};
  r.validation = BuildValidationEvidenceV01{"minimum_structure", true, {"Assets/a.prefab"}, {"kiv.v.one"}};
  r.result_code = "kiv.build.recovered";
  return r;
}

Value stored_value() { return Value::parse(kStoredRecord); }

TEST(BuildRecord, StoredFormReadsWithAbsentMembersAndWritesBackIdentically) {
  auto r = parse_build_record(kStoredRecord);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->record_id, "build-1");
  EXPECT_EQ(r->mode, MaterialEntryMode::DirectUnityPackage);
  EXPECT_EQ(r->risk_choice, RiskDecisionChoice::NotRequired);
  EXPECT_FALSE(r->project_identity);
  EXPECT_FALSE(r->recovered_from_record_id);
  EXPECT_FALSE(r->recovery_decision_id);
  EXPECT_FALSE(r->final_project_fingerprint);
  EXPECT_FALSE(r->snapshot);
  EXPECT_FALSE(r->local_vpm);
  EXPECT_FALSE(r->validation);
  EXPECT_TRUE(r->bridge_jobs.empty());
  EXPECT_TRUE(r->source.packages.empty());
  EXPECT_EQ(kiv::json::to_pretty(*r) + "\n", kStoredRecord);
}

TEST(BuildRecord, FullRecordRoundTripsInBothTextForms) {
  const BuildRecordV01 record = full_record();
  for (const std::string& text : {kiv::json::to_pretty(record), kiv::json::to_compact(record)}) {
    auto back = parse_build_record(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, record);
  }
  auto back = parse_build_record(kiv::json::to_compact(record));
  ASSERT_TRUE(back);
  EXPECT_EQ(kiv::json::to_compact(*back), kiv::json::to_compact(record));
  EXPECT_EQ(kiv::json::to_pretty(*back), kiv::json::to_pretty(record));
  // Member order of the writer, and the evidence's own order.
  EXPECT_EQ(kiv::json::to_compact(record.snapshot.value()),
            R"({"snapshotId":"snap-1","verified":true,"restoreAttempted":true,"restoreSucceeded":false})");
  const std::string compact = kiv::json::to_compact(record);
  EXPECT_NE(compact.find(R"("projectId":"proj-2","projectIdentity":"identity","recoveredFromRecordId":"build-1",)"
                         R"("recoveryDecisionId":"decision-1","initialProjectFingerprint":"fp-0",)"
                         R"("finalProjectFingerprint":"fp-1","unityEditorVersion")"),
            std::string::npos)
      << compact;
}

TEST(BuildRecord, ReaderRules) {
  const Value base = stored_value();
  Value reversed = Value::object();
  for (auto it = base.rbegin(); it != base.rend(); ++it) reversed[it.key()] = it.value();

  const std::vector<Case<BuildRecordV01>> cases = {
      {"members in another order", reversed.dump(),
       "", [](const BuildRecordV01& r) { EXPECT_EQ(kiv::json::to_pretty(r) + "\n", kStoredRecord); }},
      {"unknown member holding an object with an array",
       set(base, "/extra", Value::parse(R"({"a":[1,{"b":null}],"c":"d"})")).dump(), "",
       [](const BuildRecordV01& r) { EXPECT_EQ(kiv::json::to_pretty(r) + "\n", kStoredRecord); }},
      {"whitespace around", " \t\r\n" + base.dump() + "\r\n\t ", ""},
      {"trailing characters", base.dump() + " x", "trailing characters"},
      {"second object", base.dump() + "{}", "trailing characters"},
      {"empty input", "", "EOF while parsing a value"},
      {"whitespace only", " \n ", "EOF while parsing a value"},
      {"top value not an object", "\"build\"", "invalid type: string \"build\", expected struct BuildRecordV01"},
      {"top value null", "null", "invalid type: null, expected struct BuildRecordV01"},
      {"malformed unknown member", R"({"extra":[1,}, "recordId":"x"})", "expected value"},
      {"recordId twice, equal", repeat_in(base, "", R"("recordId":"build-1")"), "duplicate field `recordId`"},
      {"final fingerprint twice as null", repeat_in(base, "", R"("finalProjectFingerprint":null)"),
       "duplicate field `finalProjectFingerprint`"},
      {"unknown member twice", repeat_in(set(base, "/x", 1), "", R"("x":2)"), ""},
      {"without resultCode", erase(base, "/resultCode").dump(), "missing field `resultCode`"},
      {"without validation", erase(base, "/validation").dump(), "",
       [](const BuildRecordV01& r) { EXPECT_FALSE(r.validation); }},
      {"without snapshot and localVpm", erase(erase(base, "/snapshot"), "/localVpm").dump(), ""},
      {"first missing in table order", erase(erase(base, "/resultCode"), "/taskId").dump(),
       "missing field `taskId`"},
      {"bridgeJobs null", set(base, "/bridgeJobs", nullptr).dump(), "invalid type: null, expected a sequence"},
      {"bridgeJobs absent", erase(base, "/bridgeJobs").dump(), "missing field `bridgeJobs`"},
      {"bridgeJobs an object", set(base, "/bridgeJobs", Value::object()).dump(),
       "invalid type: map, expected a sequence"},
      {"status recovered", set(base, "/status", "recovered").dump(), "",
       [](const BuildRecordV01& r) { EXPECT_EQ(static_cast<int>(r.status), 4); }},
      {"status as a one-member object", set(base, "/status", Value::parse(R"({"recovered":null})")).dump(), "",
       [](const BuildRecordV01& r) { EXPECT_EQ(r.status, BuildRecordStatus::Recovered); }},
      {"status capitalised", set(base, "/status", "Succeeded").dump(),
       "unknown variant `Succeeded`, expected one of `succeeded`, `succeeded_with_warnings`, `failed`, "
       "`cancelled`, `recovered`"},
      {"status a number", set(base, "/status", 0).dump(), "invalid type: integer `0`, expected string or map"},
      {"mode unknown", set(base, "/mode", "vpm").dump(),
       "unknown variant `vpm`, expected `direct_unity_package` or `local_reusable_vpm`"},
      {"riskChoice unknown", set(base, "/riskChoice", "skip").dump(),
       "unknown variant `skip`, expected one of `snapshot_and_continue`, `continue`, `cancel`, `not_required`"},
      {"other schema version", set(base, "/schemaVersion", "0.2").dump(), "",
       [](const BuildRecordV01& r) { EXPECT_EQ(r.schema_version, "0.2"); }},
      {"empty ids", set(set(base, "/recordId", ""), "/planHash", "").dump(), "",
       [](const BuildRecordV01& r) { EXPECT_EQ(r.record_id, ""); EXPECT_EQ(r.plan_hash, ""); }},
      {"key differing in case", erase(set(base, "/RecordId", "build-1"), "/recordId").dump(),
       "missing field `recordId`"},
      {"taskId a number", set(base, "/taskId", 5).dump(), "invalid type: integer `5`, expected a string"},
      {"projectIdentity a number", set(base, "/projectIdentity", 5).dump(),
       "invalid type: integer `5`, expected a string"},
      {"projectIdentity null", set(base, "/projectIdentity", nullptr).dump(), "",
       [](const BuildRecordV01& r) { EXPECT_FALSE(r.project_identity); }},
      {"projectIdentity empty", set(base, "/projectIdentity", "").dump(), "",
       [](const BuildRecordV01& r) { EXPECT_EQ(r.project_identity, std::optional<std::string>("")); }},
      {"source null", set(base, "/source", nullptr).dump(),
       "invalid type: null, expected struct SourceFolderInspectionV01"},
      {"source without declaredDependencies", erase(base, "/source/declaredDependencies").dump(),
       "missing field `declaredDependencies`"},
      {"snapshot not an object", set(base, "/snapshot", "snap").dump(),
       "invalid type: string \"snap\", expected struct BuildSnapshotEvidenceV01"},
      {"diagnostic with unknown severity",
       set(base, "/bridgeJobs",
           Value::parse(R"([{"commandId":"c","operation":"o","status":"s","changedPaths":[],)"
                        R"("diagnostics":[{"code":"x","severity":"fatal","message":"m"}]}])"))
           .dump(),
       "unknown variant `fatal`, expected one of `info`, `warning`, `error`"},
      {"diagnostic in positional form",
       set(base, "/bridgeJobs",
           Value::parse(R"([{"commandId":"c","operation":"o","status":"s","changedPaths":["p"],)"
                        R"("diagnostics":[["x","error","m"]]}])"))
           .dump(),
       "", [](const BuildRecordV01& r) {
         ASSERT_EQ(r.bridge_jobs.size(), 1u);
         EXPECT_EQ(r.bridge_jobs[0].diagnostics,
                   (std::vector<Diagnostic>{{"x", DiagnosticSeverity::Error, "m"}}));
       }},
      {"diagnostic array too short",
       set(base, "/bridgeJobs",
           Value::parse(R"([{"commandId":"c","operation":"o","status":"s","changedPaths":[],)"
                        R"("diagnostics":[["x","error"]]}])"))
           .dump(),
       "invalid length 2, expected struct Diagnostic with 3 elements"},
  };
  reader_cases::run<BuildRecordV01>(parse_build_record, cases);
}

// `text` with its first `from` replaced by `to`.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  const auto at = out.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) out.replace(at, from.size(), to);
  return out;
}

TEST(BuildRecord, MessagesCarryTheLineAndColumnWhereReadingStopped) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {replaced(kStoredRecord, R"("taskId": "task-1")", R"("taskId": 5)"),
       "invalid type: integer `5`, expected a string at line 4 column 13"},
      {replaced(kStoredRecord, R"("displayName": "Outfit")", R"("displayName": 7)"),
       "invalid type: integer `7`, expected a string at line 14 column 20"},
      {replaced(kStoredRecord, R"("planId": "plan-1",)", R"("planId": "plan-1", "taskId": "t",)"),
       "duplicate field `taskId` at line 6 column 30"},
      {replaced(kStoredRecord, ",\n  \"resultCode\": \"kiv.build.succeeded\"", ""),
       "missing field `resultCode` at line 30 column 1"},
      {std::string(kStoredRecord) + "x", "trailing characters at line 32 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto r = parse_build_record(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.message);
  }
}

TEST(BuildRecord, RepeatedMembersInsideNestedRecordsAreRefused) {
  Value base = stored_value();
  base["snapshot"] = Value::parse(R"({"snapshotId":"s","verified":true,"restoreAttempted":false,"restoreSucceeded":null})");
  base["bridgeJobs"] = Value::parse(
      R"([{"commandId":"c","operation":"o","status":"s","changedPaths":[],"diagnostics":[{"code":"x","severity":"info","message":"m"}]}])");
  const std::vector<Case<BuildRecordV01>> cases = {
      {"in the source", repeat_in(base, "/source", R"("displayName":"Outfit")"), "duplicate field `displayName`"},
      {"in the snapshot, first null", repeat_in(base, "/snapshot", R"("restoreSucceeded":true)"),
       "duplicate field `restoreSucceeded`"},
      {"in a bridge job", repeat_in(base, "/bridgeJobs/0", R"("status":"s")"), "duplicate field `status`"},
      {"in a diagnostic", repeat_in(base, "/bridgeJobs/0/diagnostics/0", R"("code":"x")"),
       "duplicate field `code`"},
      {"unknown member twice in the source", repeat_in(set(base, "/source/n", 1), "/source", R"("n":2)"), ""},
  };
  reader_cases::run<BuildRecordV01>(parse_build_record, cases);
}

// The evidence records read on their own, as the build record reader meets them.
template <class T>
kiv::Result<T, std::string> read_text(std::string_view text) {
  return kiv::json::from_text<T>(text);
}

TEST(BuildEvidence, SnapshotEvidence) {
  const Value base = Value::parse(R"({"snapshotId":"s","verified":true,"restoreAttempted":false,"restoreSucceeded":null})");
  const std::vector<Case<BuildSnapshotEvidenceV01>> cases = {
      {"as written", base.dump(), "",
       [](const auto& e) { EXPECT_EQ(e, (BuildSnapshotEvidenceV01{"s", true, false, std::nullopt})); }},
      {"outcome absent", erase(base, "/restoreSucceeded").dump(), "",
       [](const auto& e) { EXPECT_FALSE(e.restore_succeeded); }},
      {"outcome true", set(base, "/restoreSucceeded", true).dump(), "",
       [](const auto& e) { EXPECT_EQ(e.restore_succeeded, std::optional<bool>(true)); }},
      {"outcome a string", set(base, "/restoreSucceeded", "yes").dump(),
       "invalid type: string \"yes\", expected a boolean"},
      {"without restoreAttempted", erase(base, "/restoreAttempted").dump(), "missing field `restoreAttempted`"},
      {"restoreAttempted null", set(base, "/restoreAttempted", nullptr).dump(),
       "invalid type: null, expected a boolean"},
      {"outcome twice, first null", repeat_in(base, "", R"("restoreSucceeded":true)"),
       "duplicate field `restoreSucceeded`"},
      {"empty snapshot id", set(base, "/snapshotId", "").dump(), ""},
      {"null", "null", "invalid type: null, expected struct BuildSnapshotEvidenceV01"},
      {"positional, short", R"(["s",true,false])", "invalid length 3, expected struct BuildSnapshotEvidenceV01 with 4 elements"},
  };
  reader_cases::run<BuildSnapshotEvidenceV01>(read_text<BuildSnapshotEvidenceV01>, cases);
  // Written back with the absent outcome as null.
  auto read = read_text<BuildSnapshotEvidenceV01>(erase(base, "/restoreSucceeded").dump());
  ASSERT_TRUE(read);
  EXPECT_EQ(kiv::json::to_compact(*read), base.dump());
}

TEST(BuildEvidence, BridgeJobEvidence) {
  const Value base = Value::parse(R"({"commandId":"c","operation":"o","status":"s","changedPaths":[],"diagnostics":[]})");
  const std::vector<Case<BridgeJobEvidenceV01>> cases = {
      {"empty lists", base.dump(), "",
       [](const auto& e) { EXPECT_TRUE(e.changed_paths.empty()); EXPECT_TRUE(e.diagnostics.empty()); }},
      {"arbitrary and empty texts", set(set(base, "/status", "whatever it was"), "/operation", "").dump(), "",
       [](const auto& e) { EXPECT_EQ(e.status, "whatever it was"); EXPECT_EQ(e.operation, ""); }},
      {"without diagnostics", erase(base, "/diagnostics").dump(), "missing field `diagnostics`"},
      {"changed path not a text", set(base, "/changedPaths", Value::parse("[\"a\",1]")).dump(),
       "invalid type: integer `1`, expected a string"},
      {"diagnostic without message",
       set(base, "/diagnostics", Value::parse(R"([{"code":"x","severity":"info"}])")).dump(),
       "missing field `message`"},
      {"diagnostic severity null",
       set(base, "/diagnostics", Value::parse(R"([{"code":"x","severity":null,"message":"m"}])")).dump(),
       "invalid type: null, expected string or map"},
  };
  reader_cases::run<BridgeJobEvidenceV01>(read_text<BridgeJobEvidenceV01>, cases);
}

TEST(BuildEvidence, LocalVpmEvidence) {
  const Value base = Value::parse(
      R"({"packageId":"","displayName":"","version":"","manifestSha256":"","treeSha256":"","archiveSha256":"","installedVersion":""})");
  const std::vector<Case<LocalVpmEvidenceV01>> cases = {
      {"all empty texts", base.dump(), "", [](const auto& e) { EXPECT_EQ(e, LocalVpmEvidenceV01{}); }},
      {"without installedVersion", erase(base, "/installedVersion").dump(), "missing field `installedVersion`"},
      {"version a number", set(base, "/version", 1).dump(), "invalid type: integer `1`, expected a string"},
      {"key differing in case", erase(set(base, "/PackageId", "p"), "/packageId").dump(),
       "missing field `packageId`"},
  };
  reader_cases::run<LocalVpmEvidenceV01>(read_text<LocalVpmEvidenceV01>, cases);
}

TEST(BuildEvidence, ValidationEvidence) {
  const Value base = Value::parse(
      R"({"level":"minimum_structure","unityValidated":true,"expectedAssetsLoaded":["a"],"diagnosticCodes":[]})");
  const std::vector<Case<BuildValidationEvidenceV01>> cases = {
      {"as written", base.dump(), "",
       [](const auto& e) {
         EXPECT_EQ(e, (BuildValidationEvidenceV01{"minimum_structure", true, {"a"}, {}}));
       }},
      {"flag as a string", set(base, "/unityValidated", "true").dump(),
       "invalid type: string \"true\", expected a boolean"},
      {"code not a text", set(base, "/diagnosticCodes", Value::parse("[1]")).dump(),
       "invalid type: integer `1`, expected a string"},
      {"extra member", set(base, "/levels", Value::parse("{\"x\":[]}")).dump(), ""},
  };
  reader_cases::run<BuildValidationEvidenceV01>(read_text<BuildValidationEvidenceV01>, cases);
}

}  // namespace
