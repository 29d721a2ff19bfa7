// The run store: run ids, reading with the project binding and the legacy
// revision, the listing of recent lines, and saves that empty the durations
// cache.
#include "orchestrator/yox_production/lines/run_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "production_service_fixture.hpp"
#include "support/fake_work_project_host.hpp"
#include "support/file_system_traits.hpp"

namespace run_store_test {

using namespace kiv::orchestrator;
using production_service_fixture::detail_of;
using production_service_fixture::ServiceFixture;
namespace fs = std::filesystem;

// The service applies the id rules of the run files, and a valid id is placed in "runs" below its
// data folder.
TEST(RunStore, RunIdsAndPaths) {
  ServiceFixture f;
  const std::vector<std::pair<std::string, bool>> ids = {
      {"", false}, {std::string(100, 'a'), true}, {std::string(101, 'a'), false},
      {"a_b", false}, {"a.b", false}, {"\xC3\xA9", false}, {"N3-0-z", true},
  };
  for (const auto& [id, valid] : ids) {
    SCOPED_TRACE(id);
    auto path = resolve_production_run_path(*f.service, id);
    ASSERT_EQ(static_cast<bool>(path), valid);
    if (valid) {
      EXPECT_EQ(*path, f.service->data_folder() / "runs" / (id + ".json"));
    } else {
      EXPECT_EQ(path.error().code, "kiv.yox_production.run_invalid");
      EXPECT_EQ(detail_of(path.error()), "Invalid production run identity.");
    }
  }
  // Share images live inside the data folder, next to "runs", while the parent helper returns the
  // folder that contains the data folder.
  EXPECT_EQ(join_share_images_dir(*f.service), f.dir.path() / "yox-production" / "share-images");
  EXPECT_EQ(parent_folder_or_self(*f.service), f.dir.path());
}

TEST(RunStore, ReadingChecksTheBinding) {
  ServiceFixture f;
  auto missing = read_production_run(*f.service, "n3-1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "kiv.yox_production.run_not_found");
  EXPECT_EQ(detail_of(missing.error()),
            "There is no production line with this ID. List the current lines and use one of their IDs.");

  // The fixture's line names its own id and the matching project folder, which is the binding that
  // reading checks. The cases below break one half of it at a time.
  ASSERT_TRUE(save_production_run(*f.service, f.line("n3-a")));
  auto read = read_production_run(*f.service, "n3-a");
  ASSERT_TRUE(read) << detail_of(read.error());
  EXPECT_EQ(*read, f.line("n3-a"));

  // Line A's document in line B's file.
  fs::copy_file(f.run_file("n3-a"), f.run_file("n3-b"));
  // The file is found and decodes well, but the id in it is n3-a. Without the comparison, asking
  // for one line would silently return another.
  auto copied = read_production_run(*f.service, "n3-b");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().code, "kiv.yox_production.run_invalid");
  EXPECT_EQ(detail_of(copied.error()), "Run project binding changed.");

  // A document naming its own id but another work project.
  ProductionRun elsewhere = f.line("n3-c");
  // The id matches its file this time and only the project folder belongs to another line, so the
  // id check alone would not catch it.
  elsewhere.project_root = (f.service->projects_folder() / "n3-a").string();
  ASSERT_TRUE(save_production_run(*f.service, elsewhere));
  auto moved = read_production_run(*f.service, "n3-c");
  ASSERT_FALSE(moved);
  EXPECT_EQ(detail_of(moved.error()), "Run project binding changed.");

  // The same folder spelled with other separators reads.
  ProductionRun spelled = f.line("n3-d");
  // Doubled slashes, a backslash and a trailing slash are evened out before the comparison, so
  // these spellings count as the same folder and the line stays readable.
  spelled.project_root = f.service->data_folder().string() + "//projects\\n3-d/";
  ASSERT_TRUE(save_production_run(*f.service, spelled));
  EXPECT_TRUE(read_production_run(*f.service, "n3-d"));

  // Not a run document.
  kiv::test_support::write_text(f.run_file("n3-e"), R"({"schemaVersion":"0.1"})");
  auto broken = read_production_run(*f.service, "n3-e");
  ASSERT_FALSE(broken);
  // A file that cannot be decoded is a storage failure, not a changed binding, and the decoder's
  // own message is passed on.
  EXPECT_EQ(broken.error().code, "kiv.yox_production.store_failed");
  EXPECT_EQ(detail_of(broken.error()), "missing field `runId` at line 1 column 23");
}

TEST(RunStore, LegacyRevisionIsAddedOnReadOnly) {
  ServiceFixture f;
  ProductionRun line = f.line("n3-a");
  // A snapshot id without any revisions is what marks a line as stored in the older form.
  line.snapshot_id = "snap-1";
  ASSERT_TRUE(save_production_run(*f.service, line));
  const std::string stored = kiv::test_support::read_text(f.run_file("n3-a"));

  auto read = read_production_run(*f.service, "n3-a");
  ASSERT_TRUE(read);
  ASSERT_EQ(read->revisions.size(), 1U);
  EXPECT_EQ(read->revisions[0].id, "rev-legacy-snap-1");
  // Reading must not write: the added revision exists only in the returned line, and the file
  // keeps its bytes.
  EXPECT_EQ(kiv::test_support::read_text(f.run_file("n3-a")), stored);

  // Saving the line just read makes the legacy revision permanent. The next read then finds a
  // revision already there and must not add a second one.
  ASSERT_TRUE(save_production_run(*f.service, *read));
  auto again = read_production_run(*f.service, "n3-a");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->revisions.size(), 1U);
}

