// The turntable: the bake job against the scripted adapter (what a good
// bake records and leaves on disk, the refusals of the bridge's answer, a
// cancellation, an unreadable release record), the checks of the bridge's
// turntable facts, the frame reads for the front end, and the pruning of
// stale turntable folders, also past planted links.
#include "orchestrator/yox_production/release/turntable_bake.hpp"
#include "orchestrator/yox_production/release/turntable_frames.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "release_fixture.hpp"
#include "support/file_system_traits.hpp"
#include "support/missing_file_text.hpp"

namespace turntable_test {

namespace fs = std::filesystem;
using namespace release_fixture;
using kiv::json::Value;
using kiv::test::FakeWorkProjectHost;
using production_service_fixture::detail_of;

// The eight bytes are the PNG signature and the rest is plain text, 13 bytes in all. No image
// chunk follows, yet FrameReads gets these bytes back as a good frame, so the reads must not be
// made to depend on a decodable picture without changing this constant.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "frame";

// Writes `count` frames of the turntable `id` into the project.
void write_frames(const fs::path& root, const std::string& id, std::uint32_t count = 60,
                  const std::string& bytes = kPng) {
  // The index is padded to two digits, so the default count gives frame-00.png to frame-59.png. A
  // smaller count stands for a bake that stopped halfway.
  for (std::uint32_t i = 0; i < count; ++i) {
    FakeWorkProjectHost::write_file(root / ".kiv" / "turntables" / id / fmt::format("frame-{:02}.png", i), bytes);
  }
}

// Frames and size are JSON values rather than integers so that a case can hand in 60.0 or "60" and
// exercise the type check as well as the number.
Value turntable_facts(const std::string& folder, Value frames = 60, Value size = 512) {
  Value facts = Value::object();
  facts["folder"] = folder;
  facts["frames"] = std::move(frames);
  facts["size"] = std::move(size);
  return facts;
}

// The entries of a folder by name.
std::set<std::string> names_in(const fs::path& folder) {
  // A set makes the comparison independent of the order in which the file system lists entries.
  // Only the top level is read, and a missing folder throws, so an empty result proves that the
  // folder itself still exists.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Fixture with a ready production line whose work project exists on disk. It shares its name with
// the data type kiv::orchestrator::Turntable, which is why the tests spell that type out in full:
// inside the fixture the short name means the fixture class.
class Turntable : public ReleaseTest {
 protected:
  Turntable() {
    // The line must be stored first, since the project root is taken from it and the project is
    // then created at that place.
    line = store_ready_line();
    root = line.project_root;
    FakeWorkProjectHost::make_project(root);
  }

  // The bridge's answer to a bake of the folder `id`.
  WorkProjectInspection answer_for(const std::string& id) const {
    // Every field agrees with the stored line, so this answer is accepted as it stands, provided
    // the frames of `id` are on disk. A refusal test changes one thing in it and knows what caused
    // the refusal.
    WorkProjectInspection answer;
    answer.editor_version = line.editor.version;
    answer.project_fingerprint = line.unity_fingerprint;
    answer.result = Value::object();
    answer.result["facts"]["turntable"] = turntable_facts(".kiv/turntables/" + id);
    return answer;
  }
  // A release record whose current turntable is `id`, with its frames.
  kiv::orchestrator::Turntable keep_previous(const std::string& id) {
    // Frames and record are written together, because the pruning spares the folder that the
    // release record names. Frames without a record would count as stale.
    write_frames(root, id);
    ReleaseRecord record = stored_release();
    // The time differs from the one the fixture clock gives a new bake (2023-11-14T22:13:20.123Z),
    // so a record that was overwritten by mistake cannot compare equal to this one.
    record.turntable = kiv::orchestrator::Turntable{id, 60, 512, "2026-03-01T12:00:00.000Z", line.unity_fingerprint};
    store_release(record);
    return *record.turntable;
  }
  // Runs the job directly on the test's own task and returns its result. The task is not finished
  // by this, so tests that care about its final state call finish_task() afterwards.
  kiv::Result<void, AppErrorV1> bake() { return bake_turntable(service(), kRunId, task()); }
  fs::path turntables() const { return root / ".kiv" / "turntables"; }

  // The line as it was set up. A bake does not update this copy, so comparing it with
  // stored_line() shows what the job changed in the store.
  ProductionRun line;
  fs::path root;
};

TEST_F(Turntable, GoodBakeRecordsTheTurntableAndLeavesOnlyItsFolder) {
  // Three folders and a loose file are in place before the bake: the recorded old-1, an unfinished
  // half-done, the new cmd-2 and notes.txt. Afterwards only cmd-2 and notes.txt remain, because
  // pruning removes stale folders and leaves plain files alone.
  keep_previous("old-1");
  write_frames(root, "half-done", 3);
  FakeWorkProjectHost::write_file(turntables() / "notes.txt", "loose");
  // The scripted adapter renders nothing, so the frames that the answer speaks of have to be on
  // disk before the bake starts. Without them the check of the facts would refuse the answer at
  // frame 0.
  write_frames(root, "cmd-2");
  host->inspections.push(answer_for("cmd-2"));
  // This is the project fingerprint taken after the bake. It replaces the one in the stored line,
  // while the turntable record keeps the Unity fingerprint of the Avatar it shows.
  host->fingerprints.push(std::string("kiv-project-tree-v2:after-bake"));

  ASSERT_TRUE(bake());

  const kiv::orchestrator::Turntable expected{"cmd-2", 60, 512, "2023-11-14T22:13:20.123Z", line.unity_fingerprint};
  EXPECT_EQ(stored_release().turntable, expected);
  EXPECT_EQ(names_in(turntables()), (std::set<std::string>{"cmd-2", "notes.txt"}));
  EXPECT_EQ(names_in(turntables() / "cmd-2").size(), 60u);
  const ProductionRun after = stored_line();
  EXPECT_EQ(after.project_fingerprint, "kiv-project-tree-v2:after-bake");
  EXPECT_EQ(after.task_id, task().task_id);
  ASSERT_FALSE(after.steps.empty());
  EXPECT_EQ(after.steps.back().key, "turntable");
  EXPECT_EQ(after.steps.back().name, "Bake the 60-frame turntable");
  EXPECT_EQ(after.steps.back().state, "succeeded");
  EXPECT_EQ(after.steps.back().detail, "");
  // The list is compared whole and in order: the project is compared once before the work,
  // progress is published after that, and no other step function runs.
  EXPECT_EQ(steps->calls(), (std::vector<std::string>{"compare_work_project_fingerprint", "publish_unity_progress"}));
  EXPECT_EQ(finish_task(), TaskState::Succeeded);
}

// Each case is tried twice, through the check alone and through the full bake, and both must give
// the same code. A caller can therefore ask in advance and get the answer the job would give.
TEST_F(Turntable, PreconditionsRefuseBeforeAnythingIsRecorded) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string code;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"not assembled", [this] { line.phase = "failed"; store(line); },
       "kiv.yox_production.result_not_ready", "Assemble the Avatar before releasing it."},
      {"Unity holds the project", [this] { host->held_projects.insert(line.project_root); },
       "kiv.yox_production.project_open",
       "Close Unity for this work project, then bake the turntable. You can save and close Unity first."},
      {"project changed",
       [this] {
         // A comparison that works but finds a difference is a successful result holding false,
         // and the job turns it into project_drift. The next case returns an error instead, which
         // passes through with its own code and text.
         steps->fingerprint_check = [](const ProductionRun&) { return FingerprintComparison{false, "x"}; };
       },
       "kiv.yox_production.project_drift",
       "The work project changed since its last check. Check it again, then bake the turntable."},
      {"comparison fails",
       [this] {
         steps->fingerprint_check = [](const ProductionRun&) -> kiv::Result<FingerprintComparison, AppErrorV1> {
           return kiv::Err(FakeWorkProjectHost::error("project_missing", "Work project is missing."));
         };
       },
       "kiv.yox_production.project_missing", "Work project is missing."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the line, the held projects and the scripted comparison are
    // reset each round. Otherwise the failed phase from the first case would hide the refusals
    // that follow.
    store(ready_line(f.line(kRunId)));
    // The arrange functions read the `line` member when they run, so it has to be the freshly
    // stored one. The first of them also alters it.
    line = stored_line();
    host->held_projects.clear();
    steps->fingerprint_check = nullptr;
    c.arrange();
    // Counted after the arrangement, which may itself store the line, so that only a step added by
    // the bake would make a difference.
    const std::size_t steps_before = stored_line().steps.size();
    auto checked = check_turntable_preconditions(service(), kRunId);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code, c.code);
    EXPECT_EQ(detail_of(checked.error()), c.detail);
    auto baked = bake();
    ASSERT_FALSE(baked);
    EXPECT_EQ(baked.error().code, c.code);
    EXPECT_EQ(stored_line().steps.size(), steps_before);
  }
  const std::vector<std::string> calls = host->calls();
  // The host's call list runs over all the cases, so one count of zero at the end shows that no
  // refused bake reached the bridge.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "bake_turntable"), 0);
}

