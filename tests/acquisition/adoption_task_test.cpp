/*
 * Follows downloaded files from the browser's history into the library and checks what the
 * adoption task records about them. A test begins a batch, writes a download history, reports the
 * transfers as settled and waits for the adoption task; then it reads the batch status and the
 * task's event payloads. Expansion of archives is answered by a fake unless a test installs the
 * warehouse intake. The fake or its report has to be in place before the last transfer is
 * reported, since adoption may run at once.
 */
#include "acquisition/library_download/adoption_task.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "batch_methods_fixture.hpp"
#include "common/hash.hpp"
#include "support/file_system_traits.hpp"
#include "support/unitypackage_builder.hpp"
#include "support/zip_builder.hpp"

namespace adoption_task_test {

namespace fs = std::filesystem;
namespace dl = kiv::acquisition::library_download;
namespace zs = kiv::zov_store;
using batch_methods_fixture::BatchMethodsTest;
using batch_methods_fixture::Kind;
using kiv::json::Value;

// "アバター.fbx" in code page 932, as Japanese archivers store it.
const std::string kCp932Member = "\x83\x41\x83\x6f\x83\x5e\x81\x5b.fbx";

// Records each expansion and answers the report it is given.
class FakeArchiveIntake final : public dl::ArchiveIntake {
 public:
  // Stands in for the real expansion without touching the archive's bytes. It notes the stored
  // file name, reports progress once and returns the prepared report, so a test decides the
  // outcome whatever the file contains.
  dl::ExpansionReport expand_stored_zip_archive(zs::ZovStore&, const fs::path&, const zs::ArtifactCopy& archive,
                                                std::string_view, const dl::CancellationProbe&,
                                                const dl::ExpansionProgress& progress) override {
    // Expansion is called from the adoption task, which may run on another thread than the test.
    // The tests read the list after that task has completed.
    std::lock_guard lock(mutex);
    expanded.push_back(archive.relative_path);
    // The 42 has no link to the archive's size. It is a recognisable number that must turn up as
    // "bytes" in the recorded expandArchive operation.
    progress(1, 42);
    dl::ExpansionReport out = report;
    // The prepared report cannot name the copy, because its id does not exist until the archive
    // has been stored. It is therefore filled in on a copy of the report at each call.
    out.archive_copy_id = archive.copy_id;
    return out;
  }

  std::mutex mutex;
  std::vector<std::string> expanded;
  // By default an expansion succeeds with one file, no package candidates and no error code.
  dl::ExpansionReport report{"", "expanded", 1, 0, std::nullopt};
};

TEST(AdoptionHelpers, ZipErrorCodesAndDigests) {
  kiv::test_support::TempDir dir;
  const fs::path zip = dir.path() / "a.zip";
  kiv::test_support::write_text(zip, kiv::test_support::make_zip({{kCp932Member, "mesh"}}));
  const fs::path junk = dir.path() / "junk.zip";
  kiv::test_support::write_text(junk, "not an archive at all");
  auto opened = kiv::common::zip::ZipReader::open(zip);
  ASSERT_TRUE(opened);
  // The raw name must be the stored bytes unchanged; decoding from code page 932 is not the
  // reader's part here.
  EXPECT_EQ(opened->member(0)->raw_name, kCp932Member);
  auto invalid = kiv::common::zip::ZipReader::open(junk);
  ASSERT_FALSE(invalid);
  // Bytes that are no archive and a file that is not there both fail to open, but must keep
  // different codes: the first is "zip_invalid", the second "zip_unsupported".
  EXPECT_EQ(dl::classify_zip_error_code(invalid.error()), "zip_invalid");
  auto missing = kiv::common::zip::ZipReader::open(dir.path() / "gone.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(dl::classify_zip_error_code(missing.error()), "zip_unsupported");

  const std::string digest = kiv::common::sha256_digest_text("not an archive at all");
  // An empty probe means the hash cannot be cancelled. A probe that answers true stops even a file
  // this small, and an unreadable file gives its own code.
  EXPECT_EQ(dl::hash_file_sha256_cancellable(junk, {}).value(), digest);
  EXPECT_EQ(dl::hash_file_sha256_cancellable(junk, [] { return true; }).error(), "cancelled");
  EXPECT_EQ(dl::hash_file_sha256_cancellable(dir.path() / "gone", {}).error(), "expansion_io_failed");
  if (kiv::test_support::make_symlink(junk, dir.path() / "link.zip")) {  // a link is not followed
    EXPECT_EQ(dl::hash_file_sha256_cancellable(dir.path() / "link.zip", {}).error(), "expansion_io_failed");
  }
  EXPECT_FALSE(dl::check_file_digest_differs(junk, {}, digest));
  EXPECT_TRUE(dl::check_file_digest_differs(junk, {}, "sha256:00"));
  // A true answer means "not confirmed equal": a cancelled hash counts as different although the
  // content matches. Callers must not take it as proof that the file changed.
  EXPECT_TRUE(dl::check_file_digest_differs(junk, [] { return true; }, digest));
  const auto buffer = dl::alloc_copy_buffer_1mib();
  EXPECT_EQ(buffer.size(), 1048576u);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0; }));

  // The text is compared whole, so the order of the members is fixed along with their names.
  EXPECT_EQ(dl::serialize_expansion_report({"cpy-1", "failed", 0, 0, "kiv.library.zip_invalid"}).dump(),
            R"({"archiveCopyId":"cpy-1","state":"failed","files":0,"unitypackageCandidates":0,)"
            R"("errorCode":"kiv.library.zip_invalid"})");
}