TEST(RunStore, ListingRecentLines) {
  ServiceFixture f;
  // A service without any saved line gives an empty list, not an error.
  auto none = list_recent_production_runs(*f.service);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // The ids run from n3-100 to n3-130, one more than the listing returns. The newest line comes
  // first, so n3-100 is the one that falls off the end.
  for (int i = 0; i < 31; ++i) {
    ASSERT_TRUE(save_production_run(*f.service, f.line("n3-" + std::to_string(100 + i))));
  }
  // Neither name ends in ".json", so both files are ignored. A pending file left by an interrupted
  // save must not break the listing or take up a place in it.
  kiv::test_support::write_text(f.service->runs_folder() / "n3-999.pending", "partial");
  kiv::test_support::write_text(f.service->runs_folder() / "notes.txt", "x");
  auto listed = list_recent_production_runs(*f.service);
  ASSERT_TRUE(listed) << detail_of(listed.error());
  ASSERT_EQ(listed->size(), 30U);
  EXPECT_EQ(listed->front().run_id, "n3-130");
  EXPECT_EQ(listed->back().run_id, "n3-101");

  // A ".json" file whose name is not a valid run id fails the whole listing instead of being
  // passed over, unlike the files above.
  kiv::test_support::write_text(f.service->runs_folder() / "my_line.json", "{}");
  auto stray = list_recent_production_runs(*f.service);
  ASSERT_FALSE(stray);
  EXPECT_EQ(stray.error().code, "kiv.yox_production.run_invalid");
  // The stray file has to go first, or its error would hide the one expected next.
  fs::remove(f.service->runs_folder() / "my_line.json");

  // "readme" is a valid run id, so the name passes and the failure comes from the content, with a
  // different code.
  kiv::test_support::write_text(f.service->runs_folder() / "readme.json", R"({"title":"notes"})");
  auto readme = list_recent_production_runs(*f.service);
  ASSERT_FALSE(readme);
  EXPECT_EQ(readme.error().code, "kiv.yox_production.store_failed");

  // Skipping reads: a failing id still counts toward the limit.
  const std::vector<std::string> ids = {"readme", "n3-100", "n3-101", "n3-102"};
  // The limit of 3 covers readme, n3-100 and n3-101. The first fails, so two lines are returned,
  // and n3-102 is not tried although the result is shorter than the limit.
  const auto read = read_runs_skipping_failures(*f.service, ids, 3);
  ASSERT_EQ(read.size(), 2U);
  EXPECT_EQ(read[1].run_id, "n3-101");
}

TEST(RunStore, SavesReplaceTheDocumentAndEmptyTheDurations) {
  ServiceFixture f;
  const ProductionRun line = f.line("n3-a");
  // The cache is filled by hand first, so that finding it empty afterwards proves that the save
  // cleared it. Durations are derived from the stored runs and would be out of date after a
  // change.
  f.service->durations().with_lock([](std::optional<StepDurationsCache::Entry>& cache) {
    cache = StepDurationsCache::Entry{{}, {{"materials", 3}}};
  });
  ASSERT_TRUE(save_production_run(*f.service, line));
  ASSERT_TRUE(save_production_run(*f.service, line));
  EXPECT_EQ(kiv::test_support::read_text(f.run_file("n3-a")), encode_run_document(line));
  EXPECT_FALSE(fs::exists(f.service->runs_folder() / "n3-a.pending"));
  // The cache is reachable only through its lock, so even this look at it goes through a callback
  // that returns the answer.
  EXPECT_FALSE(f.service->durations().with_lock(
      [](std::optional<StepDurationsCache::Entry>& cache) { return cache.has_value(); }));

  // Only the id is made invalid, so the refusal cannot come from the rest of the document.
  ProductionRun bad = line;
  bad.run_id = "a_b";
  auto refused = save_production_run(*f.service, bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "kiv.yox_production.run_invalid");
}

// The file name is built from the id already moved into the source, because the parameter is no
// longer usable after the move.
ProductionSource input(std::string id) {
  ProductionSource source;
  source.source_id = std::move(id);
  source.name = source.source_id + ".unitypackage";
  return source;
}