TEST_F(Turntable, RefusedAnswerKeepsThePreviousTurntableAndRemovesWhatTheBakeRendered) {
  struct Case {
    const char* name;
    std::function<void(WorkProjectInspection&)> change;
    std::string code;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"editor changed", [](WorkProjectInspection& a) { a.editor_version = "2022.3.22f1c1"; },
       "kiv.yox_production.editor_drift", "The actual Editor version changed."},
      {"avatar changed", [](WorkProjectInspection& a) { a.project_fingerprint = "kiv-project-tree-v2:other"; },
       "kiv.yox_production.project_drift",
       "The Avatar changed in Unity since its last check. Check it again, then bake the turntable."},
      {"facts without turntable", [](WorkProjectInspection& a) { a.result["facts"].erase("turntable"); },
       "kiv.yox_production.receipt_invalid", "The Bridge reported no turntable."},
      {"result without facts", [](WorkProjectInspection& a) { a.result = nullptr; },
       "kiv.yox_production.receipt_invalid", "The Bridge reported no turntable."},
      {"59 frames", [](WorkProjectInspection& a) { a.result["facts"]["turntable"]["frames"] = 59; },
       "kiv.yox_production.receipt_invalid", "The turntable has another frame count or size."},
  };
  // Recorded once, before the loop. Every refusal must leave this turntable standing, so the later
  // cases also show that the earlier ones did not damage it.
  const kiv::orchestrator::Turntable previous = keep_previous("old-1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rendered anew in each round, because the refusal in the round before removed the folder.
    write_frames(root, "cmd-2");
    WorkProjectInspection answer = answer_for("cmd-2");
    c.change(answer);
    host->inspections.push(answer);
    auto baked = bake();
    ASSERT_FALSE(baked);
    EXPECT_EQ(baked.error().code, c.code);
    // The code alone does not tell the cases apart: receipt_invalid stands for three of the five.
    // The text shows which check refused the answer.
    EXPECT_EQ(detail_of(baked.error()), c.detail);
    EXPECT_EQ(stored_release().turntable, previous);
    EXPECT_EQ(names_in(turntables()), (std::set<std::string>{"old-1"}));
    const ProductionStep step = stored_line().steps.back();
    EXPECT_EQ(step.key, "turntable");
    EXPECT_EQ(step.state, "failed");
    EXPECT_EQ(step.detail, c.code + " \u2014 " + c.detail);
    // The fingerprint in the line moves on only with a good bake. After a refusal it must still be
    // the one from before, so that later comparisons are made against the last accepted state.
    EXPECT_EQ(stored_line().project_fingerprint, line.project_fingerprint);
  }
}

