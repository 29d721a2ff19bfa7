// The Unity-work command routes and the line creation routes: the order of
// each arm's checks, the gates, and what the submitted command carries.
#include <gtest/gtest.h>

#include <mutex>

#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "support/test_paths.hpp"
#include "routes_fixture.hpp"

namespace unity_work_routes_test {

using routes_fixture::envelope_detail;
using routes_fixture::Gate;
using routes_fixture::RoutesFixture;
using routes_fixture::Value;
namespace ko = kiv::orchestrator;
namespace kp = kiv::provider_host;
using Done = kp::UnityWorkDone;
using Answer = kp::UnityWorkResult;

// Records each operation with the fields it received and succeeds.
class RecordingOperations final : public kp::UnityWorkOperations {
 public:
  // Returns a copy taken under the lock, so the caller can compare it while a lane task may still
  // be appending.
  std::vector<std::string> calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
  }

  // The answer type carries a value, so the result of the note is dropped and an empty object
  // stands for success.
  Answer check_run_sdk_handoff_ready(const Service&, std::string_view run_id, Task&) const override {
    (void)note("open " + std::string(run_id));
    return Value::object();
  }
  // The flag is not recorded, so the expected text shows only the line.
  Answer save_and_close_unity_with_restore_point(const Service&, std::string_view run_id, bool, Task&) const override {
    (void)note("closeEditor " + std::string(run_id));
    return Value::object();
  }
  // The one operation here that records its call without receiving a task.
  Done delete_production_line(const Service&, std::string_view run_id) const override {
    return note("delete " + std::string(run_id));
  }
  // Reads the first item without a check, which relies on the arm refusing an empty list before it
  // submits. Sixteen items from texts(16, 600) are recorded as "sdkFix 16 0xxxxxxx".
  Done review_sdk_fix(const Service&, std::string_view, const std::vector<std::string>& fixes, Task&) const override {
    return note("sdkFix " + std::to_string(fixes.size()) + " " + fixes.front().substr(0, 8));
  }
  Done plan_line_preparation_steps(const Service&, std::string_view run_id, Task&) const override {
    return note("prepare " + std::string(run_id));
  }
  Done resume_line_preparation(const Service&, std::string_view, Task&) const override { return note("reinspect"); }
  // A target other than RestorePoint is written as prePatch, so the text tells the two expected
  // targets apart and nothing more.
  Done apply_line_restore_point(const Service&, std::string_view, std::string_view, ko::RestoreTarget target,
                                Task&) const override {
    return note(target == ko::RestoreTarget::RestorePoint ? "rollback restorePoint" : "rollback prePatch");
  }
  // The suffix appears only when the flag is true, so a request that leaves the flag out is
  // recorded as plain "assemble A".
  Done confirm_assembly_plan(const Service&, std::string_view, const ko::AssemblySelection& selection,
                             std::string_view, bool confirmed, Task&) const override {
    return note("assemble " + selection.avatar_prefab + (confirmed ? " confirmed" : ""));
  }
  // Only the number of material choices is kept: {"m1":"s1"} is recorded as 1.
  Done apply_recipe_to_line(const Service&, std::string_view, const kp::RecipeApplicationFields& recipe,
                            std::string_view, const std::map<std::string, std::string>& choices, bool,
                            Task&) const override {
    return note("applyRecipe " + recipe.recipe_id + " " + std::to_string(choices.size()));
  }
  Done configure_avatar_optimizer(const Service&, std::string_view, bool enabled, Task&) const override {
    return note(enabled ? "setOptimizer on" : "setOptimizer off");
  }
  // Keeps the length and not the identity itself, which is enough to show that 256 characters
  // arrive uncut.
  Done apply_outfit_removal(const Service&, std::string_view, std::string_view outfit, std::string_view, bool,
                            Task&) const override {
    return note("removeOutfit " + std::to_string(outfit.size()));
  }
  // Four characters of the digest show that it was passed on. Two materials with the test digest
  // give "applyLighting 2 aaaa".
  Done apply_reviewed_lighting_plan(const Service&, std::string_view, std::string_view digest,
                                    const std::vector<std::string>& materials, Task&) const override {
    return note("applyLighting " + std::to_string(materials.size()) + " " + std::string(digest.substr(0, 4)));
  }
  Done review_material_change(const Service&, std::string_view, const std::vector<ko::SourceChoice>& sources,
                              Task&) const override {
    return note("changeSources " + std::to_string(sources.size()));
  }
  Done apply_line_restore(const Service&, std::string_view, std::string_view revision, std::string_view,
                          Task&) const override {
    return note("restoreRevision " + std::string(revision));
  }
  Done apply_face_tracking_patch(const Service&, std::string_view, std::string_view menu, std::string_view, bool,
                                 Task&) const override {
    return note("faceTrackingPatch " + std::string(menu.substr(0, 4)));
  }
  // Platform and rank are written back through to_string, so the record shows what the route
  // parsed from the request and not the raw JSON.
  Done apply_reviewed_texture_plan(const Service&, std::string_view, const kp::TextureOptions& options,
                                   std::string_view, const std::vector<std::string>& textures, Task&) const override {
    return note("applyTextureMemory " + std::string(ko::to_string(options.platform)) + " " +
                std::string(ko::to_string(options.target_rank)) + " " + std::to_string(textures.size()));
  }

