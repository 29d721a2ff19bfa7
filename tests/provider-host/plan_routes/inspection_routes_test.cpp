// Inspection evidence: dimensions, checks, metrics and status rules; the run
// over a scripted bridge (unavailable dimensions, the note, command ids, the
// project lock); the list and get routes.
#include "provider-host/plan_routes/inspection_routes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/time/task_id.hpp"
#include "project-manager/projects/project_lock.hpp"
#include "provider-host/plan_routes/inspection_run.hpp"
#include "provider-host/plan_routes/plan_service.hpp"
#include "support/temp_dir.hpp"
#include "unity-bridge/bridge/bridge_runner.hpp"

namespace inspection_routes_test {

namespace fs = std::filesystem;
namespace orch = kiv::orchestrator;
namespace ph = kiv::provider_host;
using kiv::json::Value;
using kiv::test_support::TempDir;
using Kind = ph::InspectionDimensionKind;

Value parse(const std::string& text) { return kiv::json::parse(text).value(); }

// Answers each operation with its scripted result, or fails it; records
// every request.
class ScriptedBridge final : public kiv::unity_bridge::BridgeRunner {
 public:
  // An operation without an entry here fails with ResultMissing, which is how a test makes a
  // dimension unavailable. Tests fill the map before they start a run.
  std::map<orch::BridgeOperation, orch::UnityResult> results;
  std::vector<orch::BridgeCommand> requests;
  // Held for the whole of `run`. The tests reach `results` and `requests` without it, so they must
  // do that before a run starts or after it has returned.
  std::mutex mutex;

