// The release hand-off over the plan service: preparation rules (params are
// the route's), the Editor listing and choice, and the task's outcomes with
// a scripted launcher.
#include "provider-host/plan_routes/release_handoff.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "orchestrator/plan_stores/record_stores.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "orchestrator/time/task_id.hpp"
#include "provider-host/packages_routes/inspection_handoff_bodies.hpp"
#include "provider-host/plan_routes/plan_service.hpp"
#include "provider-host/recipe_routes/release_editors.hpp"
#include "support/temp_dir.hpp"

namespace release_handoff_test {

namespace orch = kiv::orchestrator;
namespace ph = kiv::provider_host;
using kiv::json::Value;

Value parse(const std::string& text) { return kiv::json::parse(text).value(); }

// Answers without touching the disk: any path gets "/Unity.exe" appended and the same fixed
// version, until a test sets the flag that makes each later call fail.
class FakeVerifier final : public ph::EditorVerifier {
 public:
  bool fails = false;
  kiv::Result<ph::VerifiedUnityEditor, ph::EditorVerifyFailure> verify_unity_editor(
      const std::filesystem::path& path) const override {
    if (fails) return kiv::Err(ph::EditorVerifyFailure{"kiv.editor_verify.not_found", "gone", std::nullopt});
    return ph::VerifiedUnityEditor{path.string() + "/Unity.exe", "2022.3.22f1", path.string()};
  }
};

// Stands in for starting an Editor. A false answer ends the task well, true ends it as a timeout,
// and an error as a failed launch. A test sets the answer before it starts the task that will read
// it, and the lock guards the list of launches.
class ScriptedHandoffLauncher final : public ph::ReleaseHandoffLauncher {
 public:
  kiv::Result<bool, std::string> answer = false;
  std::mutex mutex;
  std::vector<ph::HandoffLaunch> launches;
  kiv::Result<bool, std::string> launch_and_await_handshake(const ph::HandoffLaunch& launch) override {
    std::lock_guard lock(mutex);
    launches.push_back(launch);
    return answer;
  }
};

// The hand-off shares the plan service and the verifier with the fixture, so a test can swap the
// editor state, the launcher or the failure flag after construction and the next call sees it. The
// temporary directory comes first so that it outlives the task store and the record store inside
// it.
struct Handoff {
  kiv::test_support::TempDir dir;
  std::shared_ptr<ph::PlanService> plans = std::make_shared<ph::PlanService>();
  std::shared_ptr<FakeVerifier> verifier = std::make_shared<FakeVerifier>();
  std::shared_ptr<ScriptedHandoffLauncher> launcher = std::make_shared<ScriptedHandoffLauncher>();
  std::shared_ptr<ph::ReleaseHandoff> handoff;
  orch::TaskStorePtr store = orch::open_task_store(dir.path() / "tasks.db").value();

  Handoff() {
    plans->build_records = std::make_shared<const orch::PlanBuildRecordStore>(dir.path() / "records");
    plans->project_path = dir.path() / "Project";
    // This path goes through the verifier, which is why results name /opt/Unity/Unity.exe and not
    // the path given here.
    plans->editor = ph::EditorConfirmed{"/opt/Unity"};
    plans->release_launcher = launcher;
    // A recognisable number that TaskOutcomes looks for again in the recorded launch.
    plans->config_flag = 7;
    // The runtime gets the same store object the fixture keeps, so a test can read a task's
    // progress from it directly.
    plans->task_runtime = orch::open_task_runtime_with_store(store, orch::make_system_clock(), orch::make_task_id_source()).value();
    handoff = ph::make_plan_release_handoff(plans, verifier, orch::make_system_clock());
  }

  // Sets the schema version and the build id itself, replacing any in the document, and writes
  // through the store's own function. A failed assertion here leaves just this helper; the calling
  // test goes on.
  void record(const std::string& id, const std::string& document) {
    Value stored = parse(document);
    stored["schemaVersion"] = "0.3";
    stored["buildId"] = id;
    ASSERT_TRUE(orch::write_plan_build_record(*plans->build_records, id, stored));
  }