 private:
  // Appends under the lock and reports success, so a task that reaches an operation here does not
  // fail because of it.
  Done note(std::string call) const {
    std::lock_guard guard(mutex_);
    calls_.push_back(std::move(call));
    return kiv::ok;
  }
  // Mutable because the operations are const in the interface while each call has to be recorded.
  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
};

// Sixty-four lowercase letters, a form the arms accept both as a plan digest and as a menu id. The
// uppercase version of the same length is refused as a menu id below.
const std::string kDigest(64, 'a');

struct Fixture {
  // Declared before the routes, because members are initialised in declaration order and the
  // routes are built from this pointer. The tests read the recorded calls through it.
  std::shared_ptr<RecordingOperations> operations = std::make_shared<RecordingOperations>();
  RoutesFixture routes{operations};

  Fixture() {
    // The line has to be stored before a command names it. A run id that is not stored, such as
    // "nope", is answered with run_not_found.
    ko::ProductionRun line = routes.line("r1");
    line.phase = "ready";
    routes.save(line);
  }
  // The envelope of `method` sent as a command with "schemaVersion" added.
  Value command(const std::string& method, const std::string& params_text) {
    // The version is set after parsing, so the case texts can leave it out. A version already in
    // the text would be overwritten.
    Value params = Value::parse(params_text);
    params["schemaVersion"] = "0.1";
    return routes.call(method, "command", params);
  }
  // Waits until every accepted task finished.
  bool settle() { return routes.lane_reaches(0, 0); }
};

// Builds the text of a JSON array whose strings all have the given size and differ by their
// leading index: texts(2, 3) gives ["0xx","1xx"].
std::string texts(std::size_t count, std::size_t size) {
  std::string list = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) list += ",";
    std::string text(size, 'x');
    // The digits replace as many characters as they have, so the length stays exact: item 16 of
    // size 8 becomes "16xxxxxx". This holds while the size is at least the number of digits.
    text.replace(0, std::to_string(i).size(), std::to_string(i));
    list += "\"" + text + "\"";
  }
  return list + "]";
}

struct RefusalCase {
  std::string method;
  std::string params;
  std::string code;  // after "kiv.yox_production."
  // Left empty where only the code is checked.
  std::string detail;
};