  kiv::Result<orch::UnityResult, kiv::unity_bridge::BridgeRunError> run(const fs::path&,
                                                                       const orch::BridgeCommand& request,
                                                                       const orch::StopCheck&) override {
    std::lock_guard lock(mutex);
    // Recorded before the lookup, so a request that is about to fail is counted too.
    requests.push_back(request);
    auto it = results.find(request.operation);
    if (it == results.end()) {
      return kiv::Err(kiv::unity_bridge::BridgeRunError::of(kiv::unity_bridge::BridgeRunError::Kind::ResultMissing));
    }
    return it->second;
  }
};

orch::UnityResult answer(orch::UnityResultStatus status = orch::UnityResultStatus::Succeeded,
                         std::vector<orch::Diagnostic> diagnostics = {}) {
  orch::UnityResult result;
  result.schema_version = 1;
  result.status = status;
  result.diagnostics = std::move(diagnostics);
  return result;
}

// The order matters: a run sends its requests in this order, and the tests compare them position
// by position. It is also the order of the dimensions, so index 0 is functional and index 1 is
// performance.
const std::vector<orch::BridgeOperation> kAll = {
    orch::BridgeOperation::ValidateAvatar, orch::BridgeOperation::AnalyzePerformance,
    orch::BridgeOperation::InspectAvatarReferences, orch::BridgeOperation::InspectLighting,
    orch::BridgeOperation::InspectUploadReadiness};

TEST(InspectionEvidence, DimensionStatusChecksAndMetrics) {
  struct Case {
    const char* result;
    Kind kind;
    const char* status;
    const char* checks;
  };
  // The status follows the severities of the diagnostics: an error gives `fail` whatever stands
  // beside it, and info alone gives `pass`. The result's own `status` plays no part, so
  // `{"status":"failed"}` without diagnostics still passes. Diagnostics that are not an array
  // count as none. An element that is no object, such as 7, still becomes a check with null
  // members, and a severity of the wrong type is kept as it came.
  const std::vector<Case> cases = {
      {R"({"diagnostics":[{"code":"a","severity":"warning","message":"m"},{"code":"b","severity":"error"}]})",
       Kind::Functional, "fail",
       R"([{"code":"a","severity":"warning","message":"m"},{"code":"b","severity":"error","message":null}])"},
      {R"({"diagnostics":[{"severity":"error"},{"severity":"warning"}]})", Kind::Lighting, "fail",
       R"([{"code":null,"severity":"error","message":null},{"code":null,"severity":"warning","message":null}])"},
      {R"({"diagnostics":[{"code":"i","severity":"info","message":"x"}]})", Kind::Lighting, "pass",
       R"([{"code":"i","severity":"info","message":"x"}])"},
      {R"({"diagnostics":{"severity":"error"}})", Kind::Functional, "pass", "[]"},
      {R"({"status":"failed"})", Kind::Functional, "pass", "[]"},
      {R"({"diagnostics":[7,{"severity":3}]})", Kind::Functional, "pass",
       R"([{"code":null,"severity":null,"message":null},{"code":null,"severity":3,"message":null}])"},
      // Figures go to the first performance check only, in their fixed order.
      {R"({"diagnostics":[{"code":"p","severity":"info","message":"m","metrics":{"x":1}},{"code":"q"}],)"
       R"("data":{"bones":120,"other":1,"triangles":70000}})",
       Kind::Performance, "pass",
       R"([{"code":"p","severity":"info","message":"m","metrics":{"triangles":70000,"bones":120}},)"
       R"({"code":"q","severity":null,"message":null}])"},
      {R"({"diagnostics":[{"code":"p","metrics":{"x":1}}],"data":{"triangles":"70000"}})", Kind::Performance, "pass",
       R"([{"code":"p","severity":null,"message":null,"metrics":{"x":1}}])"},
      {R"({"data":{"triangles":5}})", Kind::Performance, "pass", "[]"},
      {R"({"diagnostics":[{"code":"p"}],"data":{"triangles":5}})", Kind::Lighting, "pass",
       R"([{"code":"p","severity":null,"message":null}])"},
  };
  // In the first case with figures, `data` lists bones before triangles, but the check carries
  // `{"triangles":70000,"bones":120}`: the order is fixed, `other` is dropped and the check's own
  // `{"x":1}` is replaced. When the figure is the text `"70000"` it is not taken, and `{"x":1}`
  // stays. Without a check there is nothing to carry the figures, so they are lost.
  for (const Case& c : cases) {
    const Value dimension = ph::build_inspection_dimension(c.kind, "bridge_typed_checks", parse(c.result));
    EXPECT_EQ(dimension["status"], c.status) << c.result;
    // Comparing the dumped text makes the order of the members part of the expectation, not just
    // their values.
    EXPECT_EQ(dimension["checks"].dump(), c.checks) << c.result;
  }
  // Without a result the basis passed in is ignored: `x` goes in and `none` comes out.
  EXPECT_EQ(ph::build_inspection_dimension(Kind::UploadReadiness, "x", std::nullopt).dump(),
            R"({"kind":"upload_readiness","status":"unavailable","basis":"none","checks":[]})");

  // Wraps each plain status in an object with a `status` member, the one thing the overall rule is
  // given to work on here.
  const auto overall = [](const char* statuses) {
    Value dimensions = Value::array();
    for (const Value& status : parse(statuses)) dimensions.push_back(Value{{"status", status}});
    return ph::overall_inspection_status(dimensions);
  };
  // A dimension that was not observed lowers the whole to `warn`, even with four passes beside it.
  // One `fail` outweighs both `warn` and `unavailable`, and an empty list passes.
  EXPECT_EQ(overall(R"(["pass","unavailable","pass","pass","pass"])"), "warn");
  EXPECT_EQ(overall(R"(["warn","pass","fail","unavailable","pass"])"), "fail");
  EXPECT_EQ(overall("[]"), "pass");
}

// Everything a run needs, rooted in its own temporary folder. `dir` is declared first, so it is
// destroyed last and the folder outlives the members that hold paths inside it. `services` shares
// the bridge pointer, so a test can script answers after construction and read the requests
// afterwards.
struct RunFixture {
  TempDir dir;
  std::shared_ptr<ScriptedBridge> bridge = std::make_shared<ScriptedBridge>();
  ph::InspectionRunServices services;
  ph::InspectionRunRequest request;

