// The restore to a recorded version: the replay that leaves the line at the
// version (fixes merged), the plan without optional steps, the two
// plan_drift refusals, and the undo after a failure in each replay step,
// with a good and a failed snapshot restore.
#include "orchestrator/yox_production/revisions/restore_apply.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/revisions/restore_replay.hpp"
#include "orchestrator/yox_production/revisions/restore_review.hpp"
#include "step_frame_fixture.hpp"
#include "support/material_files.hpp"

namespace restore_apply_test {

namespace fs = std::filesystem;
using namespace kiv::orchestrator;
using kiv::json::Value;
using kiv::test::FakeWorkProjectHost;
using production_service_fixture::detail_of;
template <class T>
using R = kiv::Result<T, AppErrorV1>;

// The engine's replay operations over the fake adapter. The import leaves a
// file in the work project so that a restore can be seen.
class FakeReplayRunners final : public RestoreReplayRunners {
 public:
  // Holds a reference, so the host must outlive this object. Sharing it also means that calls made
  // by the replay land in the same call list and use up the same scripted answers as the rest of
  // the service.
  explicit FakeReplayRunners(FakeWorkProjectHost& host) : host_(host) {}

  // Stays set until it is reset, unlike the answers queued on the host, which are used up one at a
  // time. The failure table therefore clears it before each case.
  std::optional<AppErrorV1> optimizer_failure;
  // Mutable because the interface's methods are const and the fake still has to record what it was
  // given. Only the reassembly onto an existing base sets this member, so an empty value after a
  // restore means the scene was assembled anew.
  mutable std::optional<RecipeApplyTarget> last_in_place;
  mutable std::vector<FitPair> last_fits;

  R<std::vector<PreparedSource>> prepare_line_sources(const ProductionService&, const ProductionRun& line,
                                                      const std::vector<PreparedSource>&,
                                                      TaskContext& task) const override {
    // The file is written before the import is asked for its result, so even a failing import
    // leaves a trace in the project. Whether the file is still there afterwards tells if the
    // snapshot was really put back.
    FakeWorkProjectHost::write_file(fs::path(line.project_root) / "Assets" / "KIV" / "imported.txt", "new");
    return host_.import_material_changes(line, line.choices, task);
  }
  R<void> rebuild_work_scene(const ProductionService&, const ProductionRun& line) const override {
    return host_.clear_reserved_asset_folder(line);
  }
  // Accepts any selection. The refusal of a version whose Avatar is gone can therefore be seen
  // only with ProductionRestoreReplay, which one test below uses in place of this fake.
  R<void> read_observed_assembly_selection(const ProductionRun&, const AssemblySelection&) const override {
    return kiv::ok;
  }
  R<WorkProjectInspection> assemble_line_selection(const ProductionService&, const ProductionRun& line,
                                                   const AssemblySelection& selection,
                                                   const std::vector<FitPair>& fits,
                                                   ProductionStepContext& step) const override {
    // The fits are noted here and not passed on: the host gets an empty list in their place, so
    // tests with this fake look at last_fits.
    last_fits = fits;
    return host_.assemble_avatar(line, selection, {}, step);
  }
  R<WorkProjectInspection> reassemble_line_selection(const ProductionService&, const ProductionRun& line,
                                                     const AssemblySelection& selection,
                                                     const RecipeApplyTarget& in_place,
                                                     const std::vector<FitPair>& fits,
                                                     ProductionStepContext& step) const override {
    // Both the target and the fits are noted, which lets a test tell this path from the plain
    // assembly.
    last_in_place = in_place;
    last_fits = fits;
    return host_.assemble_avatar_onto_base(line, selection, in_place, {}, step);
  }
  R<void> run_optimizer_measure_step(const ProductionService&, ProductionRun& line, bool enable,
                                     TaskContext&) const override {
    // Returns before the line is touched, so a failed step leaves the optimizer state as it was
    // when the step began.
    if (optimizer_failure) return kiv::Err(*optimizer_failure);
    line.optimizer = OptimizerState{enable, "1.8.0", std::nullopt};
    return kiv::ok;
  }