TEST_F(Turntable, BridgeErrorIsTheOutcomeAndTheFoldersArePruned) {
  keep_previous("old-1");
  // Twelve of 60 frames stand for a render that broke off. The bridge's error must reach the
  // caller unchanged, and the partial folder must go although no answer ever named it.
  write_frames(root, "cmd-2", 12);
  host->inspections.push_error(FakeWorkProjectHost::error("bridge_failed", "Unity stopped."));
  auto baked = bake();
  ASSERT_FALSE(baked);
  EXPECT_EQ(baked.error().code, "kiv.yox_production.bridge_failed");
  EXPECT_EQ(names_in(turntables()), (std::set<std::string>{"old-1"}));
  EXPECT_EQ(stored_line().steps.back().detail, "kiv.yox_production.bridge_failed \u2014 Unity stopped.");
}

TEST_F(Turntable, CancelWhileTheBridgeFinishesKeepsTheRecord) {
  const kiv::orchestrator::Turntable previous = keep_previous("old-1");
  write_frames(root, "cmd-2");
  host->inspections.push(answer_for("cmd-2"));
  // The hook cancels the task during the bridge call, and a perfectly good answer still comes
  // back. The job has to look at the task again before it records anything, or the cancelled bake
  // would replace the previous turntable.
  host->during_unity = [&](const std::string&) { cancel_task(); };
  auto baked = bake();
  ASSERT_FALSE(baked);
  EXPECT_EQ(baked.error().code, "kiv.task.cancelled");
  EXPECT_EQ(baked.error().category, ErrorCategory::Cancelled);
  EXPECT_EQ(baked.error().correlation_id, "yox-production");
  EXPECT_TRUE(baked.error().recoverable);
  EXPECT_EQ(stored_release().turntable, previous);
  EXPECT_EQ(names_in(turntables()), (std::set<std::string>{"old-1"}));
  // The step has no cancelled state of its own here: it ends as failed, while the returned error
  // carries the Cancelled category.
  EXPECT_EQ(stored_line().steps.back().state, "failed");
}