// A batch fixture whose service expands archives through the fake. Tests keep their own handle on
// it to set its report and read what it saw.
class AdoptionTest : public BatchMethodsTest {
 protected:
  // Runs after the base fixture has built the service and after `intake` has been initialised, so
  // the pointer assigned here is already set.
  AdoptionTest() { service->archive_intake = intake; }

  // Picks out the payloads that describe an operation, in the order task_payloads gives them. The
  // task's other events have no "operation" member and would upset the fixed indexes the tests
  // use.
  std::vector<Value> operations(const std::string& task_id) {
    std::vector<Value> out;
    for (auto& payload : task_payloads(task_id)) {
      if (payload.is_object() && payload.contains("operation")) out.push_back(payload);
    }
    return out;
  }

  std::shared_ptr<FakeArchiveIntake> intake = std::make_shared<FakeArchiveIntake>();
};

TEST_F(AdoptionTest, ZipArchivesAreExpandedAndPackagesAreNot) {
  const std::string batch = "library-download-z1";
  ASSERT_TRUE(call("library.beginDownload", begin_params(batch, {11, 12})));
  const fs::path package = db.dir.path() / "pkg.unitypackage";
  kiv::test::write_unity_package(package, kiv::test::asset_entries("0123456789abcdef0123456789abcdef",
                                                                   "Assets/アバター/Body.fbx"));
  history("dl-1", 11, {Kind::Started, Kind::Completed}, kiv::test_support::make_zip({{kCp932Member, "mesh"}}),
          "衣装セット.ZIP");
  history("dl-2", 12, {Kind::Started, Kind::Completed}, kiv::test_support::read_text(package), "Body.unitypackage");
  ASSERT_TRUE(call("library.observeDownload", observe_params(batch, 11, "settled", "dl-1")));
  ASSERT_TRUE(call("library.observeDownload", observe_params(batch, 12, "settled", "dl-2")));
  const std::string adoption = adoption_task_of(batch);
  follow_until_completed(adoption);

  // The extension is matched without regard to case, and the package, itself an archive of another
  // kind, never reaches the intake.
  EXPECT_EQ(intake->expanded, std::vector<std::string>{"衣装セット.ZIP"});
  const Value done = status(batch);
  EXPECT_EQ(done["state"], "succeeded");
  std::vector<std::string> ops;
  for (const auto& op : operations(adoption)) ops.push_back(op["operation"].get<std::string>());
  // The first three operations belong to the archive: it is stored, expanded, and its report
  // recorded. The last one stores the package, which has no expansion steps after it.
  EXPECT_EQ(ops, (std::vector<std::string>{"library.replacePrepared", "library.expandArchive",
                                           "library.archiveExpanded", "library.replacePrepared"}));
  const Value expanded = operations(adoption)[2];
  EXPECT_EQ(expanded["downloadableId"], 11);
  // The id the fake took from the stored copy must be the one the batch shows for the file, which
  // ties the expansion to the right archive.
  EXPECT_EQ(expanded["expansion"]["archiveCopyId"], done["files"][0]["copyId"]);
  EXPECT_EQ(operations(adoption)[1]["bytes"], 42);
}