 private:
  FakeWorkProjectHost& host_;
};

// Sets up a line whose newest recorded version differs from its present state in outfits, fixes,
// fits and optimizer. A test edits that difference if it needs to, takes the plan digest from a
// review, queues the host's answers and then applies the restore with the digest. The order
// matters, because a change to the line after the review makes the digest stale.
class RestoreApplyTest : public step_frame_fixture::StepFrameTest {
 protected:
  // The base class is constructed first, so the host already exists when the replay takes its
  // reference to it.
  RestoreApplyTest() : replay(*host) {
    edit_line([](ProductionRun& line) {
      // Not among the version's fixes, so a restore that replaced the list instead of merging it
      // would lose this entry.
      line.sdk_fixes_applied = {"Fix B"};
      // A known old id, against which the tests can tell whether the restore took a new snapshot.
      line.snapshot_id = "snap-0";
      // The version: Mika with the coat alone, before the hat was chosen.
      ProductionRevision revision;
      revision.id = "rev-100";
      revision.before = ProductionStepKind::Materials;
      revision.taken_at = "2026-03-01T10:05:00.000Z";
      revision.state.choices = {{"s1", SourceRole::Avatar}, {"s2", SourceRole::Outfit}};
      revision.state.sources = {revision_source_from(line.sources[0]), revision_source_from(line.sources[1])};
      // The same Avatar with the first outfit alone, so the selection differs from the line's and
      // the replay has to assemble.
      revision.state.selection = AssemblySelection{line.selection->avatar_prefab, {line.selection->outfits[0]}};
      revision.state.sdk_fixes = {"Fix A"};
      revision.state.fits = {{"s2", "fit-old", "Snug", {}}};
      revision.state.optimizer = true;
      // Newest first. The helpers and tests reach the version through front(), and a successful
      // restore puts its own revision ahead of it.
      line.revisions = {revision, production_run_fixtures::revision("rev-50")};
    });
  }

  // The library answers the recorded digests of the version's sources
  // `times` times.
  void library_unchanged(int times) {
    // Read from the store at the time of the call, so edits to the version's sources must come
    // before it. With two sources and two rounds, four answers are queued, source by source within
    // each round.
    const std::vector<RevisionSource> sources = stored().revisions.front().state.sources;
    for (int i = 0; i < times; ++i) {
      for (const RevisionSource& source : sources) host->package_hashes.push(std::optional<std::string>(source.sha256));
    }
  }
  std::string reviewed_digest() {
    // One round of hashes, used by this review alone; an apply needs rounds of its own.
    library_unchanged(1);
    auto reviewed = review_line_restore(service(), kRun, "rev-100");
    // ADD_FAILURE is used because ASSERT macros cannot stand in a function that returns a value.
    // The test then goes on with an empty digest.
    if (!reviewed) ADD_FAILURE() << reviewed.error().code << " " << detail_of(reviewed.error());
    return reviewed ? (*reviewed)["planDigest"].get<std::string>() : std::string();
  }
  R<void> apply(const std::string& digest) {
    // Two rounds, for an apply that gets past the digest check. The tests that expect a stale
    // digest call apply_line_restore themselves and queue a single round.
    library_unchanged(2);
    return apply_line_restore(service(), replay, kRun, "rev-100", digest, task());
  }
  static std::vector<std::string> step_keys(const ProductionRun& line) {
    std::vector<std::string> keys;
    for (const ProductionStep& step : line.steps) keys.push_back(step.key);
    return keys;
  }
  // The path FakeReplayRunners writes on import, so its presence shows that replayed changes are
  // still in the project.
  fs::path imported_marker() const { return fs::path(stored().project_root) / "Assets" / "KIV" / "imported.txt"; }

