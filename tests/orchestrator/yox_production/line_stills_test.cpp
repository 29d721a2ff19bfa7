// A line's stills: the synchronisation after a successful task (kept,
// copied, deleted, the '/' and '_' collision, no previews) and the preview
// read that falls back to a still once the work project lost the preview.
#include "orchestrator/yox_production/lines/line_stills.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orchestrator/yox_production/lines/line_preview_read.hpp"
#include "orchestrator/yox_production/recipes/recipe_stills.hpp"
#include "orchestrator/yox_production/steps/step_recorder.hpp"
#include "production_service_fixture.hpp"
#include "step_frame_fixture.hpp"
#include "support/fake_work_project_host.hpp"
#include "support/file_system_traits.hpp"

namespace line_stills_test {

namespace fs = std::filesystem;
using namespace kiv::orchestrator;
using kiv::json::Value;
using kiv::test::FakeWorkProjectHost;
using production_service_fixture::detail_of;

// The eight byte PNG signature. Tests append plain text to it, which makes files that pass the
// signature check and can still be told apart by their bytes.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8);
const char* const kFront = ".kiv/previews/p/front.png";
const char* const kSide = ".kiv/previews/p/side.png";

// Holds one line in memory beside its stored record. The synchronisation is handed the line in
// memory, while the preview read finds the record by its id, so a change must be saved before
// read() can see it.
class LineStills : public ::testing::Test {
 protected:
  LineStills() : line(f.line("line-1")) {
    FakeWorkProjectHost::make_project(line.project_root);
    line.result = Value::object();
  }

  // Replaces the reported previews and saves the whole line, including other fields a test set
  // before the call. It does not create the preview files. A failed save aborts the program, so no
  // test goes on with an old record.
  void report(const std::vector<std::string>& paths) {
    Value previews = Value::array();
    for (const std::string& path : paths) previews.push_back(Value{{"view", "front"}, {"path", path}});
    line.result["facts"]["previews"] = std::move(previews);
    if (!save_production_run(*f.service, line)) std::abort();
  }
  // Writes the file into the work project without reporting it, so a test can have a file without
  // a report or a report without a file.
  void preview(const std::string& path, const std::string& bytes) const {
    FakeWorkProjectHost::write_file(fs::path(line.project_root) / path, bytes);
  }
  // A still has a flat file name made from the whole preview path: ".kiv/previews/p/front.png"
  // becomes ".kiv_previews_p_front.png".
  fs::path still(const std::string& path) const { return build_still_image_path(f.service->data_folder(), "line-1", path); }
  fs::path folder() const { return line_stills_folder(f.service->data_folder(), "line-1"); }
  // The directory iterator throws if the folder does not exist, so this needs a still or a
  // synchronisation to have created it first.
  std::set<std::string> stills() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) names.insert(entry.path().filename().string());
    return names;
  }
  std::string still_bytes(const std::string& path) const { return kiv::test_support::read_text(still(path)); }
  void sync() const { sync_line_stills(*f.service, line); }
  kiv::Result<std::string, AppErrorV1> read(const std::string& path) const {
    return read_line_preview_image(*f.service, "line-1", path);
  }

  // Must stay declared before the line: members are initialised in declaration order, and the line
  // is built from this fixture.
  production_service_fixture::ServiceFixture f;
  ProductionRun line;
};