  // The refusal's code, or "ok" with the chosen Editor's path.
  std::string resolve(const std::string& id, ph::ReleaseHandoffMode mode = ph::ReleaseHandoffMode::Handoff) {
    // The result holds either a refusal or a context. Reducing both to text lets one table check
    // codes and chosen paths.
    auto resolved = handoff->resolve_release_handoff(id, mode, "r", "corr");
    if (auto* refusal = std::get_if<Value>(&resolved)) return (*refusal)["error"]["code"].get<std::string>();
    return "ok " + std::get<ph::ReleaseHandoffContext>(resolved).editor_path;
  }
};

// One fixture passes through the editor states in turn, and changes stay in force: once the
// verifier is told to fail it keeps failing to the end, and the later checks depend on that.
TEST(ReleaseHandoff, PreparationRules) {
  Handoff h;
  h.record("ok", R"({"status":"succeeded","projectId":"p1","unityEditorVersion":"2019.4.31f1"})");
  h.record("failed", R"({"status":"failed","projectId":"p1"})");
  h.record("upper", R"({"status":"Succeeded","projectId":"p1"})");
  h.record("running", R"({"status":"running","projectId":"p1"})");
  h.record("nostatus", R"({"projectId":"p1"})");
  h.record("noproject", R"({"status":"succeeded","projectId":""})");
  h.record("spaced", R"({"status":"succeeded","projectId":"p1","unityEditorVersion":" 2022.3.22f1"})");
  h.record("case", R"({"status":"succeeded","projectId":"p1","unityEditorVersion":"2022.3.22F1"})");
  using M = ph::ReleaseHandoffMode;
  struct Case {
    const char* id;
    M mode;
    const char* expected;
  };
  // A confirmed production Editor opens any build, whatever version it asks for.
  const std::vector<Case> confirmed = {
      {"ok", M::Handoff, "ok /opt/Unity/Unity.exe"},
      {"nothing", M::Handoff, "kiv.release_handoff.build_unknown"},
      {"a/b", M::Handoff, "kiv.release_handoff.unavailable"},
      {"failed", M::Handoff, "kiv.release_handoff.record_state_blocked"},
      {"failed", M::Inspection, "ok /opt/Unity/Unity.exe"},
      {"upper", M::Handoff, "kiv.release_handoff.record_state_unknown"},
      {"running", M::Handoff, "kiv.release_handoff.record_state_unknown"},
      {"nostatus", M::Handoff, "kiv.release_handoff.record_state_unknown"},
      {"noproject", M::Handoff, "kiv.release_handoff.editor_unresolved"},
  };
  // A failed build is blocked for hand-off but opens for inspection. States other than the exact
  // texts "succeeded" and "failed", a missing one included, are unknown. An id the store cannot
  // use is unavailable, not build_unknown, and an empty project id is reported as an unresolved
  // Editor.
  for (const Case& c : confirmed) EXPECT_EQ(h.resolve(c.id, c.mode), c.expected) << c.id;
  // The refusal also names the state that blocked it, so a caller can show the reason.
  auto blocked = h.handoff->resolve_release_handoff("failed", M::Handoff, "r", "corr");
  EXPECT_EQ(std::get<Value>(blocked)["error"]["params"]["state"], "failed");
  EXPECT_EQ(std::get<Value>(blocked)["error"]["category"], "permission");

  // The confirmed Editor cannot be located.
  h.verifier->fails = true;
  // This record resolved a moment ago. The verifier's own code is not passed on here, whereas the
  // editor listing does pass it on.
  EXPECT_EQ(h.resolve("ok"), "kiv.release_handoff.editor_unresolved");

  // A detected Editor awaiting confirmation opens only its own version.
  h.plans->editor = ph::EditorAwaitingConfirmation{"2022.3.22f1 ", "/detected/Unity.exe", 3};
  const std::vector<Case> awaiting = {
      {"spaced", M::Handoff, "ok /detected/Unity.exe"},
      {"case", M::Handoff, "kiv.release_handoff.editor_unresolved"},
      {"failed", M::Inspection, "kiv.release_handoff.editor_unresolved"},
  };
  // The first case succeeds while the verifier is failing, so a detected Editor is used without
  // asking it. Versions compare with letter case. The failed build gets past its state in
  // inspection mode, but it names no version and so cannot match.
  for (const Case& c : awaiting) EXPECT_EQ(h.resolve(c.id, c.mode), c.expected) << c.id;
  h.plans->editor = ph::EditorNoneDetected{};
  EXPECT_EQ(h.resolve("ok"), "kiv.release_handoff.editor_unresolved");

  // Without a launcher the family is unavailable.
  h.plans->release_launcher.reset();
  EXPECT_EQ(h.resolve("ok"), "kiv.release_handoff.unavailable");
}

// Calls the listing directly, without a hand-off, and covers each editor state with something to
// say about it. Having nothing to offer is an empty list, even with no plan service, and is kept
// apart from an error.
TEST(ReleaseHandoff, EditorListing) {
  ph::PlanService plans;
  FakeVerifier verifier;
  EXPECT_TRUE(ph::list_release_handoff_editors(nullptr, &verifier).value().empty());
  // An Editor of another version is known in this state, but it is not offered.
  plans.editor = ph::EditorOffTarget{{"2019.4.31f1"}};
  EXPECT_TRUE(ph::list_release_handoff_editors(&plans, &verifier).value().empty());
  plans.editor = ph::EditorConfirmed{"/opt/Unity"};
  const auto confirmed = ph::list_release_handoff_editors(&plans, &verifier).value();
  ASSERT_EQ(confirmed.size(), 1u);
  // A confirmed Editor is listed with the verifier's path and version, and with false and 0 in the
  // last two fields.
  EXPECT_EQ(confirmed[0], (orch::ReleaseHandoffEditor{"/opt/Unity/Unity.exe", "2022.3.22f1", false, 0}));
  verifier.fails = true;
  // A confirmed Editor that cannot be verified is an error with the verifier's code, not an empty
  // list.
  EXPECT_EQ(ph::list_release_handoff_editors(&plans, &verifier).error().code, "kiv.editor_verify.not_found");
  // The verifier still fails here, but the detected Editor is listed from the state's own data,
  // with true and its flag 9.
  plans.editor = ph::EditorAwaitingConfirmation{"2022.3.22f1", "/d/Unity.exe", 9};
  EXPECT_EQ(ph::list_release_handoff_editors(&plans, &verifier).value()[0],
            (orch::ReleaseHandoffEditor{"/d/Unity.exe", "2022.3.22f1", true, 9}));
}

// Runs four tasks one after another on one fixture, each resolved, started and awaited before the
// next answer is scripted.
TEST(ReleaseHandoff, TaskOutcomes) {
  Handoff h;
  // The version equals the one the record asks for, so each case resolves, and flag 3 should reach
  // the launcher.
  h.plans->editor = ph::EditorAwaitingConfirmation{"2022.3.22f1", "/detected/Unity.exe", 3};
  h.record("b1", R"({"status":"succeeded","projectId":"p1","unityEditorVersion":"2022.3.22f1"})");
  struct Case {
    kiv::Result<bool, std::string> answer;
    ph::ReleaseHandoffMode mode;
    const char* operation;
    orch::TaskState state;
    const char* error_code;
  };
  // Operation and mode are handed over separately, so each row must pair them correctly. The error
  // code is compared for failed tasks alone.
  const std::vector<Case> cases = {
      {false, ph::ReleaseHandoffMode::Handoff, "release.openForHandoff", orch::TaskState::Succeeded, ""},
      {false, ph::ReleaseHandoffMode::Inspection, "release.openForInspection", orch::TaskState::Succeeded, ""},
      {true, ph::ReleaseHandoffMode::Handoff, "release.openForHandoff", orch::TaskState::Failed, "kiv.task.timeout"},
      {kiv::Err(std::string("no Unity")), ph::ReleaseHandoffMode::Handoff, "release.openForHandoff",
       orch::TaskState::Failed, "kiv.job.handoff_launch_failed"},
  };
  for (const Case& c : cases) {
    h.launcher->answer = c.answer;
    auto resolved = h.handoff->resolve_release_handoff("b1", c.mode, "r", "corr-h");
    ASSERT_TRUE(std::holds_alternative<ph::ReleaseHandoffContext>(resolved));
    // The context is moved into the task, so each run resolves a fresh one.
    auto outcome = h.handoff->start_release_handoff_task(std::get<ph::ReleaseHandoffContext>(std::move(resolved)),
                                                         "r", "corr-h", c.operation, c.mode);
    // The answer just confirms that the task was accepted, so it is ok even in the rows whose task
    // fails later.
    const Value answer = std::get<ph::DispatchOutcome::Response>(outcome.value).payload;
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["value"]["operation"], c.operation);
    EXPECT_EQ(answer["value"]["correlationId"], "corr-h");
    const std::string task_id = answer["value"]["taskId"].get<std::string>();
    std::optional<orch::StoredTask> snapshot;
    // The task finishes on its own time, so its state is polled up to 500 times, 10 ms apart, or
    // about five seconds. If it has not ended by then, the state check below reports it.
    for (int i = 0; i < 500; ++i) {
      snapshot = orch::read_stored_task(*h.store, task_id).value();
      if (snapshot && orch::is_terminal(snapshot->state)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->state, c.state);
    if (c.state == orch::TaskState::Succeeded) {
      const Value& result = *snapshot->result;
      // Just an inspection result names its operation; a hand-off result must leave the member
      // out.
      EXPECT_EQ(result.contains("operation"), c.mode == ph::ReleaseHandoffMode::Inspection) << result.dump();
      EXPECT_EQ(result["editor"]["exePath"], "/detected/Unity.exe");
      EXPECT_EQ(result["projectId"], "p1");
    } else {
      EXPECT_EQ(snapshot->error->code, c.error_code);
    }
  }
  std::lock_guard lock(h.launcher->mutex);
  // Four cases must give four launches: the timeout and the launch error are recorded too, and
  // neither is tried again.
  ASSERT_EQ(h.launcher->launches.size(), cases.size());
  // 7 comes from the fixture's plan service and 3 from the detected Editor, so the two flags
  // cannot be swapped unnoticed.
  EXPECT_EQ(h.launcher->launches[0].config_flag, 7);
  EXPECT_EQ(h.launcher->launches[0].editor_flag, 3);
  EXPECT_EQ(h.launcher->launches[0].project_path, h.plans->project_path);
}

}  // namespace release_handoff_test