  FakeReplayRunners replay;
};

// The version differs in each replayed part except lighting, of which it has no record, so the
// plan holds all steps but that one.
TEST_F(RestoreApplyTest, ReplaysTheDifferingStepsAndLeavesTheLineAtTheVersion) {
  // Taken before the review and the apply, as the measure for both the version's state and the
  // state the snapshot must lead back to.
  const ProductionRun before = stored();
  // The import answers with the version's two sources; the hat's source is no longer among them.
  host->imported.push(std::vector<PreparedSource>{before.sources[0], before.sources[1]});
  const std::string digest = reviewed_digest();
  auto applied = apply(digest);
  ASSERT_TRUE(applied) << applied.error().code << " " << detail_of(applied.error());

  // Read back from the store, so the checks below cover what was saved and not merely what the
  // call returned.
  const ProductionRun line = stored();
  // The snapshot comes before any change, the optimizer after the fixes and the reinspection. The
  // failure cases further down rely on this order to hit a chosen step.
  EXPECT_EQ(step_keys(line), (std::vector<std::string>{"protect_current", "materials", "inspect", "assembly",
                                                       "sdk_fix", "reinspect", "optimizer"}));
  EXPECT_EQ(line.steps.back().name, "Enable Avatar Optimizer from the recorded version");
  EXPECT_EQ(line.phase, "succeeded");
  EXPECT_EQ(line.choices, before.revisions.front().state.choices);
  EXPECT_EQ(line.sources, (std::vector<PreparedSource>{before.sources[0], before.sources[1]}));
  EXPECT_EQ(line.selection, before.revisions.front().state.selection);
  EXPECT_EQ(line.applied_fits, before.revisions.front().state.fits);
  // The version's fixes first, then those the line had applied since.
  EXPECT_EQ(line.sdk_fixes_applied, (std::vector<std::string>{"Fix A", "Fix B"}));
  ASSERT_TRUE(line.optimizer);
  EXPECT_TRUE(line.optimizer->enabled);
  EXPECT_FALSE(line.recovery);
  EXPECT_FALSE(line.confirmed_digest);
  EXPECT_TRUE(line.completed_at);
  // The state before the restore is a revision of its own, and the
  // snapshot is the way back to it.
  ASSERT_EQ(line.revisions.size(), 3U);
  // Two revisions were there and the restore adds one in front, marked with the step it was taken
  // before.
  EXPECT_EQ(line.revisions.front().before, ProductionStepKind::Restore);
  EXPECT_EQ(line.revisions.front().state.selection, before.selection);
  ASSERT_TRUE(line.snapshot_id);
  EXPECT_NE(*line.snapshot_id, "snap-0");
  EXPECT_EQ(line.snapshot_selection, before.selection);
  // Choices and sources are kept as a pair, since the sources were prepared from those very
  // choices.
  EXPECT_EQ(line.snapshot_sources, (SourceSnapshot{before.choices, before.sources}));
  EXPECT_EQ(line.snapshot_optimizer, before.optimizer);
  // Only the coat's fit went to the editor; the empty work scene was assembled anew.
  ASSERT_EQ(replay.last_fits.size(), 1U);
  EXPECT_EQ(replay.last_fits[0].first, "s2");
  EXPECT_FALSE(replay.last_in_place);
}

// The engine's own operations, as the served restore runs them: the import
// of the version's sources, the assembly with the fits of its outfits, the
// optimizer measured in Unity; and the selection rules refuse a version
// whose Avatar the work project no longer offers before Unity assembles.
TEST_F(RestoreApplyTest, TheProductionReplayImportsAssemblesAndMeasures) {
  // The real replay runs here over the same fake host, so the order of its calls and its selection
  // rules are under test and not those of FakeReplayRunners.
  const ProductionRestoreReplay production;
  const ProductionRun before = stored();
  host->imported.push(std::vector<PreparedSource>{before.sources[0], before.sources[1]});
  // The inspection after the import observes the version's prefabs.
  WorkProjectInspection imported = inspection_with(Value::object());
  // The selection is checked against the prefabs this inspection reports. Without them the
  // version's Avatar would count as no longer offered and the assembly would be refused.
  imported.prefabs = before.prefabs;
  host->inspections.push(imported);
  const std::string digest = reviewed_digest();
  library_unchanged(2);
  auto applied = apply_line_restore(service(), production, kRun, "rev-100", digest, task());
  ASSERT_TRUE(applied) << applied.error().code << " " << detail_of(applied.error());
  const ProductionRun line = stored();
  EXPECT_EQ(step_keys(line), (std::vector<std::string>{"protect_current", "materials", "inspect", "assembly",
                                                       "sdk_fix", "reinspect", "optimizer"}));
  EXPECT_EQ(line.phase, "succeeded");
  EXPECT_EQ(line.sources, (std::vector<PreparedSource>{before.sources[0], before.sources[1]}));
  EXPECT_EQ(line.selection, before.revisions.front().state.selection);
  ASSERT_TRUE(line.optimizer);
  EXPECT_TRUE(line.optimizer->enabled);
  const auto calls = host->calls();
  // Gives the index of the first call with that name, or the size of the list if there was none.
  const auto at = [&](const std::string& name) { return std::find(calls.begin(), calls.end(), name) - calls.begin(); };
  EXPECT_LT(at("import_material_changes"), at("assemble_avatar"));
  EXPECT_LT(at("assemble_avatar"), at("apply_avatar_optimizer_setting"));
  // Closes a gap in the two checks above: a missing optimizer call would give the size of the list
  // and still come last. With its index below the size, the two earlier ones are proved to be real
  // calls as well.
  EXPECT_LT(at("apply_avatar_optimizer_setting"), static_cast<std::ptrdiff_t>(calls.size()));
  EXPECT_EQ(host->last_garment_fits, (std::vector<GarmentFitRequest>{{"s2", {}}}));

  edit_line([](ProductionRun& run) {
    run.revisions.erase(run.revisions.begin());  // the pre-restore state: "rev-100" is first again
    // A prefab that the line's inspection does not list. The selection now differs from the
    // line's, so the new plan has an assembly step in which the refusal can happen.
    run.revisions.front().state.selection->avatar_prefab = "Assets/Gone/Gone.prefab";
  });
  const std::size_t assembled = std::count(calls.begin(), calls.end(), "assemble_avatar");
  // The review still gives a digest for this version: the missing Avatar comes to light in the
  // replay, not in the plan.
  const std::string again = reviewed_digest();
  library_unchanged(2);
  auto refused = apply_line_restore(service(), production, kRun, "rev-100", again, task());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(detail_of(refused.error()).starts_with("The restore's assembly step failed: "))
      << refused.error().code << " " << detail_of(refused.error());
  const auto after = host->calls();
  // An unchanged count shows that the refusal came before the host was asked to assemble again.
  EXPECT_EQ(static_cast<std::size_t>(std::count(after.begin(), after.end(), "assemble_avatar")), assembled);
  // By then the project had been protected, so the refusal goes through the same undo as any
  // failed step.
  EXPECT_EQ(stored().recovery, std::optional<std::string>("restored"));
}

TEST_F(RestoreApplyTest, AnEqualVersionRecordsOnlyProtectAndReinspectAndKeepsASettledPhase) {
  struct Case {
    std::string phase;
    std::string kept;
  };
  // A settled phase is kept as it is, while a failed line comes out as ready, since its state now
  // matches a recorded version.
  const std::vector<Case> cases = {{"succeeded", "succeeded"}, {"ready", "ready"}, {"failed", "ready"}};
  for (const Case& c : cases) {
    // Rewrites the version to equal the line's present state, so that no optional step is left to
    // plan. This has to happen on each pass, because the phase and steps were changed by the one
    // before.
    edit_line([&](ProductionRun& line) {
      line.phase = c.phase;
      // Cleared so that the keys compared below come from this pass alone.
      line.steps.clear();
      RevisionState& state = line.revisions.front().state;
      state.choices = line.choices;
      state.sources.clear();
      for (const PreparedSource& source : line.sources) state.sources.push_back(revision_source_from(source));
      state.selection = line.selection;
      state.fits = line.applied_fits;
      state.sdk_fixes = {"Fix B"};
      state.optimizer = false;
    });
    const ProductionRun before = stored();
    auto applied = apply(reviewed_digest());
    ASSERT_TRUE(applied) << c.phase << " " << applied.error().code << " " << detail_of(applied.error());
    const ProductionRun line = stored();
    EXPECT_EQ(step_keys(line), (std::vector<std::string>{"protect_current", "reinspect"})) << c.phase;
    EXPECT_EQ(line.phase, c.kept) << c.phase;
    // Nothing was produced anew, so the completion time stays what it was.
    EXPECT_EQ(line.completed_at, before.completed_at) << c.phase;
    EXPECT_EQ(line.sdk_fixes_applied, (std::vector<std::string>{"Fix B"})) << c.phase;
    // Removes the revision this restore put in front. Otherwise the next pass would edit that one
    // through front() and leave "rev-100" unequal to the line.
    edit_line([](ProductionRun& run) { run.revisions.erase(run.revisions.begin()); });
  }
  const auto calls = host->calls();
  // Counted over all three passes: none of them assembled or imported.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "assemble_avatar"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "import_material_changes"), 0);
}

TEST_F(RestoreApplyTest, SwitchesTheOptimizerOffWhenTheVersionHadItOff) {
  // Choices, sources and selection are made equal, which takes the materials and assembly steps
  // out of the plan. Fix A is still missing from the line, so sdk_fix stays in it beside the
  // optimizer step.
  edit_line([](ProductionRun& line) {
    line.optimizer = OptimizerState{true, "1.8.0", std::nullopt};
    RevisionState& state = line.revisions.front().state;
    state.choices = line.choices;
    state.sources.clear();
    for (const PreparedSource& source : line.sources) state.sources.push_back(revision_source_from(source));
    state.selection = line.selection;
    state.optimizer = false;
  });
  auto applied = apply(reviewed_digest());
  ASSERT_TRUE(applied) << applied.error().code << " " << detail_of(applied.error());
  const ProductionRun line = stored();
  EXPECT_EQ(step_keys(line), (std::vector<std::string>{"protect_current", "sdk_fix", "reinspect", "optimizer"}));
  EXPECT_EQ(line.steps.back().name, "Disable Avatar Optimizer from the recorded version");
  ASSERT_TRUE(line.optimizer);
  EXPECT_FALSE(line.optimizer->enabled);
  EXPECT_EQ(line.phase, "succeeded");
}

TEST_F(RestoreApplyTest, RefusesAStaleReviewAndAProjectEditedBeforeTheFirstStep) {
  const std::string digest = reviewed_digest();
  edit_line([](ProductionRun& line) { ++line.revision; });  // inspected since the review
  // The whole run file is kept as text, so that the later comparison shows that a stale review
  // writes nothing at all, not even a failed phase.
  const std::string text = kiv::test_support::read_text(f.run_file(kRun));
  library_unchanged(1);
  auto stale = apply_line_restore(service(), replay, kRun, "rev-100", digest, task());
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code, "kiv.yox_production.plan_drift");
  EXPECT_EQ(detail_of(stale.error()), "The project or version record changed. Review the restore again.");
  EXPECT_EQ(kiv::test_support::read_text(f.run_file(kRun)), text);