TEST_F(LineStills, KeepsCopiesAndDeletes) {
  preview(kFront, kPng + "front-new");
  preview(kSide, kPng + "side");
  // The existing still differs from the current preview, which is what lets the test tell a kept
  // still from a copied one.
  FakeWorkProjectHost::write_file(still(kFront), kPng + "front-old");
  FakeWorkProjectHost::write_file(still(".kiv/previews/p/back.png"), kPng + "back");
  FakeWorkProjectHost::write_file(folder() / "stray.txt", "x");
  // The report names two usable previews, one without a file and one path that is not of the
  // preview form. The back still and the stray file are not covered by it.
  report({kFront, kSide, ".kiv/previews/p/missing.png", "not-a-preview.png"});

  sync();

  // The front still is never refreshed from a changed preview.
  EXPECT_EQ(still_bytes(kFront), kPng + "front-old");
  EXPECT_EQ(still_bytes(kSide), kPng + "side");
  // The unreported back still and the stray text file are deleted, and the two unusable reports
  // added nothing.
  EXPECT_EQ(stills(), (std::set<std::string>{".kiv_previews_p_front.png", ".kiv_previews_p_side.png"}));

  // A preview gone from the facts loses its still; one reported again
  // after that is copied afresh.
  report({kSide});
  sync();
  EXPECT_EQ(stills(), (std::set<std::string>{".kiv_previews_p_side.png"}));
  report({kSide, kFront});
  sync();
  // The still was deleted in between, so this is a new copy and has the newer bytes, unlike the
  // kept one above.
  EXPECT_EQ(still_bytes(kFront), kPng + "front-new");
}

// Both paths flatten to ".kiv_previews_a_b_front.png". The first reported one makes the file, and
// the second then finds a still under its name and leaves it alone.
TEST_F(LineStills, SlashAndUnderscoreShareOneStillMadeFromTheFirst) {
  preview(".kiv/previews/a_b/front.png", kPng + "first");
  preview(".kiv/previews/a/b_front.png", kPng + "second");
  report({".kiv/previews/a_b/front.png", ".kiv/previews/a/b_front.png"});
  sync();
  EXPECT_EQ(stills(), (std::set<std::string>{".kiv_previews_a_b_front.png"}));
  // Asked for through the second path, yet the bytes are those of the first preview.
  EXPECT_EQ(still_bytes(".kiv/previews/a/b_front.png"), kPng + "first");
}

TEST_F(LineStills, NoReportedPreviewsKeepsTheStills) {
  FakeWorkProjectHost::write_file(still(kFront), kPng + "front");
  // No previews key, an empty list, and entries without a text path all count as nothing reported.
  // Without this rule, such a result would delete the stills the line already has.
  for (const Value& facts : {Value::object(), Value::parse(R"({"previews":[]})"),
                             Value::parse(R"({"previews":[{"path":7},"x"]})")}) {
    // The facts are changed in memory and not saved, which is enough because the synchronisation
    // works on the line it is given.
    line.result["facts"] = facts;
    sync();
    EXPECT_EQ(stills(), (std::set<std::string>{".kiv_previews_p_front.png"})) << facts.dump();
  }
}

TEST_F(LineStills, UnusablePreviewsGetNoStill) {
  // One byte more than the 655360 allowed for a preview.
  preview(kFront, std::string(655361, 'x'));
  // A directory stands where the preview file should be.
  fs::create_directories(fs::path(line.project_root) / ".kiv/previews/p/side.png");
  FakeWorkProjectHost::write_file(f.dir.path() / "outside.png", kPng);
  // The link lies inside the project but leads to a file outside it, so its target must not be
  // copied. The test is skipped where symbolic links cannot be made.
  if (!kiv::test_support::make_symlink(f.dir.path() / "outside.png", fs::path(line.project_root) / ".kiv/previews/p/link.png")) GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  report({kFront, kSide, ".kiv/previews/p/link.png"});
  sync();
  EXPECT_TRUE(stills().empty());
}

TEST_F(LineStills, ReadFallsBackToTheStillOnceTheProjectIsGone) {
  preview(kFront, kPng + "front");
  report({kFront});
  // The still has to be made while the project exists, as there is nothing left to copy from after
  // the removal below.
  sync();
  ASSERT_EQ(*read(kFront), kPng + "front");
  fs::remove_all(line.project_root);
  auto read_after = read(kFront);
  ASSERT_TRUE(read_after);
  EXPECT_EQ(*read_after, kPng + "front");

  // Without a still either, the check's own error.
  fs::remove(still(kFront));
  auto gone = read(kFront);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "kiv.yox_production.project_missing");
}

