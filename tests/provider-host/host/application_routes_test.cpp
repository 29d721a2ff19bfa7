// The application, environment, overlay and release methods of the host
// methods family, and the side effects of a cancellation, through the frame
// loop of a test host that holds the services the program's entry does not
// build.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <string>
#include <vector>

#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "provider-host/host/host_methods.hpp"
#include "support/fake_host_services.hpp"
#include "support/in_process_host.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace application_routes_test {

using kiv::json::Value;
using namespace std::chrono_literals;
namespace ph = kiv::provider_host;
namespace orch = kiv::orchestrator;

// Tests put services into the shared state and then start a host on it, so the host and the test
// look at the same objects. A service that a test leaves out stays absent, which is how the
// "unavailable" answers are reached.
class ApplicationRoutes : public ::testing::Test {
 protected:
  ApplicationRoutes() {
    // The fixed time is 2024-05-01T10:00:00.000Z in milliseconds since 1970, the value that the
    // environment snapshot is expected to carry as "capturedAt".
    state_->clock = std::make_shared<orch::FakeClock>(orch::SystemTime(std::chrono::milliseconds(1714557600000)));
  }

  // The "value" of a success, or the "error" of a failure, of the answer
  // to one request; event frames are passed over.
  Value answer(kiv::test::InProcessHost& host, const std::string& method, const Value& extra = Value::object()) {
    // Each request sent through here has the id "q"; the release test relies on it when it expects
    // the correlation id "corr-q".
    host.send_request("q", method, extra);
    auto frame = host.next_frame();
    while (frame && (*frame)["kind"] == "event") frame = host.next_frame();
    // If the frames end before an answer comes, a marker text is returned, so a comparison with
    // the expected answer fails and shows why.
    if (!frame) return Value("<no answer>");
    const Value& payload = (*frame)["payload"];
    // The payload refers into the local frame, so the chosen part is returned by value.
    return payload["ok"] == true ? payload["value"] : payload["error"];
  }

  // A stored task moved from queued through preparing and running to `state`.
  void add_task(const std::string& id, const std::string& correlation, orch::TaskState state,
                const std::string& created) {
    // A new task is already queued, so for Queued no step follows. The assertions here end this
    // helper but not the calling test, which goes on after a failure.
    ASSERT_TRUE(orch::create_stored_task(*state_->task_store, {id, correlation, created}));
    std::vector<orch::TaskUpdate> steps;
    if (state != orch::TaskState::Queued) {
      steps.push_back({orch::TaskUpdate::StateChange{Value(), orch::TaskState::Preparing}});
      steps.push_back({orch::TaskUpdate::StateChange{Value(), orch::TaskState::Running}});
      // A terminal state is reached through Complete, the others through a plain state change.
      // Paused, for example, takes three steps (Preparing, Running, Paused) and Running takes two,
      // with nothing added after them.
      if (orch::is_terminal(state)) {
        steps.push_back({orch::TaskUpdate::Complete{std::nullopt, std::nullopt, state}});
      } else if (state != orch::TaskState::Running) {
        steps.push_back({orch::TaskUpdate::StateChange{Value(), state}});
      }
    }
    // Each update names the revision it applies to. A new task is at 1 and each step raises it by
    // one, so the three steps to Paused are sent with 1, 2 and 3; a wrong number would make the
    // assertion fail.
    std::uint64_t revision = 1;
    for (const orch::TaskUpdate& step : steps) {
      // The "-u" ending makes the update time differ from the creation time, so the overlay test
      // can tell which of the two is shown as "updatedAt".
      ASSERT_TRUE(orch::update_stored_task_state(*state_->task_store, id, revision++, created + "-u", step));
    }
  }

  // The folder is declared before the state because the state's initialiser uses its path. Members
  // are destroyed in reverse order, so the fixture lets go of the state before the folder object
  // goes.
  kiv::test_support::TempDir dir_;
  std::shared_ptr<ph::HostState> state_ = kiv::test::make_test_host_state(dir_.path() / "tasks.db");
};

TEST_F(ApplicationRoutes, EnvironmentSnapshotWithoutEnvironmentServicesIsEmpty) {
  kiv::test::InProcessHost host(state_);
  // The params are the number 5, and the method still answers: it does not check them. With no
  // environment services the item list is empty and the revision 0, not an error.
  EXPECT_EQ(answer(host, "environment.getSnapshot", Value{{"params", 5}}),
            Value::parse(R"({"contractVersion":"0.1","revision":0,"capturedAt":"2024-05-01T10:00:00.000Z","items":[]})"));
  // The journal revision is that of the task store (the demo task's
  // acceptance, then its step on the next line); the capabilities' own
  // revision stays 0.
  host.send_request("s", "task.startDemo", Value{{"commandId", "c"}});
  // Both frames are taken off before the next request. answer() skips events but returns the first
  // other frame, so it would otherwise take the demo request's reply for the snapshot.
  host.next_frame();
  host.next_frame();
  const Value snapshot = answer(host, "application.getSnapshot");
  EXPECT_EQ(snapshot["revision"], 2);
  EXPECT_EQ(snapshot["capabilities"]["revision"], 0);
  // The count is written out here, so adding or removing a capability makes this test fail until
  // the number is changed with it.
  EXPECT_EQ(snapshot["capabilities"]["operations"].size(), 80u);
}