  // Texts compare byte for byte.
  const std::string current = reviewed_digest();
  std::string upper = current;
  // The cast to unsigned char is needed because toupper has undefined behaviour for negative
  // values, which a plain char may hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The same digest in capitals or with a prefix is refused too: the caller has to hand back
  // exactly the text the review gave.
  for (const std::string& other : {upper, "sha256:" + current}) {
    library_unchanged(1);
    auto refused = apply_line_restore(service(), replay, kRun, "rev-100", other, task());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "kiv.yox_production.plan_drift");
  }

  // Edited in Unity after the apply's own review: its two fingerprints
  // match, the protecting step's does not.
  host->fingerprints.push(std::string("kiv-project-tree-v2:fake"));
  host->fingerprints.push(std::string("kiv-project-tree-v2:fake"));
  host->fingerprints.push(std::string("kiv-project-tree-v2:edited"));
  const ProductionRun before = stored();
  // The digest from before the two refusals still fits, because neither of them changed the line.
  auto moved = apply(current);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().code, "kiv.yox_production.plan_drift");
  EXPECT_EQ(detail_of(moved.error()), "The project changed before restoration. Review it again.");
  const ProductionRun line = stored();
  // The drift is found before the snapshot, so no revision is added, the old snapshot id stays and
  // there is nothing to undo. Unlike the stale review, this refusal happens inside a started step
  // and leaves the phase as failed.
  EXPECT_EQ(line.revisions, before.revisions);
  EXPECT_FALSE(line.recovery);
  EXPECT_EQ(line.snapshot_id, before.snapshot_id);
  EXPECT_EQ(line.phase, "failed");
  const auto calls = host->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "snapshot_work_project"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "restore_work_project_snapshot"), 0);
}

