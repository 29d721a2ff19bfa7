// The Unity-work task body run by the task runtime: its result object, the
// operation's own result for "open" and "closeEditor", cancellation, a
// failing operation and an unknown method.
#include <gtest/gtest.h>

#include <future>

#include "orchestrator/sqlite_task_store/tasks.hpp"

#include "orchestrator/yox_production/production_error.hpp"
#include "provider-host/yox_production_routes/unity_work_command.hpp"
#include "routes_fixture.hpp"

namespace unity_work_command_test {

using routes_fixture::RoutesFixture;
using routes_fixture::Value;
namespace ko = kiv::orchestrator;
namespace kp = kiv::provider_host;
using Done = kp::UnityWorkDone;
using Answer = kp::UnityWorkResult;

// Every operation succeeds and records its name, except that "delete"
// fails when `fail_delete` is set and "prepare" asks for the task's
// cancellation before it returns.
class ScriptedOperations final : public kp::UnityWorkOperations {
 public:
  // The operations are const, so the record of their calls has to be mutable.
  mutable std::vector<std::string> calls;
  bool fail_delete = false;

  // The recorded text is the method that leads here without its "yox.production." prefix, not the
  // name of the C++ function. The tests compare these texts to prove which operation a method
  // reached.
  Answer check_run_sdk_handoff_ready(const Service&, std::string_view, Task&) const override {
    calls.push_back("open");
    return Value::parse(R"({"opened":true})");
  }
  Answer save_and_close_unity_with_restore_point(const Service&, std::string_view, bool confirmed,
                                                 Task&) const override {
    // Both values of the flag leave their own text, so a test can tell what the task body passed
    // for it.
    calls.push_back(confirmed ? "close confirmed" : "close");
    return Value::parse(R"({"outcome":"already_closed"})");
  }
  Done delete_production_line(const Service&, std::string_view) const override {
    calls.push_back("delete");
    if (fail_delete) {
      // Only the short code is given here; the stored task error shows it as
      // "kiv.yox_production.project_open".
      return kiv::Err(ko::new_yox_production_error("project_open", "Close Unity for this line, then delete it."));
    }
    return kiv::ok;
  }
  Done review_sdk_fix(const Service&, std::string_view, const std::vector<std::string>&, Task&) const override {
    return record("sdkFix");
  }
  Done plan_line_preparation_steps(const Service&, std::string_view, Task& task) const override {
    calls.push_back("prepare");
    (void)ko::request_task_cancellation(*task.runtime, task.task_id);
    return kiv::ok;
  }
  Done resume_line_preparation(const Service&, std::string_view, Task&) const override { return record("reinspect"); }
  Done apply_line_restore_point(const Service&, std::string_view, std::string_view, ko::RestoreTarget,
                                Task&) const override {
    return record("rollback");
  }
  Done confirm_assembly_plan(const Service&, std::string_view, const ko::AssemblySelection&, std::string_view, bool,
                             Task&) const override {
    return record("assemble");
  }
  Done apply_recipe_to_line(const Service&, std::string_view, const kp::RecipeApplicationFields&, std::string_view,
                            const std::map<std::string, std::string>&, bool, Task&) const override {
    return record("applyRecipe");
  }
  Done configure_avatar_optimizer(const Service&, std::string_view, bool, Task&) const override {
    return record("setOptimizer");
  }
  Done apply_outfit_removal(const Service&, std::string_view, std::string_view, std::string_view, bool,
                            Task&) const override {
    return record("removeOutfit");
  }
  Done apply_reviewed_lighting_plan(const Service&, std::string_view, std::string_view,
                                    const std::vector<std::string>&, Task&) const override {
    return record("applyLighting");
  }
  Done review_material_change(const Service&, std::string_view, const std::vector<ko::SourceChoice>&,
                              Task&) const override {
    return record("changeSources");
  }
  Done apply_line_restore(const Service&, std::string_view, std::string_view, std::string_view,
                          Task&) const override {
    return record("restoreRevision");
  }
  Done apply_face_tracking_patch(const Service&, std::string_view, std::string_view, std::string_view, bool,
                                 Task&) const override {
    return record("faceTrackingPatch");
  }
  Done apply_reviewed_texture_plan(const Service&, std::string_view, const kp::TextureOptions&, std::string_view,
                                   const std::vector<std::string>&, Task&) const override {
    return record("applyTextureMemory");
  }

 private:
  Done record(const char* name) const {
    calls.push_back(name);
    return kiv::ok;
  }
};

// Runs one command at a time through the real lane and task runtime. Members are built in the
// order of declaration, and `events` needs the runtime inside `routes`, so it must stay below it.
struct BodyFixture {
  RoutesFixture routes;
  std::shared_ptr<ScriptedOperations> operations = std::make_shared<ScriptedOperations>();
  // Subscribed before any task is submitted, so the end of a quick task cannot be missed.
  kiv::common::Receiver<ko::TaskEvent> events = ko::subscribe_task_events(*routes.runtime);