TEST(UnityWorkRoutes, EachArmChecksItsParametersInOrder) {
  Fixture fixture;
  // A fragment of a JSON object, without braces or commas, to be spliced into the raw parameter
  // texts.
  const std::string digest = "\"planDigest\":\"" + kDigest + "\"";
  const std::string sdk = "Name between one and sixteen SDK items to fix.";
  const std::string menu = "Confirm the reviewed imported menu and its code/replay limits.";
  // Several cases break more than one rule to fix the order of the checks. The first removeOutfit
  // case has a bad digest and an identity of 257 characters, and the digest is reported. With a
  // good digest the identity is reported, and with a valid identity the missing confirmation. The
  // limits are tested one step outside: 17 fixes where 16 pass, 601 characters where 600 pass, 257
  // where 256 pass.
  const std::vector<RefusalCase> cases = {
      {"sdkFix", R"({"runId":"r1","fixes":)" + texts(17, 8) + "}", "params_invalid", sdk},
      {"sdkFix", R"({"runId":"r1","fixes":[]})", "params_invalid", sdk},
      {"sdkFix", R"({"runId":"r1","fixes":)" + texts(1, 601) + "}", "params_invalid", sdk},
      {"sdkFix", R"({"runId":"r1","fixes":[""]})", "params_invalid", sdk},
      {"sdkFix", R"({"runId":"r1","fixes":[1]})", "params_invalid", "Name the SDK items to fix."},
      {"sdkFix", R"({"runId":"","fixes":["a"]})", "params_invalid", "Missing runId."},
      {"sdkFix", R"({"runId":"nope","fixes":["a"]})", "run_not_found", ""},
      {"applyLighting", R"({"runId":"r1",)" + digest + R"(,"materials":["Assets/A.mat","Assets/A.mat"]})",
       "params_invalid", "Name distinct reviewed materials to change."},
      {"applyLighting", R"({"runId":"r1",)" + digest + R"(,"materials":["Assets/A.png"]})", "params_invalid",
       "Name distinct reviewed materials to change."},
      {"applyLighting", R"({"runId":"r1",)" + digest + R"(,"materials":"Assets/A.mat"})", "params_invalid",
       "Name the reviewed materials to change."},
      {"faceTrackingPatch",
       R"({"runId":"r1",)" + digest + R"(,"menuId":")" + std::string(64, 'A') + R"(","confirmTrustedCode":true})",
       "confirmation_required", menu},
      {"faceTrackingPatch", R"({"runId":"r1",)" + digest + R"(,"menuId":")" + kDigest + R"(","confirmTrustedCode":false})",
       "confirmation_required", menu},
      {"faceTrackingPatch", R"({"runId":"r1",)" + digest + R"(,"menuId":"","confirmTrustedCode":true})",
       "params_invalid", "Missing menuId."},
      {"rollback", R"({"runId":"r1",)" + digest + R"(,"target":"PrePatch"})", "params_invalid",
       "Choose the restore point or the state before the creator patch."},
      {"applyTextureMemory",
       R"({"runId":"r1",)" + digest + R"(,"platform":"pc","targetRank":"very_poor","textures":["Assets/A.png"]})",
       "params_invalid", "Choose Excellent, Good, Medium or Poor."},
      {"applyTextureMemory",
       R"({"runId":"r1",)" + digest + R"(,"platform":"pc","targetRank":"Excellent","textures":["Assets/A.png"]})",
       "params_invalid", "Choose a target texture rank."},
      {"applyTextureMemory",
       R"({"runId":"r1",)" + digest +
           R"(,"platform":{"android":true},"targetRank":"Excellent","textures":["Assets/A.png"]})",
       "params_invalid", "Choose PC or Android."},
      {"applyTextureMemory",
       R"({"runId":"r1",)" + digest + R"(,"platform":"pc","targetRank":"good","textures":["Assets/A.png","Assets/A.png"]})",
       "params_invalid", "Choose distinct reviewed texture paths."},
      {"removeOutfit",
       R"({"runId":"r1","planDigest":"abc","sourceId":")" + std::string(257, 's') + R"(","confirmed":true})",
       "params_invalid", "A reviewed plan digest is required."},
      {"removeOutfit", R"({"runId":"r1",)" + digest + R"(,"sourceId":")" + std::string(257, 's') + R"(","confirmed":true})",
       "params_invalid", "Invalid outfit source identity."},
      {"removeOutfit", R"({"runId":"r1",)" + digest + R"(,"sourceId":"s2","confirmed":false})",
       "confirmation_required", "Confirm the reviewed outfit removal."},
      {"setOptimizer", R"({"runId":"r1","enabled":"yes"})", "params_invalid",
       "Choose whether Avatar Optimizer is enabled."},
      {"applyRecipe", R"({"runId":"r1","recipeId":"recipe-1",)" + digest + R"(,"choice":"mine"})", "params_invalid",
       "Choose how to apply the reviewed Recipe."},
      {"applyRecipe", R"({"runId":"r1","recipeId":"",)" + digest + R"(,"choice":"recipe_wins"})", "params_invalid",
       "Missing recipeId."},
      {"changeSources", R"({"runId":"r1","sources":{}})", "sources_invalid", ""},
      {"assemble", R"({"runId":"r1",)" + digest + R"(,"selection":7})", "selection_invalid", ""},
  };
  for (const RefusalCase& c : cases) {
    // The parameters are cut for the trace because some cases carry strings of several hundred
    // characters.
    SCOPED_TRACE(c.method + " " + c.params.substr(0, 160));
    // Similar inputs can fail with different messages. The rank "very_poor" is answered with the
    // list of allowed ranks, while "Excellent" with a capital is not read as a rank at all. For
    // faceTrackingPatch an uppercase menu id gets the same confirmation_required answer as a
    // missing confirmation, but an empty one is params_invalid.
    const Value answer = fixture.command(c.method, c.params);
    // Stops the test here, since the lines below index into the error.
    ASSERT_TRUE(answer.contains("error"));
    EXPECT_EQ(answer["error"]["code"], "kiv.yox_production." + c.code);
    if (!c.detail.empty()) {
      EXPECT_EQ(envelope_detail(answer), c.detail);
    }
  }
  // A refusal has to come before the submission, so nothing may wait in the lane and no operation
  // may have been called.
  EXPECT_TRUE(fixture.routes.lanes().unity_lane_status().queued.empty());
  EXPECT_TRUE(fixture.operations->calls().empty());
}

