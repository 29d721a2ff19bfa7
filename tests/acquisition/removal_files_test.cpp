/*
 * Checks the JSON written for one planned removal file and the per-file status list folded from a
 * removal's progress events. `planned` and `progress` build the inputs, and the tests compare the
 * answers with exact text or single keys. The status builder takes the files, an optional stored
 * result, the events and the highest revision to read, and answers one status per file in file
 * order.
 */
#include "acquisition/removal/removal_files.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace removal_files_test {

namespace rm = kiv::acquisition::removal;
using kiv::json::Value;

rm::PlannedFile planned(const std::string& copy) {
  rm::PlannedFile file;
  file.copy_id = copy;
  file.entry_id = "whi-1";
  file.file_name = copy + ".zip";
  file.role = "generated_vpm";
  file.artifact_sha256 = "sha256:" + std::string(64, 'a');
  file.size_bytes = 12;
  file.presence = "missing";
  file.superseded = true;
  file.stored_path = "/secret/path";
  file.product_ids = {"booth:1"};
  return file;
}

// A null error leaves its key out of the payload, so an event without an error has no errorCode at
// all, while the status built from it still shows errorCode as null.
Value progress(const std::string& copy, Value phase, Value error = nullptr, const char* op = "library.removeFiles") {
  Value payload{{"operation", op}, {"copyId", copy}};
  if (!phase.is_null()) payload["phase"] = std::move(phase);
  if (!error.is_null()) payload["errorCode"] = std::move(error);
  return payload;
}

TEST(RemovalFiles, PlannedFileJson) {
  // The whole text is compared, so the stored path and the product ids set by `planned` must stay
  // out of it.
  EXPECT_EQ(rm::build_removal_copy_json(planned("c1")).dump(),
            R"({"copyId":"c1","entryId":"whi-1","fileName":"c1.zip","role":"generated_vpm","artifactSha256":"sha256:)" +
                std::string(64, 'a') + R"(","sizeBytes":12,"presence":"missing","superseded":true})");
}

TEST(RemovalFiles, Statuses) {
  const std::vector<rm::PlannedFile> files = {planned("c1"), planned("c2"), planned("c3"), planned("c4")};
  const std::vector<rm::RemovalEvent> events = {
      {2, progress("c1", "deleting")},
      {3, progress("c1", "deleted")},
      {4, progress("c2", "failed", "kiv.library.file_io_failed")},
      {5, Value{{"operation", "library.removeFiles"}, {"copyId", "c3"}}},  // no phase
      {6, progress("c4", "other op", nullptr, "library.somethingElse")},
      {9, progress("c2", "beyond the read revision")},
  };
  // Revision 8 is the read limit: c2 keeps `failed` from revision 4 and the event at 9 is ignored.
  auto statuses = rm::build_removal_file_statuses(files, std::nullopt, events, 8);
  ASSERT_EQ(statuses.size(), 4u);
  EXPECT_EQ(statuses[0].dump(), R"({"copyId":"c1","entryId":"whi-1","fileName":"c1.zip","phase":"deleted","errorCode":null})");
  EXPECT_EQ(statuses[1]["phase"], "failed");
  EXPECT_EQ(statuses[1]["errorCode"], "kiv.library.file_io_failed");
  // An event without a phase still counts for c3 and gives null, whereas c4 has only another
  // operation's event and stays `pending`.
  EXPECT_EQ(statuses[2]["phase"], nullptr);
  EXPECT_EQ(statuses[3]["phase"], "pending");
  EXPECT_EQ(statuses[3]["errorCode"], nullptr);

  // A resolved result's entry is shown as stored, with its extra keys; a
  // file it lacks is built from the events.
  const Value resolved{{"operation", "library.removeFiles"},
                       {"inspectionResolved", true},
                       {"files", Value::array({Value{{"copyId", "c2"}, {"phase", "kept"}, {"note", "x"}}})}};
  auto with_result = rm::build_removal_file_statuses(files, resolved, events, 8);
  EXPECT_EQ(with_result[1].dump(), R"({"copyId":"c2","phase":"kept","note":"x"})");
  EXPECT_EQ(with_result[0]["phase"], "deleted");

  EXPECT_TRUE(rm::build_removal_file_statuses({}, std::nullopt, events, 8).empty());
}

}  // namespace removal_files_test