TEST_F(Turntable, UnreadableReleaseRecordEndsTheBakeWithoutAnyTurntableFolder) {
  keep_previous("old-1");
  write_frames(root, "cmd-2");
  // Spoiled only after keep_previous(), which itself reads and stores the record. With the record
  // unreadable no folder can be recognised as the current one, so old-1 and cmd-2 are both removed
  // and just the empty parent folder stays.
  FakeWorkProjectHost::write_file(releases_folder() / "line-1.json", "{not json");
  host->inspections.push(answer_for("cmd-2"));
  auto baked = bake();
  ASSERT_FALSE(baked);
  EXPECT_EQ(baked.error().code, "kiv.yox_production.store_failed");
  EXPECT_TRUE(names_in(turntables()).empty());
}

TEST_F(Turntable, FingerprintFailureAfterTheRecordKeepsTheNewTurntable) {
  keep_previous("old-1");
  write_frames(root, "cmd-2");
  host->inspections.push(answer_for("cmd-2"));
  // The release record is written before the project fingerprint is taken again. A failure at this
  // late point is reported and marks the step failed, but the new turntable is already the current
  // one and its frames must stay.
  host->fingerprints.push_error(FakeWorkProjectHost::error("project_unreadable", "Permission denied"));
  auto baked = bake();
  ASSERT_FALSE(baked);
  EXPECT_EQ(baked.error().code, "kiv.yox_production.project_unreadable");
  EXPECT_EQ(stored_release().turntable->command_id, "cmd-2");
  EXPECT_EQ(names_in(turntables()), (std::set<std::string>{"cmd-2"}));
  EXPECT_EQ(stored_line().steps.back().state, "failed");
}

// Calls the check of the facts directly, without a bake. Its refusals share the code
// receipt_invalid, so the cases are told apart by their detail text.
TEST_F(Turntable, FactsChecks) {
  write_frames(root, "good");
  write_frames(root, "gap");
  fs::remove(turntables() / "gap" / "frame-17.png");
  write_frames(root, "big");
  // 700000 bytes is above the limit of 655360 that FrameReads pins down. Frames 0 to 2 are fine,
  // so the message must name frame 3, the first one that fails.
  FakeWorkProjectHost::write_file(turntables() / "big" / "frame-03.png", std::string(700000, 'x'));
  const std::string outside = "The turntable folder is outside the work project's turntable folder.";
  const std::string count = "The turntable has another frame count or size.";
  struct Case {
    const char* name;
    Value facts;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"blank in the id", turntable_facts(".kiv/turntables/cmd 2"), outside},
      {"parent step", turntable_facts("../.kiv/turntables/good"), outside},
      {"parent step after the prefix", turntable_facts(".kiv/turntables/../good"), outside},
      {"prefix only", turntable_facts(".kiv/turntables/"), outside},
      {"161 characters", turntable_facts(".kiv/turntables/" + std::string(161, 'a')), outside},
      {"id starts with '-'", turntable_facts(".kiv/turntables/-good"), outside},
      {"other folder", turntable_facts(".kiv/previews/good"), outside},
      {"59 frames", turntable_facts(".kiv/turntables/good", 59), count},
      {"size 1024", turntable_facts(".kiv/turntables/good", 60, 1024), count},
      {"frames as a float", turntable_facts(".kiv/turntables/good", 60.0), count},
      {"frames as text", turntable_facts(".kiv/turntables/good", "60"), count},
      {"frames missing", [] { Value v = turntable_facts(".kiv/turntables/good"); v.erase("frames"); return v; }(),
       count},
      {"frame 17 missing", turntable_facts(".kiv/turntables/gap"),
       "Frame 17: kiv.yox_production.turntable_missing"},
      {"frame 3 of 700000 bytes", turntable_facts(".kiv/turntables/big"),
       "Frame 3: kiv.yox_production.turntable_unusable"},
      {"not an object", Value("good"), "The Bridge reported no turntable."},
      {"folder not a text", Value::parse(R"({"folder":7,"frames":60,"size":512})"),
       "The Bridge reported no turntable."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_turntable_facts(c.facts, root, "fp", "t");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, "kiv.yox_production.receipt_invalid");
    EXPECT_EQ(detail_of(read.error()), c.detail);
  }
  // Parsed from JSON text, so the two numbers have the integer type that the parser gives them and
  // not that of a C++ int. Both must be accepted, while 60.0 in the cases above is refused
  // although its value is equal.
  auto good = read_turntable_facts(Value::parse(R"({"folder":".kiv/turntables/good","frames":60,"size":512})"), root,
                                   "fp", "t");
  ASSERT_TRUE(good);
  // The call takes the fingerprint before the time and the record holds them the other way round.
  // The distinct texts "fp" and "t" would reveal a swap.
  EXPECT_EQ(*good, (kiv::orchestrator::Turntable{"good", 60, 512, "t", "fp"}));
  // The longest id that is allowed. Together with the refused 161 characters above, it fixes the
  // limit from both sides.
  EXPECT_TRUE(is_valid_turntable_command_id(std::string(160, 'a')));
}