TEST_F(LineStills, ReadChecksTheImageBounds) {
  // The signature counts towards the size, so the filler is 655360 minus 8 bytes and the file
  // lands exactly on the limit, which is still accepted.
  const std::string exact = kPng + std::string(655360 - kPng.size(), 'x');
  preview(".kiv/previews/p/exact.png", exact);
  preview(".kiv/previews/p/over.png", exact + "x");
  // Seven of the eight signature bytes, so the file is too short to be recognised.
  preview(".kiv/previews/p/short.png", kPng.substr(0, 7));
  preview(".kiv/previews/p/jpeg.png", "\xff\xd8\xff\xe0 jpeg");
  report({".kiv/previews/p/exact.png", ".kiv/previews/p/over.png", ".kiv/previews/p/short.png",
          ".kiv/previews/p/jpeg.png"});
  EXPECT_EQ(read(".kiv/previews/p/exact.png")->size(), 655360u);
  struct Case {
    const char* path;
    const char* code;
  };
  // Size and content are refused with different codes: the file that is too large is unusable,
  // while a short or wrong signature is invalid. The last path is not in the report and is refused
  // as unknown.
  const std::vector<Case> cases = {{".kiv/previews/p/over.png", "preview_unusable"},
                                   {".kiv/previews/p/short.png", "preview_invalid"},
                                   {".kiv/previews/p/jpeg.png", "preview_invalid"},
                                   {".kiv/previews/p/other.png", "preview_unknown"}};
  for (const Case& c : cases) {
    auto refused = read(c.path);
    ASSERT_FALSE(refused) << c.path;
    EXPECT_EQ(refused.error().code, std::string("kiv.yox_production.") + c.code) << c.path;
  }
  EXPECT_EQ(detail_of(read(".kiv/previews/p/short.png").error()), "The preview file is not a bounded PNG image.");
}

TEST_F(LineStills, OnlyPathsOfThePreviewFormFallBackToAStill) {
  // The line reports a path that is not of the preview form; a file with
  // the name such a still would have must not be handed out.
  FakeWorkProjectHost::write_file(folder() / "front.png", kPng + "planted");
  // The path is reported so that the refusal comes from its form; an unreported path would give
  // preview_unknown instead.
  report({"front.png"});
  auto refused = read("front.png");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "kiv.yox_production.preview_invalid");
}

TEST_F(LineStills, PrefabPreviewsAreReadableOnlyFromTheProject) {
  PrefabCandidate hat;
  hat.source_id = "s4";
  hat.path = "Assets/Hat/Hat.prefab";
  hat.name = "Hat";
  hat.preview = ".kiv/previews/prefabs/hat.png";
  // Set before report(), which saves the line; the read below finds the prefab preview in that
  // stored record.
  line.prefabs = {hat};
  preview(*hat.preview, kPng + "hat");
  report({kFront});
  sync();
  // Stills are made from the previews in the facts, so the prefab preview gets none even though
  // its file exists.
  EXPECT_FALSE(fs::exists(still(*hat.preview)));
  EXPECT_EQ(*read(*hat.preview), kPng + "hat");
  fs::remove_all(line.project_root);
  // With neither a project nor a still there is nothing to read from, whereas a preview from the
  // facts would fall back to its still.
  EXPECT_FALSE(read(*hat.preview));
}

// The step frame brings the stills in step when a task succeeds, and only
// then.
class LineStillsAfterATask : public step_frame_fixture::StepFrameTest {};

TEST_F(LineStillsAfterATask, ASucceededTaskCopiesTheStillsAFailedOneDoesNot) {
  ProductionRun line = stored();
  line.result["facts"]["previews"] = Value::parse(R"([{"view":"front","path":".kiv/previews/p/front.png"}])");
  FakeWorkProjectHost::write_file(fs::path(line.project_root) / kFront, kPng + "front");
  const fs::path still = build_still_image_path(service().data_folder(), kRun, kFront);

  // The failed finish works on a copy, so the line is unchanged for the successful finish below.
  ProductionRun failing = line;
  (void)finish_production_task_on_run(service(), failing, kiv::Err(FakeWorkProjectHost::error("x", "y")));
  EXPECT_FALSE(fs::exists(still));
  ASSERT_TRUE(finish_production_task_on_run(service(), line, kiv::ok));
  EXPECT_EQ(kiv::test_support::read_text(still), kPng + "front");
}

}  // namespace line_stills_test
