// Deleting a production line: what goes (the work project with read-only
// entries, the release record, the line's own record files, the stills, the
// line file), what stays (other lines' records, links' targets), the refusal
// while Unity holds the project, and a rerun after a half deletion.
#include "orchestrator/yox_production/lines/line_deletion.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "orchestrator/yox_production/lines/run_store.hpp"
#include "production_service_fixture.hpp"
#include "support/fake_work_project_host.hpp"
#include "support/file_system_traits.hpp"
#include "support/temp_dir.hpp"

namespace line_deletion_test {

using namespace kiv::orchestrator;
using production_service_fixture::detail_of;
using production_service_fixture::ServiceFixture;
using kiv::test_support::write_text;
namespace fs = std::filesystem;

// Seeds a temporary data folder with stored lines, then runs delete_production_line on it and
// looks at the disk to see what went and what stayed. The fixture builds the service around a fake
// work project host that it also keeps, so a test can mark a project as held before it asks for
// the deletion. add_line puts down a matching set of files for one id, and a test adds records,
// links or obstacles on top. The step durations cache is filled by hand, because its being emptied
// or kept is part of the outcome. The name table needs no fixture: it checks how a record's file
// name alone points to the lines that may own it.
class LineDeletionTest : public ::testing::Test {
 protected:
  LineDeletionTest() : host(std::make_shared<kiv::test::FakeWorkProjectHost>()), f(ProductionServiceParts{{}, host}) {}

  fs::path data() const { return f.service->data_folder(); }
  fs::path records() const { return data() / "records"; }
  fs::path project(const std::string& run_id) const { return f.service->projects_folder() / run_id; }

  // A stored line with a work project, a release record and a still.
  void add_line(const std::string& run_id) {
    // A failed ASSERT returns from this helper only, so the calling test would carry on with a
    // half-made line.
    ASSERT_TRUE(save_production_run(*f.service, f.line(run_id)));
    kiv::test::FakeWorkProjectHost::make_project(project(run_id));
    write_text(project(run_id) / "Assets" / "Mika" / "Body.mat", "material");
    write_text(data() / "releases" / (run_id + ".json"), "{}");
    write_text(data() / "stills" / run_id / "_.kiv_previews_a_front.png", "png");
  }

  // Puts an entry into the cache so that a test can tell a cleared cache from one that was never
  // filled. The values do not matter, since durations_cached only asks whether an entry is there.
  void fill_durations() {
    f.service->durations().with_lock([](std::optional<StepDurationsCache::Entry>& cache) {
      cache = StepDurationsCache::Entry{{}, {{"materials", 3}}};
    });
  }
  bool durations_cached() {
    return f.service->durations().with_lock(
        [](std::optional<StepDurationsCache::Entry>& cache) { return cache.has_value(); });
  }