TEST(UnityWorkRoutes, AcceptedCommandsCarryTheirFields) {
  Fixture fixture;
  const std::string digest = "\"planDigest\":\"" + kDigest + "\"";
  // These are the accepted neighbours of the refused cases: sixteen fixes of 600 characters and an
  // outfit identity of 256. A rollback target that is not a string, here 7, is taken as the
  // restore point, while the misspelt string "PrePatch" is refused. A platform object is accepted
  // with {"android":null} but not with {"android":true}.
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"sdkFix", R"({"runId":"r1","fixes":)" + texts(16, 600) + "}"},
      {"rollback", R"({"runId":"r1",)" + digest + R"(,"target":7})"},
      {"rollback", R"({"runId":"r1",)" + digest + R"(,"target":"prePatch"})"},
      {"applyTextureMemory",
       R"({"runId":"r1",)" + digest + R"(,"platform":{"android":null},"targetRank":"poor","textures":["Assets/A.png"]})"},
      {"removeOutfit", R"({"runId":"r1",)" + digest + R"(,"sourceId":")" + std::string(256, 's') + R"(","confirmed":true})"},
      {"applyRecipe", R"({"runId":"r1","recipeId":"recipe-1",)" + digest +
                          R"(,"choice":"avatar_wins","materialChoices":{"m1":"s1"},"recipeDifferencesConfirmed":true})"},
      {"faceTrackingPatch", R"({"runId":"r1",)" + digest + R"(,"menuId":")" + kDigest + R"(","confirmTrustedCode":true})"},
      {"applyLighting", R"({"runId":"r1",)" + digest + R"(,"materials":["Assets/A.mat","Assets/B.mat"]})"},
      {"setOptimizer", R"({"runId":"r1","enabled":false})"},
      {"restoreRevision", R"({"runId":"r1","revisionId":"rev-7",)" + digest + "}"},
      {"assemble", R"({"runId":"r1",)" + digest +
                       R"(,"selection":{"avatarPrefab":"Assets/A.prefab","outfits":[]},"recipeDifferencesConfirmed":true})"},
  };
  for (const auto& [method, params] : accepted) {
    SCOPED_TRACE(method);
    Value params_value = Value::parse(params);
    params_value["schemaVersion"] = "0.1";
    Value payload = Value::object();
    payload["kind"] = "command";
    payload["params"] = params_value;
    // The payload is built by hand because the command helper takes no correlation id. Each method
    // gets its own, so the task can be matched to its request.
    payload["correlationId"] = "corr-" + method;
    const Value answer =
        kp::dispatch_yox_production_request(fixture.routes.routes, "yox.production." + method, payload, "q", "c");
    ASSERT_TRUE(answer.contains("value")) << answer.dump();
    const Value& value = answer["value"];
    std::vector<std::string> keys;
    for (const auto& [key, item] : value.items()) keys.push_back(key);
    // Vectors compare by position, so this fixes the order of the keys in the answer as well as
    // their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "operation", "runId", "taskId"}));
    EXPECT_EQ(value["operation"], "yox.production." + method);
    EXPECT_EQ(value["runId"], "r1");
    // The runtime is asked before the lane settles, so the correlation id must be on the task from
    // its acceptance.
    auto snapshot = ko::read_task_snapshot(*fixture.routes.runtime, value["taskId"].get<std::string>());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->correlation_id, "corr-" + method);
    // Settling after each command ensures that the stored state is final, and it keeps the
    // recorded calls in the order of the list.
    ASSERT_TRUE(fixture.settle());
    auto stored = ko::read_stored_task(*fixture.routes.store, value["taskId"].get<std::string>());
    // The outer check covers the read itself, the inner one whether a record was found.
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->state, ko::TaskState::Succeeded);
    // The stored result names the general operation "yox.production", unlike the answer above,
    // which names the exact method.
    EXPECT_EQ((*stored)->result, Value::parse(R"({"schemaVersion":"0.1","operation":"yox.production","runId":"r1"})"));
  }
  // The records show the parsed fields: target 7 became restorePoint, {"android":null} became
  // android, and "enabled":false became off.
  EXPECT_EQ(fixture.operations->calls(),
            (std::vector<std::string>{"sdkFix 16 0xxxxxxx", "rollback restorePoint", "rollback prePatch",
                                      "applyTextureMemory android poor 1", "removeOutfit 256", "applyRecipe recipe-1 1",
                                      "faceTrackingPatch aaaa", "applyLighting 2 aaaa", "setOptimizer off",
                                      "restoreRevision rev-7", "assemble Assets/A.prefab confirmed"}));
}

