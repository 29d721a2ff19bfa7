// Restore replay plans, the legacy revision of lines stored before revisions,
// revision summaries and the restore step's error rewrap.
#include "orchestrator/yox_production/revisions/revision_replay.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "orchestrator/yox_production/production_error.hpp"

namespace revision_replay_test {

using namespace kiv::orchestrator;
using kiv::json::Value;

// The switch name defaults to "Coat" even for other prefabs. Two outfits built here therefore
// differ by source and path alone unless a test passes a name of its own.
OutfitSelection outfit(const char* source, const char* prefab, const char* toggle = "Coat") {
  OutfitSelection o;
  o.source_id = source;
  o.prefab_path = prefab;
  o.toggle_name = toggle;
  return o;
}

AssemblySelection selection(std::vector<OutfitSelection> outfits, const char* avatar = "Assets/A/Body.prefab") {
  return AssemblySelection{avatar, std::move(outfits)};
}

// This replaces the whole result of the line, so any facts set earlier are lost. A test that needs
// further facts has to add them after this call.
void observe(ProductionRun& line, const AssemblySelection& observed) {
  line.result = Value::object();
  line.result["facts"]["observedSelection"] = to_json_value(observed);
}

// Each row compares three things: what the revision wants, what the line last recorded, and what
// Unity was last seen to hold. The plan says which steps must run again to get from the latter two
// to the first.
TEST(RevisionReplay, Plans) {
  const AssemblySelection coat = selection({outfit("s2", "Assets/Coat.prefab")});
  const AssemblySelection hat = selection({outfit("s3", "Assets/Hat.prefab")});
  const AssemblySelection bare = selection({});

  // The line's selection and the observed one are separate fields because they can disagree, for
  // example when an avatar-only revision finds outfits still present in Unity.
  struct Case {
    const char* name;
    std::vector<SourceChoice> revision_choices;
    std::optional<AssemblySelection> revision_selection;
    bool revision_optimizer;
    std::optional<AssemblySelection> line_selection;
    bool line_optimizer;
    std::optional<AssemblySelection> observed;  // none: facts without a selection
    bool materials, assembly, rebuild;
    OptimizerAction optimizer;
  };
  // The optimizer action depends on the other steps as well as on the two flags. With both flags
  // on, equal selections give Unchanged, but a material change or a rebuild gives Enable, because
  // the optimizer has to be applied again. With the line on and the revision off, an added outfit
  // gives Disable, whereas a rebuild without a revision selection gives Unchanged, as the rebuild
  // has already removed it.
  const std::vector<Case> cases = {
      {"same choices in another order", {{"s2", SourceRole::Outfit}, {"s1", SourceRole::Avatar}}, coat, false, coat,
       false, coat, false, false, false, OptimizerAction::Unchanged},
      {"no choices never change materials", {}, coat, false, coat, false, coat, false, false, false,
       OptimizerAction::Unchanged},
      {"other choices change materials", {{"s9", SourceRole::Avatar}}, coat, true, coat, true, coat, true, true, false,
       OptimizerAction::Enable},
      {"material change, optimizer off stays", {{"s9", SourceRole::Avatar}}, coat, false, coat, true, coat, true, true,
       false, OptimizerAction::Unchanged},
      {"avatar-only revision, Unity shows outfits", {}, bare, false, coat, false, coat, false, false, true,
       OptimizerAction::Unchanged},
      {"avatar-only revision, Unity shows none", {}, bare, false, coat, true, bare, false, false, false,
       OptimizerAction::Disable},
      {"equal selections keep the optimizer", {}, coat, true, coat, true, coat, false, false, false,
       OptimizerAction::Unchanged},
      {"other outfit forces a rebuild", {}, hat, true, coat, true, coat, false, true, true, OptimizerAction::Enable},
      {"added outfit keeps the scene", {}, selection({outfit("s2", "Assets/Coat.prefab"), outfit("s3", "Assets/Hat.prefab")}),
       false, coat, true, coat, false, true, false, OptimizerAction::Disable},
      {"blank switch name forces a rebuild", {}, selection({outfit("s2", "Assets/Coat.prefab", " ")}), false, coat,
       false, coat, false, true, true, OptimizerAction::Unchanged},
      {"unreadable observation", {}, hat, false, coat, true, std::nullopt, false, true, false,
       OptimizerAction::Unchanged},
      {"no revision selection, the rebuild drops the optimizer", {}, std::nullopt, false, coat, true, coat, false,
       false, true, OptimizerAction::Unchanged},
  };
  // Each line starts with the choices s1 as avatar and s2 as outfit. The first row lists the same
  // pair reversed and must not count as a material change; a row with s9 must.
  for (const auto& c : cases) {
    ProductionRun line;
    line.choices = {{"s1", SourceRole::Avatar}, {"s2", SourceRole::Outfit}};
    line.selection = c.line_selection;
    line.optimizer = OptimizerState{c.line_optimizer, std::nullopt, std::nullopt};
    if (c.observed) {
      observe(line, *c.observed);
    } else {
      // The avatar path is a number, so the stored selection cannot be decoded. The plan must then
      // still ask for assembly when the selections differ, but it must not conclude from the
      // unreadable facts that a rebuild is needed.
      line.result = Value::parse(R"({"facts": {"observedSelection": {"avatarPrefab": 3}}})");
    }
    ProductionRevision revision;
    revision.state.choices = c.revision_choices;
    revision.state.selection = c.revision_selection;
    revision.state.optimizer = c.revision_optimizer;
    const RevisionReplayPlan plan = build_revision_replay_plan(line, revision);
    // The row name is attached to each expectation, so one failing row reports every field that
    // differs and the remaining rows still run.
    EXPECT_EQ(plan.materials, c.materials) << c.name;
    EXPECT_EQ(plan.assembly, c.assembly) << c.name;
    EXPECT_EQ(plan.rebuild, c.rebuild) << c.name;
    EXPECT_EQ(plan.optimizer, c.optimizer) << c.name;
  }
}

// Lighting is copied as it stands, while fixes are reduced to those the line has not applied yet.
TEST(RevisionReplay, PlanCopiesLightingAndUnappliedFixes) {
  ProductionRun line;
  line.sdk_fixes_applied = {"FixA"};
  ProductionRevision revision;
  revision.state.lighting = {{"Assets/M.mat", "0.05", "1"}};
  // Fix names are compared with their case: "FixA" is already applied and drops out, "fixa" counts
  // as another fix and stays. The remaining names keep the order of the revision.
  revision.state.sdk_fixes = {"FixA", "fixa", "FixB"};
  const RevisionReplayPlan plan = build_revision_replay_plan(line, revision);
  EXPECT_EQ(plan.lighting, revision.state.lighting);
  EXPECT_EQ(plan.sdk_fixes, (std::vector<std::string>{"fixa", "FixB"}));
}

TEST(RevisionReplay, LegacyRevision) {
  ProductionRun line;
  line.created_at = "2026-03-01T10:00:00.000Z";
  // Without a snapshot id there is nothing to build a legacy revision from, and the result is
  // empty rather than an error.
  EXPECT_FALSE(build_legacy_revision(line));

  line.snapshot_id = "snap-7";
  PreparedSource source;
  source.source_id = "s1";
  source.role = SourceRole::Avatar;
  source.name = "Avatar";
  source.sha256 = "ab";
  // The snapshot fields are the source of the revision's state: choices and prepared sources come
  // from this value, the outfit selection from the one set next.
  line.snapshot_sources = SourceSnapshot{{{"s1", SourceRole::Avatar}}, {source}};
  line.snapshot_selection = selection({outfit("s2", "Assets/Coat.prefab")});
  auto legacy = build_legacy_revision(line);
  ASSERT_TRUE(legacy);
  // The id is derived from the snapshot id, not generated, so building the revision again for the
  // same line gives the same id.
  EXPECT_EQ(legacy->id, "rev-legacy-snap-7");
  EXPECT_EQ(legacy->before, ProductionStepKind::Assembly);
  // A legacy line has no separate time for its snapshot, so the creation time of the line stands
  // in for it.
  EXPECT_EQ(legacy->taken_at, line.created_at);
  EXPECT_FALSE(legacy->edited_in_unity);
  EXPECT_EQ(legacy->state.choices, line.snapshot_sources->choices);
  EXPECT_EQ(legacy->state.sources, (std::vector<RevisionSource>{{"s1", SourceRole::Avatar, "Avatar", "ab"}}));
  EXPECT_EQ(legacy->state.selection, line.snapshot_selection);
  EXPECT_EQ(legacy->summary.outfits, (std::vector<std::string>{"Coat"}));

  line.revisions.push_back(*legacy);
  // Once the line holds a revision no further one is built, which keeps repeated reads from adding
  // duplicates.
  EXPECT_FALSE(build_legacy_revision(line));
}

// Names are resolved by fallback: a known prefab's name, otherwise the file name of its path; for
// the avatar, the name found in the facts, otherwise its path.
TEST(RevisionReplay, SummaryNames) {
  ProductionRun line;
  PrefabCandidate coat;
  coat.path = "Assets/Coat.prefab";
  coat.name = "Winter Coat";
  line.prefabs = {coat};
  PreparedSource source;
  // Only the item name is set on this source and its own name is empty, yet the summary must show
  // "Body Item".
  source.item_name = "Body Item";
  line.sources = {source};

  RevisionState state;
  // The hat is not among the line's prefabs, so its name comes from the path. The extension is
  // stripped repeatedly, which turns "Hat.prefab.prefab" into "Hat". Its switch name is "Coat" and
  // must not be used.
  state.selection = selection({outfit("s2", "Assets/Coat.prefab"), outfit("s3", "Hat.prefab.prefab")},
                              "Assets/A/Body.prefab.prefab");
  state.lighting = {{"a", "0", "1"}, {"b", "0", "1"}};
  state.optimizer = true;
  RevisionSummary summary = build_revision_summary(line, state);
  EXPECT_EQ(summary.avatar, "Body");
  EXPECT_EQ(summary.outfits, (std::vector<std::string>{"Winter Coat", "Hat"}));
  EXPECT_EQ(summary.sources, (std::vector<std::string>{"Body Item"}));
  EXPECT_EQ(summary.lighting_materials, 2U);
  EXPECT_TRUE(summary.optimizer);

  // A name in the facts wins over the path, but an empty one counts as absent and the path is used
  // again.
  line.result = Value::parse(R"({"facts": {"avatarName": "Kikyo"}})");
  EXPECT_EQ(build_revision_summary(line, state).avatar, "Kikyo");
  line.result = Value::parse(R"({"facts": {"avatarName": ""}})");
  EXPECT_EQ(build_revision_summary(line, state).avatar, "Body");
  // Stripping the extension leaves nothing of this file name. The summary then holds an empty
  // name, which differs from having no avatar, the result further down once the selection is gone.
  state.selection->avatar_prefab = "Assets/.prefab";
  EXPECT_EQ(build_revision_summary(line, state).avatar, "");

  state.selection.reset();
  summary = build_revision_summary(line, state);
  EXPECT_FALSE(summary.avatar);
  EXPECT_TRUE(summary.outfits.empty());
}

// An error from this module keeps its code, and only its detail gains the name of the failed step,
// so callers that switch on the code still recognise it.
TEST(RevisionReplay, RewrapNamesTheStep) {
  const AppErrorV1 drift = new_yox_production_error("editor_drift", "The actual Editor version changed.");
  const AppErrorV1 wrapped = rewrap_error_as_yox_production_error(drift, "assembly");
  EXPECT_EQ(wrapped.code, "kiv.yox_production.editor_drift");
  // The detail is read through the optional params below, so the test must end here if they are
  // absent.
  ASSERT_TRUE(wrapped.params);
  EXPECT_EQ(wrapped.params->at("detail"),
            ParamValue("The restore's assembly step failed: The actual Editor version changed."));

  // An error from elsewhere is brought under the module's prefix with its full code kept behind
  // it, which explains the doubled "kiv." below. Its category becomes Validation, and as it has no
  // detail to quote, the text quotes its code.
  AppErrorV1 foreign = new_app_error("kiv.task.cancelled", ErrorCategory::Cancelled, "errors.task.cancelled", "x");
  const AppErrorV1 kept = rewrap_error_as_yox_production_error(foreign, "lighting");
  EXPECT_EQ(kept.code, "kiv.yox_production.kiv.task.cancelled");
  EXPECT_EQ(kept.category, ErrorCategory::Validation);
  EXPECT_EQ(kept.params->at("detail"), ParamValue("The restore's lighting step failed: kiv.task.cancelled"));
}

}  // namespace revision_replay_test