  // Declared before f because members are built in this order and f's constructor takes the host.
  // Swapped, f would be given a pointer that is not yet built.
  std::shared_ptr<kiv::test::FakeWorkProjectHost> host;
  ServiceFixture f;
};

TEST(LineDeletionNames, RecordNameOwners) {
  struct Case {
    std::string name;
    std::vector<std::string_view> owners;
  };
  // Two forms name an owner: the id, a dash and 16 lower-case hex digits, or the id, "-optimizer-"
  // and a number without leading zeros. 1234567890123456 fits both: cutting "-1234567890123456"
  // leaves "run-1-optimizer", and cutting "-optimizer-1234567890123456" leaves "run-1". The
  // comparison includes the order, so the owner by the hex form comes first. An empty id owns
  // nothing.
  const std::vector<Case> cases = {
      {"run-1-0123456789abcdef.json", {"run-1"}},
      {"run-1-optimizer-12.json", {"run-1"}},
      {"run-1-optimizer-0.json", {"run-1"}},
      {"run-1-optimizer-1234567890123456.json", {"run-1-optimizer", "run-1"}},
      {"run-1-x-0123456789abcdef.json", {"run-1-x"}},
      {"run-1-0123456789ABCDEF.json", {}},  // upper-case digits
      {"run-1-0123456789abcde.json", {}},   // 15 digits
      {"run-1-optimizer-012.json", {}},     // leading zero
      {"run-1-optimizer-.json", {}},
      {"run-1-optimizer-12.json.bak", {}},
      {"-0123456789abcdef.json", {}},
      {"-optimizer-3.json", {}},
      {"run-1.json", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(record_file_name_owners(c.name), c.owners);
  }
}

TEST_F(LineDeletionTest, RemovesEverythingOfTheLineAndNothingElse) {
  // The other two ids both begin with "run-1-", so a deletion that matched files by that prefix
  // would take their files as well.
  add_line("run-1");
  add_line("run-1-x");
  add_line("run-1-optimizer");
  // A read-only file in a folder without write permission, and a link that
  // leads out of the project.
  write_text(project("run-1") / "Assets" / "Locked" / "ro.asset", "ro");
  fs::permissions(project("run-1") / "Assets" / "Locked" / "ro.asset", fs::perms::owner_read);
  // On POSIX, removing an entry needs write permission on its folder, so ro.asset can't go until
  // the deletion gives that permission back. The file has to be written before this line for the
  // same reason.
  fs::permissions(project("run-1") / "Assets" / "Locked", fs::perms::owner_read | fs::perms::owner_exec);
  write_text(f.dir.path() / "outside" / "keep.txt", "keep");
  // Removal must unlink this entry and not walk through it; keep.txt is read again below to prove
  // that.
  if (!kiv::test_support::make_symlink(f.dir.path() / "outside", project("run-1") / "Assets" / "Linked")) GTEST_SKIP() << kiv::test_support::kNoSymlinks;

  // The 3 is a single digit, so the second name fits the optimizer form alone and has "run-1" as
  // its one owner.
  const std::vector<std::string> removed = {"run-1-0123456789abcdef.json", "run-1-optimizer-3.json"};
  const std::vector<std::string> kept = {
      "run-1-x-0123456789abcdef.json",          // line "run-1-x"
      "run-1-x-optimizer-3.json",               // line "run-1-x"
      "run-1-optimizer-1234567890123456.json",  // also line "run-1-optimizer"'s form
      "run-1-notes.json",                       // no record form
      "run-2-0123456789abcdef.json",
  };
  for (const auto& name : removed) write_text(records() / name, "{}");
  for (const auto& name : kept) write_text(records() / name, "{}");
  // Sixteen times "a" is a valid hex part, so the name does belong to "run-1". The entry stays
  // because it is a folder, and the link below stays because it is not a regular file itself.
  fs::create_directories(records() / "run-1-aaaaaaaaaaaaaaaa.json");  // a folder
  if (!kiv::test_support::make_symlink(f.dir.path() / "outside" / "keep.txt", records() / "run-1-bbbbbbbbbbbbbbbb.json")) GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  fill_durations();

  ASSERT_TRUE(delete_production_line(*f.service, "run-1"));

  EXPECT_FALSE(fs::exists(project("run-1")));
  EXPECT_FALSE(fs::exists(data() / "releases" / "run-1.json"));
  EXPECT_FALSE(fs::exists(data() / "stills" / "run-1"));
  EXPECT_FALSE(fs::exists(f.run_file("run-1")));
  for (const auto& name : removed) EXPECT_FALSE(fs::exists(records() / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(records() / name)) << name;
  EXPECT_TRUE(fs::is_directory(records() / "run-1-aaaaaaaaaaaaaaaa.json"));
  EXPECT_TRUE(fs::is_symlink(records() / "run-1-bbbbbbbbbbbbbbbb.json"));
  EXPECT_EQ(kiv::test_support::read_text(f.dir.path() / "outside" / "keep.txt"), "keep");
  // A deletion that succeeds also empties the cache; the refusals in the next test leave it
  // filled.
  EXPECT_FALSE(durations_cached());
  for (const std::string other : {"run-1-x", "run-1-optimizer"}) {
    EXPECT_TRUE(read_production_run(*f.service, other)) << other;
    EXPECT_TRUE(fs::exists(project(other) / "Assets" / "Mika" / "Body.mat")) << other;
    EXPECT_TRUE(fs::exists(data() / "releases" / (other + ".json"))) << other;
    EXPECT_TRUE(fs::exists(data() / "stills" / other)) << other;
  }

  // Once line "run-1-optimizer" is gone too, the ambiguous name is "run-1"'s.
  add_line("run-1");
  ASSERT_TRUE(delete_production_line(*f.service, "run-1-optimizer"));
  // Both possible owners were stored when this deletion ran, so the name was still in doubt and
  // the file had to stay. The next call finds "run-1" as the one owner left and takes it.
  EXPECT_TRUE(fs::exists(records() / "run-1-optimizer-1234567890123456.json"));
  ASSERT_TRUE(delete_production_line(*f.service, "run-1"));
  EXPECT_FALSE(fs::exists(records() / "run-1-optimizer-1234567890123456.json"));
}

TEST_F(LineDeletionTest, RefusalsRemoveNothing) {
  add_line("run-1");
  write_text(records() / "run-1-0123456789abcdef.json", "{}");
  // The fake host looks projects up by the project_root text, so the value comes from the same
  // f.line call that add_line saved.
  host->held_projects.insert(f.line("run-1").project_root);
  fill_durations();

  // The hold must be noticed before the first removal. The checks at the end of the test would
  // fail if even one part had gone by then.
  auto open = delete_production_line(*f.service, "run-1");
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().code, "kiv.yox_production.project_open");
  EXPECT_EQ(detail_of(open.error()), "Close Unity for this line, then delete it. You can save and close Unity first.");

  auto unknown = delete_production_line(*f.service, "run-9");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "kiv.yox_production.run_not_found");
  // An id becomes part of file paths, so one with a path step in it is refused for its form, with
  // another code than a well-formed id that is not stored.
  auto invalid = delete_production_line(*f.service, "../run-1");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().code, "kiv.yox_production.run_invalid");