  RunFixture() {
    services.store = std::make_shared<const orch::InspectionEvidenceStore>(dir.path() / "evidence");
    services.bridge_runner = bridge;
    services.clock = orch::make_system_clock();
    services.provider_instance_id = "provider-1";
    fs::create_directories(dir.path() / "project");
    request.project_path = dir.path() / "project";
    request.configured_text = "2022.3.22f1";
    request.avatar_ref = parse(R"({"ref":"avatar-1","label":"Kikyo"})");
    request.avatar_global_object_id = "GlobalObjectId_V1-2-abc";
    request.correlation_id = "corr-1";
  }

  // Scripts a plain success for each operation except the named ones. Those stay without an entry,
  // which the bridge turns into a failure. An empty list therefore means that every operation
  // answers.
  void answer_all_but(std::vector<orch::BridgeOperation> failing) {
    for (orch::BridgeOperation operation : kAll) {
      if (std::find(failing.begin(), failing.end(), operation) == failing.end()) bridge->results[operation] = answer();
    }
  }

  // Reads the document back through the store by the id the run returned, so the checks see what
  // was written and not what the run held in memory. The first `value()` takes the outcome of the
  // read, the second the document found.
  Value stored(const Value& result) {
    return orch::read_inspection_evidence(*services.store, result["inspectionId"].get<std::string>()).value().value();
  }
};

// The note of a run in which every dimension was observed. When some are missing, their sentence
// is appended directly, with no separator, so the tests can compare plain concatenations.
const std::string kBase = "性能维 basis=bridge_local_estimate 为本地结构估算，不是 VRChat 官方性能等级。";

TEST(InspectionRun, AllAnsweredStoresAPassingDocument) {
  RunFixture r;
  r.answer_all_but({});
  auto ran = ph::run_inspection_bridge_task(r.services, r.request);
  ASSERT_TRUE(ran) << ran.error().code;
  const Value& result = ran.value();
  EXPECT_EQ(result["kind"], "inspection.requestRun");
  EXPECT_EQ(result["overallStatus"], "pass");
  const std::string id = result["inspectionId"].get<std::string>();
  const Value document = r.stored(result);
  // Collects the keys in iteration order. The check relies on the JSON object keeping the order in
  // which its members were inserted.
  std::vector<std::string> keys;
  for (auto it = document.begin(); it != document.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "inspectionId", "avatarRef", "performedAt", "bridge",
                                            "dimensions", "overallStatus", "note"}));
  EXPECT_EQ(document["note"], kBase);
  EXPECT_EQ(document["avatarRef"], r.request.avatar_ref);
  EXPECT_EQ(document["bridge"]["editorVersion"], "2022.3.22f1");
  EXPECT_EQ(document["bridge"]["operations"].size(), 5u);
  EXPECT_EQ(document["dimensions"][1]["basis"], "bridge_local_estimate");

  ASSERT_EQ(r.bridge->requests.size(), 5u);
  // The schema version depends on the operation: the first two requests are sent with 1, the
  // remaining three with 3. The entries line up with `kAll`.
  const std::vector<int> versions = {1, 1, 3, 3, 3};
  for (std::size_t n = 0; n < 5; ++n) {
    const orch::BridgeCommand& sent = r.bridge->requests[n];
    // The command id is the inspection id plus a two-digit position, from `-00` for the first
    // request to `-04` for the fifth.
    EXPECT_EQ(sent.command_id, id + "-0" + std::to_string(n));
    EXPECT_EQ(sent.project_id, "inspection-" + id);
    EXPECT_EQ(sent.operation, kAll[n]);
    EXPECT_EQ(sent.schema_version, versions[n]);
    // An inspection just looks at the project, so each request is a dry run and carries no
    // expected fingerprint.
    EXPECT_TRUE(sent.dry_run);
    EXPECT_FALSE(sent.expected_project_fingerprint);
    EXPECT_EQ(sent.payload.avatar_global_object_id, "GlobalObjectId_V1-2-abc");
  }
}

