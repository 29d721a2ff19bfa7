// The release record of a line on disk: the fresh record of a line that
// never released, refusals of foreign or broken files, the run id check
// before any file access, and the saved file's exact form.
#include "orchestrator/yox_production/release/release_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "release_fixture.hpp"
#include "support/build_paths.hpp"

namespace release_store_test {

using namespace release_fixture;
using production_service_fixture::detail_of;
using kiv::test_support::read_text;
using kiv::test_support::write_text;

// Works on the file of `line-1` directly, so the tests can plant broken content and look at the
// exact bytes that a save wrote.
class ReleaseStore : public ReleaseTest {
 protected:
  std::filesystem::path record_file() const { return releases_folder() / "line-1.json"; }
};

// A missing file is not an error: reading gives an empty record that already carries the schema
// version and the run id. Even the data folder is not created, since only a save may write.
TEST_F(ReleaseStore, FreshRecordForALineThatNeverReleasedCreatesNothing) {
  auto read = read_release_record(service(), kRunId);
  ASSERT_TRUE(read) << read.error().code;
  EXPECT_EQ(*read, (ReleaseRecord{"0.1", "line-1", std::nullopt, {}, {}}));
  EXPECT_FALSE(std::filesystem::exists(service().data_folder()));
}

TEST_F(ReleaseStore, ForeignOrBrokenFilesAreRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    std::string text;
    const char* code;
    const char* detail;  // empty: only the code is checked
  };
  // A wrong schema version gives the same refusal as a wrong run id. Text that does not parse into
  // a record is a store failure instead and carries the parser's message; column 23 is the closing
  // brace of the 23-character text.
  const std::vector<Case> cases = {
      {"other run", R"({"schemaVersion":"0.1","runId":"line-2"})", "kiv.yox_production.release_invalid",
       "The release record belongs to another run."},
      {"schema 0.2", R"({"schemaVersion":"0.2","runId":"line-1"})", "kiv.yox_production.release_invalid",
       "The release record belongs to another run."},
      {"not JSON", "{nope", "kiv.yox_production.store_failed", ""},
      {"missing runId", R"({"schemaVersion":"0.1"})", "kiv.yox_production.store_failed",
       "missing field `runId` at line 1 column 23"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(record_file(), c.text);
    auto read = read_release_record(service(), kRunId);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, c.code);
    if (*c.detail != '\0') {
      EXPECT_EQ(detail_of(read.error()), c.detail);
    }
    // A refused file keeps its bytes, so nothing is repaired or overwritten by reading it.
    EXPECT_EQ(read_text(record_file()), c.text);
  }
  // A folder in the record's place is a store failure too, not a fresh record.
  std::filesystem::remove(record_file());
  std::filesystem::create_directory(record_file());
  auto read = read_release_record(service(), kRunId);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, "kiv.yox_production.store_failed");
}

TEST_F(ReleaseStore, RecordAboveTheSizeLimitIsAStoreFailure) {
  // `resize_file` needs an existing file, so an empty one is written first and then stretched to
  // one byte above the limit. This avoids building a text of that size in memory.
  write_text(record_file(), "");
  std::filesystem::resize_file(record_file(), kMaxReleaseRecordBytes + 1);
  auto read = read_release_record(service(), kRunId);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, "kiv.yox_production.store_failed");
}

// The run id becomes part of a file name, so its form is checked before a path is used. Too long,
// empty, an underscore, a dot and a path that climbs out of the folder are all refused.
TEST_F(ReleaseStore, MalformedRunIdFailsBeforeAnyFileAccess) {
  const std::vector<std::string> ids = {std::string(101, 'a'), "", "line_1", "line.1", "../line-1"};
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    auto read = read_release_record(service(), id);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, "kiv.yox_production.run_invalid");
    EXPECT_EQ(detail_of(read.error()), "Invalid production run identity.");
    // Saving takes the id from the record itself, so a record with a malformed id is refused in
    // the same way as a read.
    ReleaseRecord record{"0.1", id, std::nullopt, {}, {}};
    auto saved = save_release_record(service(), record);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, "kiv.yox_production.run_invalid");
  }
  // Covers reads and saves of all ids above: not even the data folder was created.
  EXPECT_FALSE(std::filesystem::exists(service().data_folder()));
  // 100 characters are a valid id.
  EXPECT_TRUE(read_release_record(service(), std::string(100, 'a')));
}

// Fixes the file format. A change to the names, order or layout of the record's fields shows up
// here as a difference from the golden text.
TEST_F(ReleaseStore, SaveCreatesTheFolderLeavesNoPendingFileAndMatchesTheGoldenText) {
  ReleaseRecord record{"0.1", "line-1", std::nullopt, {}, {}};
  UploadRecord upload = running_upload("upload-task-1");
  // Fills a fraction, a list and a nested JSON value, so the golden text covers these forms next
  // to plain strings and empty fields.
  upload.progress = 0.25;
  upload.errors = {"first", "second"};
  record.uploads.push_back(upload);
  LocalTestRecord test = running_local_test("test-task-2");
  test.sdk_review = kiv::json::Value::parse(R"({"state":"checked","items":[]})");
  record.local_tests.push_back(test);
  ASSERT_TRUE(save_release_record(service(), record));

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(releases_folder())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"line-1.json"});
  const std::string golden = read_text(std::filesystem::path(KIV_SOURCE_DIR) /
                                       "tests/orchestrator/yox_production/release/golden/release_record.json");
  // The saved record ends without a line break, but the golden file may have one. Cutting after
  // the last character that is not a line feed removes it before the comparison.
  EXPECT_EQ(read_text(record_file()), golden.substr(0, golden.find_last_not_of('\n') + 1));
  // Equal text alone would not show that the record can be read back, so this closes the round
  // trip.
  EXPECT_EQ(stored_release(), record);

  // A second save replaces the file whole.
  record.turntable = Turntable{"cmd-1", 60, 512, "2026-03-01T12:00:00.000Z", "kiv-project-tree-v2:unity-1"};
  ASSERT_TRUE(save_release_record(service(), record));
  EXPECT_EQ(stored_release(), record);
}

TEST_F(ReleaseStore, FailedSaveKeepsThePreviousRecord) {
  ReleaseRecord record{"0.1", "line-1", std::nullopt, {running_upload("upload-1")}, {}};
  // The first save creates both the record that must survive and the folder in which the obstacle
  // is placed below.
  ASSERT_TRUE(save_release_record(service(), record));
  // A folder where the pending copy goes makes the write fail.
  std::filesystem::create_directory(releases_folder() / "line-1.pending");
  // Makes the new record differ from the stored one. If the failed save had reached the file, it
  // would now hold no uploads instead of one.
  record.uploads.clear();
  auto saved = save_release_record(service(), record);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "kiv.yox_production.store_failed");
  EXPECT_EQ(stored_release().uploads.size(), 1u);
}

}  // namespace release_store_test