  EXPECT_TRUE(fs::exists(project("run-1") / "Assets" / "Mika" / "Body.mat"));
  EXPECT_TRUE(fs::exists(data() / "releases" / "run-1.json"));
  EXPECT_TRUE(fs::exists(records() / "run-1-0123456789abcdef.json"));
  EXPECT_TRUE(fs::exists(data() / "stills" / "run-1"));
  EXPECT_TRUE(fs::exists(f.run_file("run-1")));
  EXPECT_TRUE(durations_cached());
}

TEST_F(LineDeletionTest, ARerunEndsAHalfDeletion) {
  add_line("run-1");
  write_text(records() / "run-1-optimizer-4.json", "{}");
  // Something that cannot be removed as a folder stands where the stills are.
  fs::remove_all(data() / "stills" / "run-1");
  // A plain file in place of the folder makes this step fail while the steps before it succeed,
  // which shows the order: project, release record and line records first, then stills.
  write_text(data() / "stills" / "run-1", "not a folder");

  auto failed = delete_production_line(*f.service, "run-1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "kiv.yox_production.delete_failed");
  EXPECT_EQ(detail_of(failed.error()), "Not a directory");
  // What went before the failure stays gone; the line is still listed.
  EXPECT_FALSE(fs::exists(project("run-1")));
  EXPECT_FALSE(fs::exists(data() / "releases" / "run-1.json"));
  EXPECT_FALSE(fs::exists(records() / "run-1-optimizer-4.json"));
  // The line file has to go last. Without it the second call would end in run_not_found, as for
  // "run-9" above, and the leftovers could no longer be deleted through the line.
  ASSERT_TRUE(read_production_run(*f.service, "run-1"));

  fs::remove(data() / "stills" / "run-1");
  // The project, release record and line records are already gone here, so a missing part must
  // count as done and not as a failure.
  ASSERT_TRUE(delete_production_line(*f.service, "run-1"));
  EXPECT_FALSE(fs::exists(f.run_file("run-1")));
  // A line that never had a project, release, records or stills.
  ASSERT_TRUE(save_production_run(*f.service, f.line("run-2")));
  ASSERT_TRUE(delete_production_line(*f.service, "run-2"));
  EXPECT_FALSE(fs::exists(f.run_file("run-2")));

  // A work project that is a link: the link goes, never what it leads to.
  ASSERT_TRUE(save_production_run(*f.service, f.line("run-3")));
  write_text(f.dir.path() / "elsewhere" / "Assets" / "keep.txt", "keep");
  if (!kiv::test_support::make_symlink(f.dir.path() / "elsewhere", project("run-3"))) GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  ASSERT_TRUE(delete_production_line(*f.service, "run-3"));
  // symlink_status looks at the link itself. A plain exists follows it, and would report a link
  // left behind as gone if its target were missing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(project("run-3"))));
  EXPECT_EQ(kiv::test_support::read_text(f.dir.path() / "elsewhere" / "Assets" / "keep.txt"), "keep");
}

}  // namespace line_deletion_test
