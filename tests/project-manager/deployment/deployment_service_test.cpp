// The deployment service on a scripted backend and a real task runtime:
// acceptance checks, the deployment task's gate, steps, manual stops, the
// Unity Hub hand-off, stops inside a step, the busy flag and verification.
#include "project-manager/deployment/deployment_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "orchestrator/time/clock.hpp"
#include "orchestrator/time/task_id.hpp"
#include "project-manager/deployment/deployment_planning.hpp"
#include "support/fake_deployment_backend.hpp"
#include "support/temp_dir.hpp"

namespace deployment_service_test {

namespace pm = kiv::project_manager;
namespace orch = kiv::orchestrator;
using kiv::json::Value;
using orch::DeploymentPurpose;
using orch::DeploymentReason;
using orch::TaskEvent;
using orch::TaskEventKind;

// This only limits how long a broken test can hang. Waits end as soon as their event or gate
// arrives, so a passing run does not pay for it.
constexpr std::chrono::seconds kPatience{20};

// The root has to equal the editor root of the installer set in the hand-off test, or the plan
// there would be refused.
orch::DeploymentIntent intent_of(std::vector<DeploymentPurpose> purposes) {
  orch::DeploymentIntent intent;
  intent.purposes = std::move(purposes);
  intent.editor_root = "C:\\U";
  return intent;
}

// Location and version stay empty, since these tests depend only on which components are present.
orch::DeploymentObservation seen(std::string component, DeploymentReason presence) {
  return {std::move(component), presence, std::nullopt, std::nullopt};
}

// Lets a test and a step on another thread wait for each other. Once open it stays open, so a wait
// that starts late returns at once.
class OneShotGate {
 public:
  void open() {
    {
      // The flag is set under the mutex so that a waiter cannot check it, miss the change and then
      // sleep through the notification. The lock is released before notifying, so the woken thread
      // need not wait for it.
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers both spurious wake-ups and a gate opened before the wait began. On a
    // timeout the result is false, which callers can assert on.
    return cv_.wait_for(lock, kPatience, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Each test gets its own store, runtime, backend and service. Tests script the backend's public
// fields and then start a task, which reads them from the runtime's side, so set them before
// starting the task that needs them.
class DeploymentTask : public ::testing::Test {
 protected:
  DeploymentTask() {
    auto store = orch::open_task_store(dir_.path() / "tasks.db");
    // GoogleTest's fatal assertions cannot be used in a constructor, so a failed set-up ends the
    // process instead of running tests without a runtime.
    if (!store) std::abort();
    auto runtime = orch::open_task_runtime_with_store(*store, orch::make_system_clock(), orch::make_task_id_source());
    if (!runtime) std::abort();
    runtime_ = *runtime;
    // Subscribing before any task can start means that no event of a task comes before the
    // receiver exists.
    events_ = std::make_unique<kiv::common::Receiver<TaskEvent>>(orch::subscribe_task_events(*runtime_));
    service_ = pm::new_deployment_service(backend_, runtime_);
  }

  // Plans through the service, as a caller does before confirming. It also reaches the backend, so
  // its calls appear in the recorded list. A failed plan is reported as a test failure, and the
  // returned string still has 64 characters, so the empty result is never read.
  std::string digest_of(const orch::DeploymentIntent& intent) {
    auto plan = pm::plan_deployment_for_intent(*service_, intent);
    EXPECT_TRUE(plan) << plan.error();
    return plan ? plan->digest : std::string(64, '0');
  }

  // A refused request is recorded as a failure and gives an empty id. Acceptance only creates the
  // task; errors found while it runs arrive later in its completion event.
  std::string start(const orch::DeploymentIntent& intent, const std::string& digest, const std::string& command_id) {
    auto accepted = pm::accept_deployment_execution(*service_, intent, digest, command_id, "corr-dep");
    EXPECT_TRUE(accepted);
    return accepted ? accepted->task_id : std::string();
  }

  // The task's events up to its completion.
  std::vector<TaskEvent> run_to_end(const std::string& task_id) {
    std::vector<TaskEvent> seen_events;
    for (;;) {
      // The limit applies to each event, not to the whole task. When none arrives in time, the
      // events gathered so far are returned along with a recorded failure.
      auto event = events_->receive_for(kPatience);
      if (!event) {
        ADD_FAILURE() << "no completion of " << task_id;
        return seen_events;
      }
      if (event->task_id != task_id) {
        // Events of other tasks are taken off the receiver here and are not handed to a later
        // call. When two tasks overlap, wait first for the one that completes first, or its
        // completion is set aside and the later wait runs into the time limit.
        others_.push_back(*event);
        continue;
      }
      seen_events.push_back(*event);
      if (event->kind == TaskEventKind::Completed) return seen_events;
    }
  }

  // Gives one "component/phase/completed" string per progress event and skips the other kinds. The
  // number counts finished steps, so "vrchat/started/1" means that one step was done before vrchat
  // began.
  static std::vector<std::string> progress_of(const std::vector<TaskEvent>& events) {
    std::vector<std::string> out;
    for (const TaskEvent& e : events) {
      if (e.kind != TaskEventKind::Progress) continue;
      out.push_back(e.payload["params"]["component"].get<std::string>() + "/" +
                    e.payload["params"]["phase"].get<std::string>() + "/" + std::to_string(e.payload["completed"].get<int>()));
    }
    return out;
  }

  // Members are destroyed in reverse order, so being declared first lets the directory outlive the
  // runtime whose database lies in it.
  kiv::test_support::TempDir dir_;
  std::shared_ptr<kiv::test_support::FakeDeploymentBackend> backend_ =
      std::make_shared<kiv::test_support::FakeDeploymentBackend>();
  orch::TaskRuntimePtr runtime_;
  std::unique_ptr<kiv::common::Receiver<TaskEvent>> events_;
  std::vector<TaskEvent> others_;
  std::shared_ptr<pm::DeploymentService> service_;
};

TEST_F(DeploymentTask, AllRetainedStepsVerifyWithoutRunningAnything) {
  backend_->observations = {seen("steam", DeploymentReason::Verified), seen("vrchat", DeploymentReason::Verified)};
  const auto intent = intent_of({DeploymentPurpose::DesktopPlay});
  const auto events = run_to_end(start(intent, digest_of(intent), "c1"));
  // A retained step still reports started and verified. The count rises only with verified, here
  // from 0 to 1 for steam and from 1 to 2 for vrchat.
  EXPECT_EQ(progress_of(events),
            (std::vector<std::string>{"steam/started/0", "steam/verified/1", "vrchat/started/1", "vrchat/verified/2"}));
  EXPECT_EQ(events.back().state, orch::TaskState::Succeeded);
  EXPECT_EQ(events.back().payload,
            Value::parse(R"({"schemaVersion":"kiv.environment-deployment/v0.1",
              "operation":"environment.executeDeployment","outcome":"prerequisites_verified","editor":null,
              "prerequisitesReady":true,"functionalVerification":"not_run"})"));
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. The
  // list also holds the calls made for planning, so it cannot simply be expected to be empty.
  for (const std::string& call : backend_->calls()) EXPECT_EQ(call.rfind("step:", 0), std::string::npos);
}

TEST_F(DeploymentTask, ManualStepEndsWithWarningsAfterTheStepsBeforeIt) {
  backend_->observations = {seen("steam", DeploymentReason::Missing), seen("vrchat", DeploymentReason::Missing)};
  const auto intent = intent_of({DeploymentPurpose::DesktopPlay});
  // Five of ten bytes are reported during the steam step. This adds a progress event but leaves
  // the step count at 0, because the step has not finished yet.
  backend_->activities["steam"] = {{orch::ActivityPhase::Downloading, std::nullopt, std::nullopt, 5, 10, std::nullopt}};
  const auto events = run_to_end(start(intent, digest_of(intent), "c1"));
  // Steam is installed and verified first. Vrchat is a manual step, so it is started and the task
  // ends there without a verified event.
  EXPECT_EQ(progress_of(events), (std::vector<std::string>{"steam/started/0", "steam/downloading/0",
                                                           "steam/verified/1", "vrchat/started/1"}));
  // An activity's members follow the step's own, in this order.
  for (const TaskEvent& e : events) {
    if (e.kind == TaskEventKind::Progress && e.payload["params"]["phase"] == "downloading") {
      // Comparing the text pins the member order. The activity's unset version, source and cause
      // are left out rather than written as null.
      EXPECT_EQ(kiv::json::write_compact(e.payload),
                R"({"completed":0,"total":2,"messageKey":"deployment.actions.install_steam","params":)"
                R"({"operation":"environment.executeDeployment","component":"steam","action":"install_steam",)"
                R"("phase":"downloading","completedBytes":5,"totalBytes":10}})");
    }
  }
  EXPECT_EQ(events.back().state, orch::TaskState::SucceededWithWarnings);
  EXPECT_EQ(events.back().payload["outcome"], "manual_required");
  // The result names the step that stopped the task, so the user knows what to do by hand.
  EXPECT_EQ(events.back().payload["nextStep"]["component"], "vrchat");
  EXPECT_EQ(events.back().payload["functionalVerification"], "not_run");
}

TEST_F(DeploymentTask, HubHandOffOnlyForTheEditorStep) {
  backend_->installer = orch::DeploymentInstaller{orch::InstallerKind::UnityCli, "C:\\cli\\unity.exe", "1",
                                                  std::string(64, 'b'), "C:\\U"};
  backend_->observations = {seen("unity_cli", DeploymentReason::Verified), seen("unity_editor", DeploymentReason::Missing)};
  backend_->step_codes["unity_editor"] = "kiv.deployment.hub_fallback_required";
  // The two activities are sorted by phase into separate lists of the final document: the failed
  // source goes to sourceFailures and the failed installation to installationFailures, one entry
  // in each.
  backend_->activities["unity_editor"] = {
      {orch::ActivityPhase::SourceFailed, "2022.3.22f1", orch::EditorDownloadSource::Official, std::nullopt,
       std::nullopt, std::string("kiv.deployment.editor_download_failed")},
      {orch::ActivityPhase::InstallationFailed, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::string("kiv.deployment.install_failed")}};
  const auto intent = intent_of({DeploymentPurpose::PcAvatar});
  const auto events = run_to_end(start(intent, digest_of(intent), "c1"));
  const Value& doc = events.back().payload;
  EXPECT_EQ(events.back().state, orch::TaskState::SucceededWithWarnings);
  EXPECT_EQ(doc["handoff"], "unity_hub");
  EXPECT_EQ(doc["handoffUrl"], "unityhub://2022.3.22f1/887be4894c44");
  EXPECT_EQ(doc["sourceFailures"].size(), 1u);
  EXPECT_EQ(doc["installationFailures"],
            Value::parse(R"([{"phase":"installation_failed","cause":"kiv.deployment.install_failed"}])"));
  // The plan has no unity_hub step; the hand-off replaces the failed editor step with the Hub as
  // the next thing to do.
  EXPECT_EQ(doc["nextStep"]["component"], "unity_hub");
  EXPECT_EQ(doc["nextStep"]["officialUrl"], "https://unity.com/download");

  // The same code from another step is a failure naming the component.
  backend_->observations = {seen("steam", DeploymentReason::Missing), seen("vrchat", DeploymentReason::Verified)};
  // The editor's code from the first half is still set but has no effect, since a desktop play
  // plan has no editor step.
  backend_->step_codes["steam"] = "kiv.deployment.hub_fallback_required";
  const auto play = intent_of({DeploymentPurpose::DesktopPlay});
  const auto failed = run_to_end(start(play, digest_of(play), "c2"));
  EXPECT_EQ(failed.back().state, orch::TaskState::Failed);
  EXPECT_EQ(failed.back().payload["code"], "kiv.deployment.hub_fallback_required");
  EXPECT_EQ(failed.back().payload["category"], "conflict");
  EXPECT_EQ(failed.back().payload["params"], Value::parse(R"({"component":"steam"})"));
  EXPECT_EQ(failed.back().payload["correlationId"], "corr-dep");
}

TEST_F(DeploymentTask, StopInsideAStepEndsTheTaskCancelled) {
  backend_->observations = {seen("steam", DeploymentReason::Missing), seen("vrchat", DeploymentReason::Verified)};
  backend_->activities["steam"] = {{orch::ActivityPhase::Downloading, {}, {}, 1, 2, {}}};
  // The hook runs inside the step and cancels whatever tasks the runtime lists, so it does not
  // need the id that start returns. This works because the test has just one task.
  backend_->during_step = [this](const orch::DeploymentStep&) {
    for (const auto& snapshot : orch::list_task_snapshots_sorted(*runtime_)) {
      (void)orch::request_task_cancellation(*runtime_, snapshot.task_id);
    }
  };
  const auto intent = intent_of({DeploymentPurpose::DesktopPlay});
  const auto events = run_to_end(start(intent, digest_of(intent), "c1"));
  EXPECT_EQ(events.back().state, orch::TaskState::Cancelled);
  // The step made one report and was answered with the cancelled code, so the hook's request was
  // already in force by then. The task must end as Cancelled and not as a failed step.
  EXPECT_EQ(backend_->report_answers(), (std::vector<std::optional<std::string>>{"kiv.deployment.cancelled"}));
}

TEST_F(DeploymentTask, SecondTaskIsRefusedAsBusyWhileTheFirstRuns) {
  backend_->observations = {seen("steam", DeploymentReason::Missing), seen("vrchat", DeploymentReason::Verified)};
  backend_->observations_after["steam"] = {seen("steam", DeploymentReason::Verified),
                                           seen("vrchat", DeploymentReason::Verified)};
  // The hook stays in the backend after the test body ends. Shared ownership keeps both gates
  // alive for a step that is still running, for example when an assertion returns early.
  auto entered = std::make_shared<OneShotGate>();
  auto release = std::make_shared<OneShotGate>();
  // The first gate tells the test that the step has been entered, and the second holds the step
  // there. If the test never opens the second, its wait times out, so the task does not hang for
  // ever.
  backend_->during_step = [entered, release](const orch::DeploymentStep&) {
    entered->open();
    release->wait();
  };
  const auto intent = intent_of({DeploymentPurpose::DesktopPlay});
  // The digest is computed once, before the first task starts, and serves both requests, so the
  // second is not refused for a changed plan.
  const std::string digest = digest_of(intent);
  const std::string first = start(intent, digest, "c1");
  ASSERT_TRUE(entered->wait());
  // The second request is accepted and gets a task id; it is the task itself that then fails as
  // busy.
  const auto second = run_to_end(start(intent, digest, "c2"));
  EXPECT_EQ(second.back().state, orch::TaskState::Failed);
  EXPECT_EQ(second.back().payload["code"], "kiv.deployment.busy");
  // The refused task must leave the flag alone, because it still belongs to the first. Clearing it
  // here would let a third task run beside the first.
  EXPECT_TRUE(service_->busy->load());
  release->open();
  const auto events = run_to_end(first);
  EXPECT_EQ(events.back().state, orch::TaskState::Succeeded) << events.back().payload;
  // The flag is already down when the completion event has been received, so a caller that reacts
  // to completion can start the next task at once.
  EXPECT_FALSE(service_->busy->load());
}

TEST_F(DeploymentTask, GateRefusesAChangedPlanAndInspectionBeforeAnyStep) {
  backend_->observations = {seen("steam", DeploymentReason::Missing), seen("vrchat", DeploymentReason::Verified)};
  const auto intent = intent_of({DeploymentPurpose::DesktopPlay});
  const std::string digest = digest_of(intent);
  // The digest was made while steam was missing. The task plans again and now gets retain instead
  // of install_steam, so the digests differ.
  backend_->observations[0].presence = DeploymentReason::Verified;  // installed by the user meanwhile
  auto events = run_to_end(start(intent, digest, "c1"));
  EXPECT_EQ(events.back().payload["code"], "kiv.deployment.plan_changed");
  // The refusal comes before the first started event, so nothing has been touched.
  EXPECT_TRUE(progress_of(events).empty());

  backend_->observations = {seen("steam", DeploymentReason::Unsuitable), seen("vrchat", DeploymentReason::Missing)};
  // This digest is fresh and passes the comparison. The task is then stopped by the inspect step
  // that an unsuitable steam produces, ahead of the manual step for vrchat.
  events = run_to_end(start(intent, digest_of(intent), "c2"));
  EXPECT_EQ(events.back().payload["code"], "kiv.deployment.inspect_required");
  EXPECT_EQ(events.back().payload["category"], "conflict");
  // The call list covers both tasks, so neither of them reached a step.
  for (const std::string& call : backend_->calls()) EXPECT_EQ(call.rfind("step:", 0), std::string::npos);
}

TEST_F(DeploymentTask, ReinstalledToolVerifiesAsInPlace) {
  auto intent = intent_of({});
  intent.tools = {orch::OfficialToolId::Vrcx};
  intent.reinstall_tools = {orch::OfficialToolId::Vrcx};
  // The tool is verified before the reinstall as well, so the final check has to accept a
  // component whose presence did not change.
  backend_->observations = {seen("vrcx", DeploymentReason::Verified)};
  const auto events = run_to_end(start(intent, digest_of(intent), "c1"));
  EXPECT_EQ(events.back().state, orch::TaskState::Succeeded) << events.back().payload;
  EXPECT_EQ(events.back().payload["outcome"], "prerequisites_verified");
}

TEST_F(DeploymentTask, AcceptanceChecksIntentThenConfirmation) {
  const auto intent = intent_of({DeploymentPurpose::DesktopPlay});
  const std::string good(64, 'a');
  auto invalid = intent_of({});
  // The intent, the digest and the command id are all wrong here. Getting invalid_intent shows
  // that the intent is checked first.
  auto refused = pm::accept_deployment_execution(*service_, invalid, "bad", "", "corr-x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "kiv.deployment.invalid_intent");
  EXPECT_EQ(refused.error().category, orch::ErrorCategory::Validation);
  EXPECT_EQ(refused.error().correlation_id, "corr-x");

  std::string upper = good;
  upper[3] = 'A';
  // Each row breaks one rule: an uppercase digit, a digest one character too short or too long,
  // and a command id that is 129 characters long, contains a tab or is empty.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {upper, "c"}, {std::string(63, 'a'), "c"}, {std::string(65, 'a'), "c"},
      {good, std::string(129, 'c')}, {good, "c\td"}, {good, ""}};
  for (const auto& [digest, command_id] : bad) {
    auto answer = pm::accept_deployment_execution(*service_, intent, digest, command_id, "corr-x");
    ASSERT_FALSE(answer) << digest << " " << command_id;
    EXPECT_EQ(answer.error().code, "kiv.deployment.invalid_confirmation");
    EXPECT_EQ(answer.error().message_key, "errors.deployment.failed");
    EXPECT_TRUE(answer.error().recoverable);
  }
  // A refusal must leave nothing behind: no task in the store and no call to the backend. The
  // second check holds only because this test never uses digest_of, which would call it.
  EXPECT_TRUE(orch::list_task_snapshots_sorted(*runtime_).empty());
  EXPECT_TRUE(backend_->calls().empty());

  // The request text is built from the normalised intent, so the same request with its purposes in
  // another order gives the same text.
  const auto reordered = pm::deployment_request_text(
      pm::normalize_deployment_intent(intent_of({DeploymentPurpose::PcAvatar, DeploymentPurpose::DesktopPlay})), good);
  EXPECT_EQ(reordered, pm::deployment_request_text(pm::normalize_deployment_intent(intent_of(
                                                       {DeploymentPurpose::DesktopPlay, DeploymentPurpose::PcAvatar})),
                                                   good));
  // The text is an array of the compact intent and the confirmed digest, with desktop_play first
  // whatever order was given.
  EXPECT_EQ(reordered, R"([{"purposes":["desktop_play","pc_avatar"],"editorRoot":"C:\\U","useMirrors":true},")" +
                           good + "\"]");
}

TEST(DeploymentFailure, CategoriesByCode) {
  const std::vector<std::pair<std::string, orch::ErrorCategory>> cases = {
      {"kiv.deployment.invalid_installer", orch::ErrorCategory::Validation},
      {"kiv.deployment.editor_source_changed", orch::ErrorCategory::ExternalFailure},
      {"kiv.deployment.verification_failed", orch::ErrorCategory::ExternalFailure},
      {"kiv.deployment.installer_unavailable", orch::ErrorCategory::Dependency},
      {"kiv.deployment.unsupported_platform", orch::ErrorCategory::Dependency},
      {"kiv.deployment.ambiguous_observation", orch::ErrorCategory::Conflict},
      {"kiv.deployment.lock_unavailable", orch::ErrorCategory::Conflict},
  };
  // The code alone decides the category, and callers see that category in the failure payload. A
  // new code needs a row here if it belongs to one of these groups.
  for (const auto& [code, category] : cases) {
    EXPECT_EQ(pm::deployment_failure(code, "c").category, category) << code;
  }
}

}  // namespace deployment_service_test