TEST_F(Turntable, FrameReads) {
  auto read = [&](std::uint32_t index) { return read_turntable_frame_png(service(), kRunId, index); };
  // An ASSERT inside a lambda leaves only the lambda, so after a failed one the test goes on with
  // the next read. The index is printed to show which read it was.
  auto refused = [&](std::uint32_t index, const std::string& code, const std::string& detail) {
    auto got = read(index);
    ASSERT_FALSE(got) << index;
    EXPECT_EQ(got.error().code, "kiv.yox_production." + code);
    EXPECT_EQ(detail_of(got.error()), detail);
  };
  refused(0, "turntable_missing", "This Avatar has no turntable yet.");

  keep_previous("cmd-1");
  const fs::path frames = turntables() / "cmd-1";
  // Index 59 is the last frame of 60 and 60 is the first one past the end.
  ASSERT_TRUE(read(59));
  EXPECT_EQ(*read(59), kPng);
  refused(60, "turntable_invalid", "The turntable has fewer frames.");

  // Seven bytes, one short of the PNG signature. The next file is long enough but begins with the
  // bytes of a JPEG, so the .png name alone is not enough.
  FakeWorkProjectHost::write_file(frames / "frame-01.png", std::string(kPng, 0, 7));
  FakeWorkProjectHost::write_file(frames / "frame-02.png", "\xff\xd8\xff\xe0jpeg");
  // 13 bytes of the small frame and 655347 of filler make exactly 655360, the largest size still
  // served. One byte more, in frame 4, is refused as turntable_unusable, whereas wrong content is
  // turntable_invalid.
  const std::string full = kPng + std::string(655360 - kPng.size(), 'x');
  FakeWorkProjectHost::write_file(frames / "frame-03.png", full);
  FakeWorkProjectHost::write_file(frames / "frame-04.png", full + "x");
  fs::remove(frames / "frame-05.png");
  const std::string not_png = "The turntable frame is not a bounded PNG image.";
  refused(1, "turntable_invalid", not_png);
  refused(2, "turntable_invalid", not_png);
  EXPECT_EQ(read(3)->size(), 655360u);
  refused(4, "turntable_unusable", "A turntable frame is not a bounded image file: .kiv/turntables/cmd-1/frame-04.png");
  refused(5, "turntable_missing", ".kiv/turntables/cmd-1/frame-05.png: " + kiv::test_support::missing_file_text());

  // A frame that is a link, even to a PNG, is not a frame.
  FakeWorkProjectHost::write_file(f.dir.path() / "outside" / "frame.png", kPng);
  fs::remove(frames / "frame-06.png");
  // Where the platform refuses to make links, the test stops here as skipped. The checks above
  // have run by then, those below have not.
  if (!kiv::test_support::make_symlink(f.dir.path() / "outside" / "frame.png", frames / "frame-06.png")) GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  refused(6, "turntable_unusable", "A turntable frame is not a bounded image file: .kiv/turntables/cmd-1/frame-06.png");

  // A turntable folder that is a link leading out of the project.
  write_frames(f.dir.path() / "elsewhere", "cmd-1");
  fs::remove_all(frames);
  // The linked folder holds a full set of valid frames, so only its place outside the project can
  // be the reason for the refusal.
  if (!kiv::test_support::make_symlink(f.dir.path() / "elsewhere" / ".kiv" / "turntables" / "cmd-1", frames)) GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  refused(7, "turntable_invalid",
          "A turntable frame is outside the work project's turntable folder: .kiv/turntables/cmd-1/frame-07.png");

  fs::remove_all(root);
  auto gone = read(0);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "kiv.yox_production.project_missing");
}