// The made-up editor folders, absolute on the running system.
const std::string kEditors = kiv::test_support::absolute_test_path("C:/editors");
const std::string kNowhere = kiv::test_support::absolute_test_path("C:/nowhere");

// An editor verifier that knows two folders.
class FakeEditorVerifier final : public ph::EditorVerifier {
 public:
  // The fake covers the three outcomes the method has to report: a verified editor, a failure that
  // still names an executable, and a failure without one. The paths are compared as
  // std::filesystem paths, so on Windows the kind of slash makes no difference.
  kiv::Result<ph::VerifiedUnityEditor, ph::EditorVerifyFailure> verify_unity_editor(
      const std::filesystem::path& path) const override {
    if (path == kEditors + "/2022.3.22f1c1") {
      return ph::VerifiedUnityEditor{kEditors + "/2022.3.22f1c1/Editor/Unity.exe", "2022.3.22f1c1", path.string()};
    }
    if (path == kEditors + "/broken") {
      return kiv::Err(ph::EditorVerifyFailure{"kiv.editor_verify.identity_unreadable", "no version",
                                              kEditors + "/broken/Editor/Unity.exe"});
    }
    return kiv::Err(ph::EditorVerifyFailure{"kiv.editor_verify.target_missing", "nothing at " + path.string(), {}});
  }
};

// A failed verification is answered as a "refused" verdict that carries the verifier's code and
// detail. The version ending in "c1" is verified all the same, and the answer marks it as the
// China distribution with a guidance code.
TEST_F(ApplicationRoutes, VerifyEditorAnswersVerdicts) {
  state_->editor_verifier = std::make_shared<FakeEditorVerifier>();
  kiv::test::InProcessHost host(state_);
  // Comparing the compact text checks the order of the keys as well as their values.
  EXPECT_EQ(kiv::json::write_compact(answer(host, "environment.verifyEditor",
                                            Value{{"params", {{"path", kEditors + "/2022.3.22f1c1"}}}})),
            R"({"verdict":"verified","editorRoot":")" + kEditors + R"(/2022.3.22f1c1","exePath":")" + kEditors +
                R"(/2022.3.22f1c1/Editor/Unity.exe",)"
                R"("version":"2022.3.22f1c1","classification":"other_unity_version",)"
                R"("guidanceCode":"kiv.env_managers.editor_china_distribution","chinaDistribution":true,"schemaVersion":"0.1"})");
  EXPECT_EQ(kiv::json::write_compact(
                answer(host, "environment.verifyEditor", Value{{"params", {{"path", kEditors + "/broken"}}}})),
            R"({"verdict":"refused","exePath":")" + kEditors +
                R"(/broken/Editor/Unity.exe","code":"kiv.editor_verify.identity_unreadable",)"
                R"("detail":"no version","schemaVersion":"0.1"})");
  // The verifier's empty executable path is written as null, so the key is present in both kinds
  // of refusal.
  EXPECT_EQ(kiv::json::write_compact(answer(host, "environment.verifyEditor", Value{{"params", {{"path", kNowhere}}}})),
            R"({"verdict":"refused","exePath":null,"code":"kiv.editor_verify.target_missing",)"
            R"("detail":"nothing at )" + kNowhere + R"(","schemaVersion":"0.1"})");
}