TEST(UnityWorkRoutes, ProjectOpenAndSdkHandoffGates) {
  Fixture fixture;
  // Marks the project of r1 as open in Unity. The root comes from a second line object built with
  // the same id, so it has to equal the root of the stored line.
  fixture.routes.adapter->held_projects.insert(fixture.routes.line("r1").project_root);
  const Value refused = fixture.command("reinspect", R"({"runId":"r1"})");
  EXPECT_EQ(refused["error"]["code"], "kiv.yox_production.project_open");
  EXPECT_EQ(envelope_detail(refused),
            "Unity has this line's project open. Close that Unity window, then try again. You can save and close "
            "Unity first.");
  EXPECT_EQ(refused["error"]["params"]["suggestedAction"], "yox.production.closeEditor");
  // The project is still marked as open, yet closeEditor is accepted. It is the action the refusal
  // suggests, so the same gate must not block it.
  EXPECT_TRUE(fixture.command("closeEditor", R"({"runId":"r1","confirmed":true})").contains("value"));
  ASSERT_TRUE(fixture.settle());

  // On an idle lane "open" needs a succeeded result ...
  const Value not_ready = fixture.command("open", R"({"runId":"r1"})");
  EXPECT_EQ(not_ready["error"]["code"], "kiv.yox_production.result_not_ready");
  EXPECT_EQ(envelope_detail(not_ready), "Assemble a result before opening the SDK handoff.");
  // ... behind another line's work it queues and the task checks again.
  Gate gate;
  fixture.routes.submit(gate, "r2", "yox.production.assemble");
  // The other task must be running before "open" is sent. On an idle lane the command would be
  // refused again with result_not_ready.
  ASSERT_TRUE(fixture.routes.lane_reaches(1, 0));
  EXPECT_TRUE(fixture.command("open", R"({"runId":"r1"})").contains("value"));
  gate.open();
  ASSERT_TRUE(fixture.settle());
  // The refused reinspect and the first "open" left no call. The task of r2 is missing as well,
  // because it ran the gate's body and not an operation.
  EXPECT_EQ(fixture.operations->calls(), (std::vector<std::string>{"closeEditor r1", "open r1"}));
}

TEST(UnityWorkRoutes, DeleteIsRefusedWhileTheLinesWorkWaits) {
  Fixture fixture;
  Gate other;
  // Work of another line takes the single default slot, so the task of r1 submitted next can only
  // wait.
  fixture.routes.submit(other, "r2", "yox.production.sdkFix");
  Gate assemble;
  fixture.routes.submit(assemble, "r1", "yox.production.assemble");
  ASSERT_TRUE(fixture.routes.lane_reaches(1, 1));
  // r1 has nothing running at this point, so one waiting task is enough to refuse the delete.
  const Value busy = fixture.command("delete", R"({"runId":"r1"})");
  EXPECT_EQ(busy["error"]["code"], "kiv.yox_production.busy");
  EXPECT_EQ(envelope_detail(busy), "This line has work running or waiting.");
  // In the same state further work for r1 is accepted, so the refusal belongs to delete and not to
  // the line as a whole. The queue then holds the gated task and this one.
  const Value queued = fixture.command(
      "assemble", R"({"runId":"r1","planDigest":")" + kDigest + R"(","selection":{"avatarPrefab":"A","outfits":[]}})");
  EXPECT_TRUE(queued.contains("value"));
  EXPECT_EQ(fixture.routes.lanes().unity_lane_status().queued.size(), 2u);
  other.open();
  assemble.open();
  ASSERT_TRUE(fixture.settle());
  // The same request is accepted once the work of r1 has left the lane.
  EXPECT_TRUE(fixture.command("delete", R"({"runId":"r1"})").contains("value"));
  ASSERT_TRUE(fixture.settle());
  EXPECT_EQ(fixture.operations->calls(), (std::vector<std::string>{"assemble A", "delete r1"}));
}