TEST_F(Turntable, ResolveRefusesIdsAndIndexesOutsideTheTurntableFolder) {
  write_frames(root, "cmd-1");
  // The highest index that resolves. Bad ids and indexes from 60 on are all refused with the same
  // code and the same sentence.
  EXPECT_TRUE(resolve_turntable_frame_path(root, "cmd-1", 59));
  struct Case {
    std::string id;
    std::uint32_t index;
    std::string relative;
  };
  // The message repeats the path as it was put together and does not tidy it: the parent step
  // stays in, an empty id leaves a double slash, and index 100 takes three digits.
  const std::vector<Case> cases = {
      {"cmd-1", 60, ".kiv/turntables/cmd-1/frame-60.png"},
      {"cmd-1", 100, ".kiv/turntables/cmd-1/frame-100.png"},
      {"../cmd-1", 0, ".kiv/turntables/../cmd-1/frame-00.png"},
      {"", 0, ".kiv/turntables//frame-00.png"},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_turntable_frame_path(root, c.id, c.index);
    ASSERT_FALSE(resolved) << c.relative;
    EXPECT_EQ(resolved.error().code, "kiv.yox_production.turntable_invalid");
    EXPECT_EQ(detail_of(resolved.error()),
              "A turntable frame is outside the work project's turntable folder: " + c.relative);
  }
}

TEST_F(Turntable, PruningNeverWorksThroughALink) {
  const fs::path outside = f.dir.path() / "outside";
  write_frames(outside / "project", "victim", 2);
  const fs::path victim_turntables = outside / "project" / ".kiv" / "turntables";

  // ".kiv/turntables" is a link out of the project.
  fs::create_directories(root / ".kiv");
  if (!kiv::test_support::make_symlink(victim_turntables, turntables())) GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  // Without an id to keep, every turntable folder is stale, so the victim would be deleted if
  // pruning followed the link.
  prune_turntable_folders(root, std::nullopt);
  EXPECT_TRUE(fs::exists(victim_turntables / "victim" / "frame-01.png"));

  // ".kiv" itself is a link out of the project.
  fs::remove_all(root / ".kiv");
  if (!kiv::test_support::make_symlink(outside / "project" / ".kiv", root / ".kiv")) GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  prune_turntable_folders(root, std::nullopt);
  EXPECT_TRUE(fs::exists(victim_turntables / "victim" / "frame-01.png"));

  // A linked folder inside a real turntables folder is left alone; a real
  // folder holding a link loses the link, not its target, and a read-only
  // folder still goes.
  fs::remove(root / ".kiv");
  write_frames(root, "keep-me", 1);
  write_frames(root, "stale", 1);
  // The link is not the id to keep, yet it must survive: pruning takes real folders only.
  if (!kiv::test_support::make_symlink(victim_turntables / "victim", turntables() / "linked")) GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  if (!kiv::test_support::make_symlink(victim_turntables, turntables() / "stale" / "escape")) GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  // Permissions are withdrawn last, since nothing could be added to the folder afterwards. A
  // read-only file resists deletion on Windows, and on POSIX systems it is the missing write
  // permission of the folder, so both are set and pruning has to overcome them.
  fs::permissions(turntables() / "stale" / "frame-00.png", fs::perms::owner_read);
  fs::permissions(turntables() / "stale", fs::perms::owner_read | fs::perms::owner_exec);
  prune_turntable_folders(root, std::string("keep-me"));
  EXPECT_EQ(names_in(turntables()), (std::set<std::string>{"keep-me", "linked"}));
  EXPECT_TRUE(fs::exists(victim_turntables / "victim" / "frame-01.png"));

  // No turntables folder at all: nothing to do, nothing fails.
  prune_turntable_folders(f.dir.path() / "missing", std::nullopt);
}

}  // namespace turntable_test