TEST(InspectionRun, UnavailableDimensionsAndFailures) {
  struct Case {
    std::vector<orch::BridgeOperation> failing;
    const char* note_addition;
    std::size_t operations;
  };
  using O = orch::BridgeOperation;
  // The added sentence names the missing dimensions in dimension order, joined by `、`. The last
  // case leaves a single answer, the performance one, and that is still enough for the run to
  // succeed with `warn`.
  const std::vector<Case> cases = {
      {{O::InspectLighting}, "本次未观测维度（lighting）以 unavailable 如实缺席。", 4},
      {{O::ValidateAvatar, O::InspectUploadReadiness},
       "本次未观测维度（functional、upload_readiness）以 unavailable 如实缺席。", 3},
      {{O::ValidateAvatar, O::InspectAvatarReferences, O::InspectLighting, O::InspectUploadReadiness},
       "本次未观测维度（functional、dependencies、lighting、upload_readiness）以 unavailable 如实缺席。", 1},
  };
  for (const Case& c : cases) {
    RunFixture r;
    r.answer_all_but(c.failing);
    auto ran = ph::run_inspection_bridge_task(r.services, r.request);
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran.value()["overallStatus"], "warn");
    const Value document = r.stored(ran.value());
    EXPECT_EQ(document["note"], kBase + c.note_addition);
    // Operations that failed are left out of this list, while the dimensions below stay at five
    // because a missing one is entered as unavailable.
    EXPECT_EQ(document["bridge"]["operations"].size(), c.operations);
    EXPECT_EQ(document["dimensions"].size(), 5u);
  }

  // A rejected answer is an operation entry; its status comes from diagnostics.
  RunFixture rejected;
  rejected.answer_all_but({});
  // This answer carries no diagnostics. The operation entry therefore shows `rejected` while the
  // dimension at the same position passes.
  rejected.bridge->results[O::ValidateAvatar] = answer(orch::UnityResultStatus::Rejected);
  auto ran = ph::run_inspection_bridge_task(rejected.services, rejected.request);
  ASSERT_TRUE(ran);
  const Value document = rejected.stored(ran.value());
  EXPECT_EQ(document["bridge"]["operations"][0]["status"], "rejected");
  EXPECT_EQ(document["dimensions"][0]["status"], "pass");

  // Nothing answered: the run fails and stores nothing.
  RunFixture none;
  // A new fixture has no scripted results, so all five operations fail.
  auto failed = ph::run_inspection_bridge_task(none.services, none.request);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "kiv.inspection.bridge_failed");
  EXPECT_EQ(failed.error().message_key, "errors.inspection.bridgeFailed");
  EXPECT_TRUE(orch::list_inspection_evidence(*none.services.store).value().empty());
}

TEST(InspectionRun, AProjectUnderChangeIsNotInspected) {
  RunFixture r;
  r.answer_all_but({});
  kiv::project_manager::LockHolder holder{"provider", "default", 1, "provider-other", "2026-01-01T00:00:00.000Z"};
  auto held = kiv::project_manager::acquire_project_lock(r.request.project_path, holder);
  ASSERT_TRUE(held);
  // The lock is exclusive per open file; a second process is simulated by a
  // second acquisition, which the lock file refuses while it is held.
  auto ran = ph::run_inspection_bridge_task(r.services, r.request);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().code, "kiv.project.lock_held");
  // The lock is taken before the first request goes out, so a refused run leaves no trace in the
  // bridge or in the evidence store.
  EXPECT_TRUE(r.bridge->requests.empty());
  EXPECT_TRUE(orch::list_inspection_evidence(*r.services.store).value().empty());
  (void)kiv::project_manager::release_project_lock_file(std::move(held).value());
}