TEST_F(ApplicationRoutes, OverlaySnapshotSummarisesTasksPlansRecordsAndDownloads) {
  auto stores = std::make_shared<kiv::test::FakeProductionRecordStores>();
  // Plans p2 and p3 share the latest "createdAt", and the one listed later wins, so p3 is the
  // current plan. p1 is a millisecond older, and p4 has no time and loses to those that have one.
  stores->plans = {
      Value::parse(R"({"planId":"p1","status":"approved","createdAt":"2024-05-01T10:00:00.001Z","recipeId":"r1"})"),
      Value::parse(R"({"planId":"p2","status":7,"createdAt":"2024-05-01T10:00:00.002Z"})"),
      Value::parse(R"({"planId":"p3","status":"approved","createdAt":"2024-05-01T10:00:00.002Z","recipeId":"r3"})"),
      Value::parse(R"({"planId":"p4","status":"draft"})")};
  stores->records = {Value::parse(R"({"buildId":"b1","planId":"p1","status":"succeeded","finishedAt":"2024-05-02"})"),
                     Value::parse(R"({"buildId":"b0","planId":"p0","status":"failed","finishedAt":"2024-05-01"})")};
  auto service = std::make_shared<ph::ProductionRecordsService>();
  // The test keeps its own pointer to the stores, so the changes made further down are seen by the
  // running host. They are made between one answer and the next request.
  service->stores = stores;
  state_->production_records = service;
  // The download card takes tasks whose id starts with "dl-", in that exact case, and which have
  // not ended. "dl-" alone and "dl-e" qualify; "dl-b" has succeeded, "DL-c" differs in case and
  // "dl" lacks the hyphen. The card shows the correlation id as "downloadId", while the task list
  // holds all five tasks.
  add_task("dl-", "download-a", orch::TaskState::Paused, "2024-01-01T00:00:01.000Z");
  add_task("dl-b", "download-b", orch::TaskState::Succeeded, "2024-01-01T00:00:02.000Z");
  add_task("DL-c", "download-c", orch::TaskState::Running, "2024-01-01T00:00:03.000Z");
  add_task("dl", "download-d", orch::TaskState::Queued, "2024-01-01T00:00:04.000Z");
  add_task("dl-e", "download-e", orch::TaskState::Running, "2024-01-01T00:00:05.000Z");

  kiv::test::InProcessHost host(state_);
  EXPECT_EQ(kiv::json::write_compact(answer(host, "overlay.getSnapshot")),
            R"({"contractVersion":"0.1","tasks":[)"
            R"({"taskId":"dl-","state":"paused","correlationId":"download-a"},)"
            R"({"taskId":"dl-b","state":"succeeded","correlationId":"download-b"},)"
            R"({"taskId":"DL-c","state":"running","correlationId":"download-c"},)"
            R"({"taskId":"dl","state":"queued","correlationId":"download-d"},)"
            R"({"taskId":"dl-e","state":"running","correlationId":"download-e"}],)"
            R"("productionCard":{"currentPlan":{"planId":"p3","planStatus":"approved","createdAt":"2024-05-01T10:00:00.002Z","recipeId":"r3"},)"
            R"("latestRecord":{"buildId":"b1","planId":"p1","status":"succeeded","finishedAt":"2024-05-02"}},)"
            R"("downloadCard":{"activeDownloads":[)"
            R"({"downloadId":"download-a","state":"paused","updatedAt":"2024-01-01T00:00:01.000Z-u"},)"
            R"({"downloadId":"download-e","state":"running","updatedAt":"2024-01-01T00:00:05.000Z-u"}]}})");

  // Of plans without "createdAt" (or with a non-text one) the last listed wins;
  // no records give a null summary.
  stores->plans = {Value::parse(R"({"planId":"x1","createdAt":5})"), Value::parse(R"({"planId":"x2"})")};
  stores->records.clear();
  // x1's numeric time counts the same as x2's missing one, so the order of listing decides. Fields
  // that x2 lacks come out as empty text, not as null or as missing keys.
  EXPECT_EQ(kiv::json::write_compact(answer(host, "overlay.getSnapshot", Value{{"params", Value::object()}})["productionCard"]),
            R"({"currentPlan":{"planId":"x2","planStatus":"","createdAt":"","recipeId":""},"latestRecord":null})");

  stores->listing_error = "disk gone";
  // Null params pass the check, so the error that comes back is the store's. A listing that fails
  // makes the whole snapshot fail; no partly filled card is sent.
  const Value failed = answer(host, "overlay.getSnapshot", Value{{"params", nullptr}});
  EXPECT_EQ(failed["code"], "kiv.overlay.store_failed");
  EXPECT_EQ(failed["messageKey"], "errors.overlay.storeFailed");
  EXPECT_EQ(failed["category"], "internal");
}

TEST_F(ApplicationRoutes, OverlayParamsAreCheckedBeforeTheServiceIsMissed) {
  kiv::test::InProcessHost host(state_);
  // No production records service is set, yet the unexpected key is reported first. A caller
  // learns of a malformed request even on a host that cannot serve it.
  EXPECT_EQ(answer(host, "overlay.getSnapshot", Value{{"params", {{"x", 1}}}})["code"], "kiv.overlay.invalid_params");
  // Null, an empty object and even a text pass as "no parameters", so each of them gets as far as
  // the missing service. Leaving "params" out altogether does the same.
  for (const Value& params : {Value(), Value::object(), Value("text")}) {
    const Value error = answer(host, "overlay.getSnapshot", Value{{"params", params}});
    EXPECT_EQ(error["code"], "kiv.overlay.unavailable") << params.dump();
    EXPECT_EQ(error["category"], "unavailable");
  }
  EXPECT_EQ(answer(host, "overlay.getSnapshot")["code"], "kiv.overlay.unavailable");
}