TEST(UnityWorkRoutes, WithoutOperationsTheArmsAnswerUnavailable) {
  RoutesFixture fixture;
  ko::ProductionRun line = fixture.line("r1");
  // The line is stored so that the answer cannot be run_not_found: what is missing here is the
  // operations object, which the fixture was built without.
  fixture.save(line);
  Value params = Value::parse(R"({"schemaVersion":"0.1","runId":"r1"})");
  const Value answer = fixture.call("reinspect", "command", params);
  EXPECT_EQ(answer["error"]["code"], "kiv.yox_production.unavailable");
}

TEST(LineCreationRoutes, PrepareMakesAFreshLineAndQueuesItsPreparation) {
  Fixture fixture;
  ko::ProductionSource avatar;
  avatar.source_id = "s1";
  ko::ProductionSource outfit;
  outfit.source_id = "s2";
  // Handed to the adapter before the request is sent. The ids s1 and s2 match the sources named in
  // the request, in the same order.
  fixture.routes.adapter->local_inputs.push(std::vector<ko::ProductionSource>{avatar, outfit});
  Value payload = Value::object();
  payload["kind"] = "command";
  payload["correlationId"] = "corr-prep";
  payload["params"] = Value::parse(
      R"({"schemaVersion":"0.1","sources":[{"sourceId":"s1","role":"avatar"},{"sourceId":"s2","role":"outfit"}]})");
  payload["params"]["editorPath"] = kiv::test_support::absolute_test_path("C:/opt/unity/Editor/Unity");
  const Value answer =
      kp::dispatch_yox_production_request(fixture.routes.routes, "yox.production.prepare", payload, "q", "c");
  ASSERT_TRUE(answer.contains("value")) << answer.dump();
  const std::string run_id = answer["value"]["runId"];
  EXPECT_TRUE(run_id.starts_with("n3-"));
  // The prefix takes 3 characters and leaves 36, the length of a UUID in text form. Its version
  // digit sits at offset 14, so index 3 + 14 = 17 must hold '7'.
  EXPECT_EQ(run_id.size(), 39u);
  EXPECT_EQ(run_id[17], '7');
  auto snapshot = ko::read_task_snapshot(*fixture.routes.runtime, answer["value"]["taskId"].get<std::string>());
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->correlation_id, "corr-prep");
  ASSERT_TRUE(fixture.settle());
  // The new line must be readable from the store under the id that the answer gave.
  EXPECT_TRUE(ko::read_production_run(fixture.routes.service(), run_id));
  EXPECT_EQ(fixture.operations->calls(), (std::vector<std::string>{"prepare " + run_id}));
  // Once the preparation has finished, the id may no longer count as busy, or later work that
  // checks the set would still see it as taken.
  EXPECT_FALSE(fixture.routes.lanes().is_run_in_admission_set(run_id));
}

TEST(LineCreationRoutes, RefusedPreparationsWriteNothingAndReleaseTheirId) {
  Fixture fixture;
  struct Case {
    std::string method;
    std::string params;
    std::string code;
    std::string detail;
  };
  // The version is left out because the command helper adds it. In the first case the sources are
  // an object and not an array. The second has an array and fails on the empty editor path, and
  // the last two show that prepareRecipe asks for the recipe id and the editor path separately.
  const std::vector<Case> cases = {
      {"prepare", R"({"sources":{"sourceId":"s1"},"editorPath":"/u"})", "sources_invalid", ""},
      {"prepare", R"({"sources":[{"sourceId":"s1","role":"avatar"}],"editorPath":""})", "params_invalid",
       "Missing editorPath."},
      {"prepareRecipe", R"({"recipeId":"","editorPath":"/u"})", "params_invalid", "Missing recipeId."},
      {"prepareRecipe", R"({"recipeId":"recipe-1","editorPath":""})", "params_invalid", "Missing editorPath."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.params);
    const Value answer = fixture.command(c.method, c.params);
    EXPECT_EQ(answer["error"]["code"], "kiv.yox_production." + c.code);
    if (!c.detail.empty()) {
      EXPECT_EQ(envelope_detail(answer), c.detail);
    }
  }
  // The fixture stored one line itself, so a count of 1 shows that none of the refused requests
  // created another.
  auto lines = ko::list_recent_production_runs(fixture.routes.service());
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->size(), 1u);  // only "r1"
  EXPECT_TRUE(fixture.operations->calls().empty());
}

}  // namespace unity_work_routes_test