// A plan service with the evidence store, the bridge and a project folder set. It has no task
// runtime at first, and a test that wants a run accepted must install one.
struct Routes {
  TempDir dir;
  ph::PlanService service;
  std::shared_ptr<ScriptedBridge> bridge = std::make_shared<ScriptedBridge>();
  int counter = 0;

  Routes() {
    service.inspection_evidence = std::make_shared<const orch::InspectionEvidenceStore>(dir.path() / "evidence");
    service.bridge_runner = bridge;
    service.project_path = dir.path() / "project";
    fs::create_directories(service.project_path);
    service.editor_version = "2022.3.22f1";
  }

  // `params` is spliced into the request as raw JSON text. That lets a case send something that is
  // no object, such as `7` or `null`. The counter gives each call a request id of its own: r0, r1
  // and so on.
  Value call(const std::string& method, const std::string& params) {
    const Value request = parse(R"({"params":)" + params + "}");
    return ph::handle_inspection_request(service, method, request, "r" + std::to_string(counter++), "corr-1");
  }

  // Writes a small document straight into the store, so the list and get tests need no run and can
  // choose ids and times freely. The ASSERT leaves just this method when the write fails; the
  // calling test goes on.
  void store(const std::string& id, const std::string& performed_at, const std::string& avatar,
             const std::string& status) {
    Value document = Value::object();
    document["schemaVersion"] = "0.1";
    document["inspectionId"] = id;
    document["avatarRef"] = Value{{"ref", avatar}};
    document["performedAt"] = performed_at;
    document["overallStatus"] = status;
    ASSERT_TRUE(orch::write_inspection_evidence(*service.inspection_evidence, id, document));
  }
};

// Reduces a reply to one word, `ok` or the error code, so that a table can expect success and
// failure in the same column.
std::string code(const Value& envelope) {
  return envelope["ok"] == true ? "ok" : envelope["error"]["code"].get<std::string>();
}