TEST_F(ApplicationRoutes, ReleaseMethodsCheckParamsThenServiceThenHandOff) {
  kiv::test::InProcessHost host(state_);
  struct Case {
    Value extra;
    const char* code;
  };
  // The first three cases fail on their params: none at all, an empty build id, and an extra key
  // beside a good id. The fourth is well formed and so reaches the check for the service, which is
  // not set yet.
  const std::vector<Case> refusals = {
      {Value::object(), "kiv.release_handoff.invalid_params"},
      {Value{{"params", {{"buildId", ""}}}}, "kiv.release_handoff.invalid_params"},
      {Value{{"params", {{"buildId", "b"}, {"x", 1}}}}, "kiv.release_handoff.invalid_params"},
      {Value{{"params", {{"buildId", "build-1"}}}}, "kiv.release_handoff.unavailable"},
  };
  for (const Case& c : refusals) {
    EXPECT_EQ(answer(host, "release.openForHandoff", c.extra)["code"], c.code) << c.extra.dump();
  }
  // This host works on the shared state, so its loop is ended before the test puts a service into
  // that state. A second host then serves the changed state.
  host.close_input();
  ASSERT_TRUE(host.finish());

  auto handoff = std::make_shared<kiv::test::FakeReleaseHandoff>();
  auto service = std::make_shared<ph::ProductionRecordsService>();
  service->stores = std::make_shared<kiv::test::FakeProductionRecordStores>();
  service->release_handoff = handoff;
  state_->production_records = service;
  kiv::test::InProcessHost served(state_);
  // With the service in place, a build it does not know is refused with a code of its own, apart
  // from the params and service errors above.
  EXPECT_EQ(answer(served, "release.openForInspection", Value{{"params", {{"buildId", "other"}}}})["code"],
            "kiv.release_handoff.build_unknown");
  EXPECT_EQ(kiv::json::write_compact(
                answer(served, "release.openForHandoff", Value{{"params", {{"buildId", "build-1"}}}})),
            R"({"schemaVersion":"0.2","operation":"release.openForHandoff","taskId":"release-build-1","correlationId":"corr-q"})");
  // One entry shows two things: the accepted request was handed over once, and the refused one for
  // "other" started nothing.
  EXPECT_EQ(handoff->started, (std::vector<std::string>{"release.openForHandoff:build-1"}));
}

// A cancellation has two side effects, both chosen by the task id: library batches are told when
// the id starts with "library-download-", and an execution's flag is raised when the id is a key
// of cancellation_flags.
TEST_F(ApplicationRoutes, CancellationReachesLibraryBatchesAndRunningExecutions) {
  auto downloads = std::make_shared<kiv::test::RecordingLibraryDownloads>();
  auto acquisition = std::make_shared<ph::AcquisitionService>();
  acquisition->library_downloads = downloads;
  state_->acquisition = acquisition;
  auto jobs = std::make_shared<ph::ProductionJobsService>();
  // The flag is shared by the jobs service and the test, so the test can still read it once the
  // host has finished.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  jobs->cancellation_flags["exec-1"] = flag;
  state_->production_jobs = jobs;
  // The second id lacks the closing hyphen and a number. Its cancellation is accepted like the
  // others but must not reach the library downloads.
  for (const char* id : {"library-download-1", "library-download", "exec-1"}) {
    add_task(id, "c", orch::TaskState::Running, "t0");
  }
  kiv::test::InProcessHost host(state_);
  for (const char* id : {"library-download-1", "library-download", "exec-1"}) {
    // Each task gets its own command id, such as "stop-exec-1". That makes each request a new
    // command; the later one that repeats "stop-library-download-1" is a replay.
    host.send_request("c", "task.requestCancellation",
                      Value{{"commandId", std::string("stop-") + id}, {"params", {{"taskId", id}}}});
    EXPECT_EQ((*host.next_frame())["payload"]["value"]["outcome"], "requested") << id;
    host.next_frame();  // its event
  }
  // A replay has no side effect.
  host.send_request("c", "task.requestCancellation",
                    Value{{"commandId", "stop-library-download-1"}, {"params", {{"taskId", "library-download-1"}}}});
  host.next_frame();
  // The loop is ended before the results are read, so the host is no longer at work on the
  // recorded list or the flag.
  host.close_input();
  ASSERT_TRUE(host.finish());
  // The single entry proves that the replay was not passed on a second time and that the id
  // without the closing hyphen was not passed on at all.
  EXPECT_EQ(downloads->cancelled, (std::vector<std::string>{"library-download-1"}));
  EXPECT_TRUE(flag->load());
}

}  // namespace