  // Runs `command` as a lane task and returns the stored task once it ended.
  ko::StoredTask run(kp::UnityWorkCommand command) {
    // The body works on the service of the fixture's routes, so this must be set before the
    // command is moved into the body.
    command.service = routes.routes->service;
    // The lane needs the method after `command` has been moved away, hence the copy.
    const std::string method = command.method;
    ko::TaskCommand task;
    task.body = kp::make_unity_work_task_body(std::move(command), operations);
    auto accepted = routes.lanes().submit_unity_lane_command(std::move(task), "r1", method);
    if (!accepted) std::abort();
    for (;;) {
      // The 20 seconds apply to each wait for an event and not to the whole task. A silent runtime
      // aborts the test program instead of hanging it.
      auto event = events.receive_for(std::chrono::seconds(20));
      if (!event) std::abort();
      // A task reports Completed however it ends: the failed and cancelled tasks of the tests
      // below come through here too. The state has to be read from the store.
      if (event->task_id != accepted->task_id || event->kind != ko::TaskEventKind::Completed) continue;
      auto stored = ko::read_stored_task(*routes.store, accepted->task_id);
      if (!stored || !*stored) std::abort();
      return **stored;
    }
  }
};

// Leaves the fields that belong to single methods unset. The run id is the one under which `run`
// submits the task.
kp::UnityWorkCommand command_for(const std::string& method) {
  kp::UnityWorkCommand command;
  command.method = method;
  command.run_id = "r1";
  return command;
}

TEST(UnityWorkCommand, PlainMethodsAnswerTheCommonResult) {
  BodyFixture fixture;
  const ko::StoredTask done = fixture.run(command_for("yox.production.delete"));
  EXPECT_EQ(done.state, ko::TaskState::Succeeded);
  // A method without a result of its own gets this object, in which only the run id comes from the
  // command.
  EXPECT_EQ(done.result, Value::parse(R"({"schemaVersion":"0.1","operation":"yox.production","runId":"r1"})"));
  EXPECT_EQ(fixture.operations->calls, std::vector<std::string>{"delete"});
}

TEST(UnityWorkCommand, OpenAndCloseAnswerTheOperationsResult) {
  BodyFixture fixture;
  EXPECT_EQ(fixture.run(command_for("yox.production.open")).result, Value::parse(R"({"opened":true})"));
  EXPECT_EQ(fixture.run(command_for("yox.production.closeEditor")).result,
            Value::parse(R"({"outcome":"already_closed"})"));
  // "close confirmed" shows that the body passes true for the flag, although the command set
  // nothing for it.
  EXPECT_EQ(fixture.operations->calls, (std::vector<std::string>{"open", "close confirmed"}));
}

TEST(UnityWorkCommand, CancellationAskedDuringTheWorkEndsCancelled) {
  BodyFixture fixture;
  const ko::StoredTask done = fixture.run(command_for("yox.production.prepare"));
  // The operation returned success, but the cancellation wins and no result is stored.
  EXPECT_EQ(done.state, ko::TaskState::Cancelled);
  EXPECT_FALSE(done.result);
}

TEST(UnityWorkCommand, FailuresAndUnknownMethods) {
  BodyFixture fixture;
  fixture.operations->fail_delete = true;
  const ko::StoredTask failed = fixture.run(command_for("yox.production.delete"));
  EXPECT_EQ(failed.state, ko::TaskState::Failed);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->code, "kiv.yox_production.project_open");
  // "get" is not Unity work. The body ends the task as failed with its own error, so an unknown
  // method does not stop the lane or the runtime.
  const ko::StoredTask unknown = fixture.run(command_for("yox.production.get"));
  EXPECT_EQ(unknown.state, ko::TaskState::Failed);
  ASSERT_TRUE(unknown.error);
  EXPECT_EQ(unknown.error->code, "kiv.yox_production.method_invalid");
  EXPECT_EQ(routes_fixture::detail_of(*unknown.error), "Unknown production action.");
}

TEST(UnityWorkCommand, EveryMethodReachesItsOperation) {
  BodyFixture fixture;
  kp::UnityWorkCommand assemble = command_for("yox.production.assemble");
  // An empty selection differs from none: the field is set, though nothing in it is filled. The
  // same goes for the recipe and texture fields below.
  assemble.selection = ko::AssemblySelection{};
  kp::UnityWorkCommand apply = command_for("yox.production.applyRecipe");
  apply.recipe_application = kp::RecipeApplicationFields{};
  kp::UnityWorkCommand optimizer = command_for("yox.production.setOptimizer");
  optimizer.optimizer_enabled = true;
  kp::UnityWorkCommand remove = command_for("yox.production.removeOutfit");
  remove.confirmed_outfit = "s2";
  kp::UnityWorkCommand restore = command_for("yox.production.restoreRevision");
  restore.revision_id = "rev-1";
  kp::UnityWorkCommand patch = command_for("yox.production.faceTrackingPatch");
  patch.confirmed_menu = "m";
  kp::UnityWorkCommand texture = command_for("yox.production.applyTextureMemory");
  texture.texture_options = kp::TextureOptions{};
  std::vector<kp::UnityWorkCommand> commands;
  // These five run with nothing but the method, the run id and the service.
  for (const char* plain : {"sdkFix", "reinspect", "rollback", "applyLighting", "changeSources"}) {
    commands.push_back(command_for(std::string("yox.production.") + plain));
  }
  // The list holds pointers because elements of an initializer list are const and could only be
  // copied; through a pointer each command can be moved.
  for (auto* filled : {&assemble, &apply, &optimizer, &remove, &restore, &patch, &texture}) {
    commands.push_back(std::move(*filled));
  }
  for (auto& command : commands) {
    // The trace text is made here, before the next statement moves the command away, so a failure
    // still names its method.
    SCOPED_TRACE(command.method);
    EXPECT_EQ(fixture.run(std::move(command)).state, ko::TaskState::Succeeded);
  }
  // Each run waits for the end of its task, so the calls appear in the order of the commands: the
  // five plain ones, then the seven filled ones. With "open", "closeEditor", "delete" and
  // "prepare" from the tests above, every operation of the class is reached.
  EXPECT_EQ(fixture.operations->calls,
            (std::vector<std::string>{"sdkFix", "reinspect", "rollback", "applyLighting", "changeSources", "assemble",
                                      "applyRecipe", "setOptimizer", "removeOutfit", "restoreRevision",
                                      "faceTrackingPatch", "applyTextureMemory"}));
}

}  // namespace unity_work_command_test