// Whichever step fails, the outcome must be the same: project and record back as they were, the
// first failure's code kept, and the step named in front of its detail.
TEST_F(RestoreApplyTest, AFailureInAnyReplayStepRestoresTheProjectAndPutsTheLineBack) {
  struct Case {
    const char* name;
    // Run between the review and the apply, so that the queued answers are there for the replay to
    // meet.
    std::function<void()> script;
    bool with_lighting;
    std::string code;
    std::string detail_prefix;
  };
  WorkProjectInspection other_editor;
  // An inspection with this version reads as a change of Editor, which lets a case fail at
  // whichever inspection it is queued for.
  other_editor.editor_version = "2022.3.99f1";
  other_editor.result = Value::object();
  const WorkProjectInspection fine = inspection_with(Value::object());
  // The number of good inspections before the bad one picks the failing step. The import fails
  // with none, the assembly meets the second inspection, and lighting and Auto Fix meet the third.
  // Those last two queue the same answers; with_lighting alone decides which step comes first and
  // so which one is named.
  const std::vector<Case> cases = {
      {"import", [&] { host->imported.push_error(FakeWorkProjectHost::error("import_failed", "Coat 2 is damaged.")); },
       false, "kiv.yox_production.import_failed", "The restore's materials step failed: Coat 2 is damaged."},
      {"assembly editor drift", [&] { host->inspections.push(fine); host->inspections.push(other_editor); }, false,
       "kiv.yox_production.editor_drift", "The restore's assembly step failed: The actual Editor version changed."},
      {"recheck after the lighting write",
       [&] {
         host->inspections.push(fine);
         host->inspections.push(fine);
         host->inspections.push(other_editor);
       },
       true, "kiv.yox_production.editor_drift",
       "The restore's lighting step failed: Running Editor identity differs from the selected Editor."},
      {"after Auto Fix",
       [&] {
         host->inspections.push(fine);
         host->inspections.push(fine);
         host->inspections.push(other_editor);
       },
       false, "kiv.yox_production.editor_drift", "The restore's sdk_fix step failed: The actual Editor version changed."},
      {"optimizer after the fixes were recorded",
       [&] {
         host->inspections.push(fine);
         host->inspections.push(fine);
         host->inspections.push(inspection_with(Value::parse(R"({"sdkFixesApplied":["Fix A"]})")));
         replay.optimizer_failure = FakeWorkProjectHost::error("optimizer_failed", "Package missing.");
       },
       false,
       "kiv.yox_production.optimizer_failed", "The restore's optimizer step failed: Package missing."},
  };
  for (const Case& c : cases) {
    replay.optimizer_failure.reset();
    edit_line([&](ProductionRun& line) {
      line.phase = "succeeded";
      // Off here and on in the version, so the optimizer step is planned in each case and there is
      // a known state to return to.
      line.optimizer = OptimizerState{false, "1.8.0", std::nullopt};
      line.revisions.front().state.lighting.clear();
      if (c.with_lighting) line.revisions.front().state.lighting = {{"Assets/Coat/Coat.mat", "0.05", "1"}};
    });
    const fs::path material = fs::path(stored().project_root) / "Assets" / "Coat" / "Coat.mat";
    // The file starts with 0.1 and 0.9 where the version recorded 0.05 and 1, so a lighting write
    // that was not undone would show in the text compared at the end.
    FakeWorkProjectHost::write_file(material, kiv::test::liltoon_material_text("0.1", "0.9"));
    const ProductionRun before = stored();
    const std::string digest = reviewed_digest();
    c.script();
    auto applied = apply(digest);
    ASSERT_FALSE(applied) << c.name;
    EXPECT_EQ(applied.error().code, c.code) << c.name;
    // The prefix names the step that failed, while the code checked above is still that of the
    // original error.
    EXPECT_TRUE(detail_of(applied.error()).starts_with(c.detail_prefix)) << c.name << ": " << detail_of(applied.error());

    const ProductionRun line = stored();
    EXPECT_EQ(line.recovery, std::optional<std::string>("restored")) << c.name;
    // The import ran or failed in each case, and the fake had written this file by then, so its
    // absence proves that the files were put back and not the record alone.
    EXPECT_FALSE(fs::exists(imported_marker())) << c.name;
    EXPECT_EQ(line.choices, before.choices) << c.name;
    EXPECT_EQ(line.sources, before.sources) << c.name;
    EXPECT_EQ(line.selection, before.selection) << c.name;
    EXPECT_EQ(line.applied_fits, before.applied_fits) << c.name;
    EXPECT_EQ(line.optimizer, before.optimizer) << c.name;
    // The optimizer case is the telling one: Fix A had already been recorded on the line when the
    // next step failed, and it must be gone again.
    EXPECT_EQ(line.sdk_fixes_applied, before.sdk_fixes_applied) << c.name;
    EXPECT_TRUE(line.result.is_null()) << c.name;
    // After a good undo the revision taken before the restore is withdrawn, since the line is once
    // more in that very state.
    EXPECT_EQ(line.revisions, before.revisions) << c.name;
    EXPECT_EQ(line.phase, "failed") << c.name;
    // An empty queue shows that the replay got as far as the script meant it to. A leftover answer
    // would also spill into the next case.
    EXPECT_TRUE(host->inspections.empty()) << c.name;
    EXPECT_EQ(kiv::test_support::read_text(material), kiv::test::liltoon_material_text("0.1", "0.9")) << c.name;
  }
}