TEST_F(AdoptionTest, TheWarehouseIntakeExpandsADeliveredZip) {
  // Replaces the fake set by the fixture's constructor, so this test runs the whole path down to
  // files on disk.
  service->archive_intake = dl::make_warehouse_archive_intake();
  const std::string batch = "library-download-z4";
  ASSERT_TRUE(call("library.beginDownload", begin_params(batch, {11})));
  history("dl-1", 11, {Kind::Started, Kind::Completed}, kiv::test_support::make_zip({{"Mesh.fbx", "mesh"}}),
          "Avatar.zip");
  ASSERT_TRUE(call("library.observeDownload", observe_params(batch, 11, "settled", "dl-1")));
  const std::string adoption = adoption_task_of(batch);
  follow_until_completed(adoption);
  const Value done = status(batch);
  EXPECT_EQ(done["state"], "succeeded") << done.dump();
  // With at(), a missing record throws and fails the test instead of reading past the end.
  const Value expanded = operations(adoption).at(2);
  EXPECT_EQ(expanded["expansion"]["state"], "expanded") << expanded.dump();
  EXPECT_EQ(expanded["expansion"]["files"], 1);
  std::vector<std::string> expanded_files;
  for (const auto& entry : fs::recursive_directory_iterator(service->data_root)) {
    // Members go to "expanded/<archive copy id>/" in the item's folder.
    if (entry.is_regular_file() && entry.path().parent_path().parent_path().filename() == "expanded") {
      expanded_files.push_back(entry.path().filename().string() + "=" + kiv::test_support::read_text(entry.path()));
    }
  }
  // Name and content are joined, so one comparison shows that the member arrived intact and that
  // nothing else was written beside it.
  EXPECT_EQ(expanded_files, std::vector<std::string>{"Mesh.fbx=mesh"});
}

TEST_F(AdoptionTest, FailedExpansionKeepsTheArchiveStored) {
  // The failure comes from this report; the "not a zip" bytes are not looked at by the fake. The
  // name ending in ".zip" is what leads the file to the intake.
  intake->report = dl::ExpansionReport{"", "failed", 0, 0, "kiv.library.zip_invalid"};
  const std::string batch = "library-download-z2";
  ASSERT_TRUE(call("library.beginDownload", begin_params(batch, {11})));
  history("dl-1", 11, {Kind::Started, Kind::Completed}, "not a zip", "Avatar.zip");
  ASSERT_TRUE(call("library.observeDownload", observe_params(batch, 11, "settled", "dl-1")));
  const std::string adoption = adoption_task_of(batch);
  follow_until_completed(adoption);
  const Value done = status(batch);
  EXPECT_EQ(done["state"], "succeeded_with_warnings");
  // Storing comes before expanding, so a failed expansion does not undo it. The file stays
  // "stored" and carries the error code, which lowers both the batch and the adoption task to a
  // success with warnings.
  EXPECT_EQ(done["files"][0]["phase"], "stored");
  EXPECT_EQ(done["files"][0]["errorCode"], "kiv.library.zip_invalid");
  auto task = kiv::orchestrator::read_stored_task(*tasks, adoption);
  EXPECT_EQ((*task)->state, kiv::orchestrator::TaskState::SucceededWithWarnings);
}

TEST_F(AdoptionTest, DeliveryFailureFailsTheFileOnly) {
  const std::string batch = "library-download-z3";
  ASSERT_TRUE(call("library.beginDownload", begin_params(batch, {11, 12})));
  history("dl-1", 11, {Kind::Started, Kind::Completed}, "first", "a.bin");
  history("dl-2", 12, {Kind::Started, Kind::Completed}, "second", "b.bin");
  fs::remove(staging / "dl-1.part");  // the browser's file vanished before adoption
  ASSERT_TRUE(call("library.observeDownload", observe_params(batch, 11, "settled", "dl-1")));
  ASSERT_TRUE(call("library.observeDownload", observe_params(batch, 12, "settled", "dl-2")));
  follow_until_completed(adoption_task_of(batch));
  const Value done = status(batch);
  EXPECT_EQ(done["state"], "succeeded_with_warnings");
  EXPECT_EQ(done["files"][0]["phase"], "failed");
  // Only the prefix is checked, which leaves the exact code for a vanished file open.
  EXPECT_TRUE(done["files"][0]["errorCode"].get<std::string>().starts_with("kiv.library."));
  EXPECT_EQ(done["files"][1]["phase"], "stored");
  EXPECT_TRUE(intake->expanded.empty());
}

}  // namespace adoption_task_test