// The fake host answers from queues that the test fills beforehand, so the available sources and
// any failure are fixed before each call.
TEST(RunStore, CreatingALine) {
  auto host = std::make_shared<kiv::test::FakeWorkProjectHost>();
  ProductionServiceParts parts;
  parts.adapter = host;
  ServiceFixture f(parts);
  const std::vector<SourceChoice> choices = {{"s1", SourceRole::Avatar}, {"s2", SourceRole::Outfit}};
  const std::string editor = "C:/Program Files/Unity/Hub/Editor/2022.3.22f1/Editor/Unity.exe";
  // The host offers the sources in another order and one more than chosen. Creation must look them
  // up by id and store the choices in the order the caller gave.
  host->local_inputs.push(std::vector<ProductionSource>{input("s2"), input("s1"), input("s3")});

  ASSERT_TRUE(create_production_run(*f.service, "n3-new", choices, editor));
  auto line = read_production_run(*f.service, "n3-new");
  ASSERT_TRUE(line) << detail_of(line.error());
  EXPECT_EQ(line->schema_version, "0.1");
  EXPECT_EQ(line->created_at, "2023-11-14T22:13:20.123Z");
  // A new line starts in the phase "preparing" with no task and revision 0; these starting values
  // are read back from the stored file, not from the call.
  EXPECT_EQ(line->phase, "preparing");
  EXPECT_EQ(line->task_id, "");
  EXPECT_EQ(line->revision, 0U);
  EXPECT_EQ(line->choices, choices);
  EXPECT_EQ(line->editor, (ProductionEditor{editor, "2022.3.22f1"}));
  EXPECT_EQ(line->project_root, (f.service->projects_folder() / "n3-new").string());
  // Creating a line records the path of its project but does not create the folder.
  EXPECT_FALSE(fs::exists(f.service->projects_folder()));

  // Each row names the exact code and detail, since several refusals would otherwise look alike to
  // a test that only checks for failure.
  struct Refusal {
    std::string name;
    std::string run_id;
    std::vector<SourceChoice> choices;
    std::string code;
    std::string detail;
  };
  // A folder occupies the path of the run file for n3-folder. Creation must treat any entry there
  // as an existing run, not only a regular file.
  fs::create_directories(f.service->runs_folder() / "n3-folder.json");
  const std::vector<Refusal> refusals = {
      {"bad choices", "n3-x", {{"s1", SourceRole::Avatar}}, "kiv.yox_production.sources_invalid",
       "Select one Avatar package and at least one outfit package."},
      {"bad id", "n3_x", choices, "kiv.yox_production.run_invalid", "Invalid production run identity."},
      {"existing line", "n3-new", choices, "kiv.yox_production.run_exists", "Run already exists."},
      {"a folder in the way", "n3-folder", choices, "kiv.yox_production.run_exists", "Run already exists."},
      {"a source gone", "n3-x", {{"s1", SourceRole::Avatar}, {"s9", SourceRole::Outfit}},
       "kiv.yox_production.source_missing", "Source s9 is no longer present."},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    // The host lists s1 and s2 for each row, so in the last one s9 is the only chosen source that
    // cannot be found.
    host->local_inputs.push(std::vector<ProductionSource>{input("s1"), input("s2")});
    auto created = create_production_run(*f.service, r.run_id, r.choices, editor);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().code, r.code);
    EXPECT_EQ(detail_of(created.error()), r.detail);
    // The rows that use the id n3-x would leave this file if creation wrote anything before
    // finishing its checks.
    EXPECT_FALSE(fs::exists(f.run_file("n3-x")));
  }

  // The adapter's refusal of the editor passes through; nothing is written.
  host->local_inputs.push(std::vector<ProductionSource>{input("s1"), input("s2")});
  // The sources are all present, so the editor check is the only step that can fail here.
  host->verified_editor.push_error(kiv::test::FakeWorkProjectHost::error("editor_unavailable", "No verified Editor."));
  auto unverified = create_production_run(*f.service, "n3-x", choices, "/bin/true");
  ASSERT_FALSE(unverified);
  EXPECT_EQ(unverified.error().code, "kiv.yox_production.editor_unavailable");
  EXPECT_FALSE(fs::exists(f.run_file("n3-x")));

  host->editors.push(std::vector<ProductionEditor>{{editor, "2022.3.22f1"}});
  // The service hands on the adapter's list of editors, here the single one queued above.
  auto editors = service_list_production_editors(*f.service);
  ASSERT_TRUE(editors);
  EXPECT_EQ(editors->size(), 1U);
}

TEST(RunStore, DataFolderMustBeUtf8) {
  if (!kiv::test_support::kByteNames) GTEST_SKIP() << kiv::test_support::kNoByteNames;
  ProductionServiceParts parts;
  // The byte 0xFF cannot occur in UTF-8. Paths are stored as text in JSON documents, which must be
  // UTF-8, so the service refuses such a folder when it is opened, before any line is saved. The
  // test is skipped where file names cannot hold arbitrary bytes.
  parts.data_folder = "/tmp/\xFF/yox-production";
  parts.clock = std::make_shared<FakeClock>();
  auto opened = open_production_service(std::move(parts));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, "kiv.yox_production.store_failed");
}

}  // namespace run_store_test