// Two failures in a row: the import breaks the replay, then putting the snapshot back fails as
// well.
TEST_F(RestoreApplyTest, AFailedSnapshotRestoreKeepsTheRevisionOfThePreRestoreState) {
  const ProductionRun before = stored();
  const std::string digest = reviewed_digest();
  host->imported.push_error(FakeWorkProjectHost::error("import_failed", "Coat 2 is damaged."));
  host->restores.push_error(FakeWorkProjectHost::error("restore_failed", "The snapshot is unreadable."));
  auto applied = apply(digest);
  ASSERT_FALSE(applied);
  const ProductionRun line = stored();
  // Carries the code of the failed undo, not that of the import that led to it.
  EXPECT_EQ(line.recovery, std::optional<std::string>("restore_failed: kiv.yox_production.restore_failed"));
  // Here the extra revision stays, in contrast to a good undo: the project no longer matches the
  // record, so the earlier state must remain reachable.
  ASSERT_EQ(line.revisions.size(), before.revisions.size() + 1);
  EXPECT_EQ(line.revisions.front().before, ProductionStepKind::Restore);
  // The record goes back to the old choices even though the files did not.
  EXPECT_EQ(line.choices, before.choices);
  EXPECT_TRUE(line.result.is_null());
  // The project still holds what the failed replay left; the restore point does not go away.
  EXPECT_TRUE(fs::exists(imported_marker()));
  ASSERT_TRUE(line.snapshot_id);
  // The snapshot folder must still be on disk under the id the line holds, or there would be
  // nothing left to restore from.
  EXPECT_TRUE(fs::is_directory(fs::path(line.project_root) / ".kiv" / "snapshots" / *line.snapshot_id));
}

}  // namespace restore_apply_test