TEST(InspectionRoutes, ParameterRules) {
  Routes r;
  const std::string run = R"({"avatarRef":{"ref":"a"},"avatarGlobalObjectId":"g"})";
  // Without a task runtime the run is unavailable before its params are read.
  EXPECT_EQ(code(r.call("inspection.requestRun", "7")), "kiv.inspection.unavailable");
  // With a runtime in place the same method goes on to read its params, which is what the cases
  // below depend on.
  r.service.task_runtime =
      orch::open_task_runtime_with_store(orch::open_task_store(r.dir.path() / "tasks.db").value(),
                                         orch::make_system_clock(), orch::make_task_id_source())
          .value();
  struct Case {
    const char* method;
    std::string params;
    const char* code;
  };
  // Three kinds of refusal meet here. A method that is not known stays `unavailable` even with a
  // runtime. An empty id fails as a parameter, while `nothing` is well formed and simply not
  // found. `a.b` gets past the parameter check and is refused by the store, hence `store_failed`.
  const std::vector<Case> cases = {
      {"inspection.run", "{}", "kiv.inspection.unavailable"},
      {"inspection.requestRun", R"({"avatarRef":{"ref":"a"},"avatarGlobalObjectId":"g","x":1})",
       "kiv.inspection.invalid_params"},
      {"inspection.requestRun", R"({"avatarRef":{"ref":"a","label":3},"avatarGlobalObjectId":"g"})",
       "kiv.inspection.invalid_params"},
      {"inspection.requestRun", R"({"avatarRef":{"ref":""},"avatarGlobalObjectId":"g"})",
       "kiv.inspection.invalid_params"},
      {"inspection.requestRun", R"({"avatarRef":"a","avatarGlobalObjectId":"g"})", "kiv.inspection.invalid_params"},
      {"inspection.requestRun", R"({"avatarRef":{"ref":"a"},"avatarGlobalObjectId":""})",
       "kiv.inspection.invalid_params"},
      {"inspection.list", R"({"overallStatus":"unavailable"})", "kiv.inspection.invalid_params"},
      {"inspection.list", R"({"avatarRef":3})", "kiv.inspection.invalid_params"},
      {"inspection.list", R"({"text":"a"})", "kiv.inspection.invalid_params"},
      {"inspection.get", "{}", "kiv.inspection.invalid_params"},
      {"inspection.get", R"({"inspectionId":""})", "kiv.inspection.invalid_params"},
      {"inspection.get", R"({"inspectionId":"a","x":1})", "kiv.inspection.invalid_params"},
      {"inspection.get", R"({"inspectionId":"nothing"})", "kiv.inspection.not_found"},
      {"inspection.get", R"({"inspectionId":"a.b"})", "kiv.inspection.store_failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(code(r.call(c.method, c.params)), c.code) << c.method << c.params;

  // A null label is accepted where the number 3 was refused, so the label is either text or null.
  const Value accepted = r.call("inspection.requestRun", R"({"avatarRef":{"ref":"a","label":null},)"
                                                         R"("avatarGlobalObjectId":"g"})");
  ASSERT_EQ(code(accepted), "ok") << accepted.dump();
  EXPECT_EQ(accepted["value"]["operation"], "inspection.requestRun");
  EXPECT_EQ(accepted["value"]["correlationId"], "corr-1");
}

TEST(InspectionRoutes, ListPagingFiltersAndGet) {
  Routes r;
  // `b` and `a` share a time and `c` is a day older. The list is expected newest first, with `b`
  // ahead of `a`.
  r.store("b", "2026-01-02T00:00:00.000Z", "avatar-1", "pass");
  r.store("a", "2026-01-02T00:00:00.000Z", "avatar-2", "warn");
  r.store("c", "2026-01-01T00:00:00.000Z", "avatar-1", "fail");
  struct Case {
    const char* params;
    const char* ids;
    std::size_t total;
  };
  // A limit of 0 still gives one entry. A limit that is negative or not a number is ignored:
  // `{"limit":-1,"offset":1}` skips `b` and returns the rest. An offset past the end gives an
  // empty page and no error. `total` counts the matches of the filters before paging, so it stays
  // 3 for a page of one. A numeric `overallStatus` is ignored, whereas a numeric `avatarRef` is
  // refused.
  const std::vector<Case> cases = {
      {"null", "b a c", 3},
      {R"({"limit":0})", "b", 3},
      {R"({"limit":-1,"offset":1})", "a c", 3},
      {R"({"limit":"2"})", "b a c", 3},
      {R"({"offset":9})", "", 3},
      {R"({"avatarRef":"avatar-1"})", "b c", 2},
      {R"({"overallStatus":"fail"})", "c", 1},
      {R"({"overallStatus":3})", "b a c", 3},
  };
  for (const Case& c : cases) {
    const Value listed = r.call("inspection.list", c.params);
    ASSERT_EQ(code(listed), "ok") << c.params;
    std::string ids;
    for (const Value& entry : listed["value"]["entries"]) ids += (ids.empty() ? "" : " ") + entry["inspectionId"].get<std::string>();
    EXPECT_EQ(ids, c.ids) << c.params;
    EXPECT_EQ(listed["value"]["total"], c.total) << c.params;
  }
  // A list entry is a summary with four members in a fixed order. The stored `schemaVersion` is
  // not among them; the full document comes from the get route.
  const Value entry = r.call("inspection.list", R"({"limit":1})")["value"]["entries"][0];
  EXPECT_EQ(entry.dump(), R"({"inspectionId":"b","avatarRef":{"ref":"avatar-1"},"overallStatus":"pass",)"
                          R"("performedAt":"2026-01-02T00:00:00.000Z"})");
  const Value got = r.call("inspection.get", R"({"inspectionId":"c"})");
  ASSERT_EQ(code(got), "ok");
  EXPECT_EQ(got["value"]["inspectionDocument"]["overallStatus"], "fail");
  EXPECT_EQ(got["value"]["schemaVersion"], "0.1");
}

}  // namespace inspection_routes_test
