// The result files the editor package writes, as the back end reads them:
// the golden files here are shared with the editor package's own tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/codec_io.hpp"
#include "orchestrator/records/bridge_records.hpp"
#include "support/temp_dir.hpp"
#include "support/build_paths.hpp"

namespace golden_results_test {

using namespace kiv::orchestrator;
using kiv::test_support::read_text;

// ADD_FAILURE marks the test as failed without leaving the function, which a helper that returns a
// value needs. The caller then goes on with an empty result, so one unreadable file can bring
// further failures after the first message.
UnityResult read_golden(const std::string& name) {
  auto r = read_unity_result(read_text(std::string(KIV_BRIDGE_GOLDEN_DIR) + "/" + name));
  if (!r) ADD_FAILURE() << name << ": " << r.error();
  return r ? *r : UnityResult{};
}

TEST(GoldenResults, PrettyVersion1KeepsTheWholeData) {
  const UnityResult r = read_golden("materialize_v1_pretty.result.json");
  EXPECT_EQ(r.schema_version, 1);
  EXPECT_EQ(r.command_id, "material-plan-7-import-1");
  EXPECT_EQ(r.status, UnityResultStatus::Succeeded);
  EXPECT_EQ(r.changed_paths, std::vector<std::string>{"Assets/Ribbon"});
  ASSERT_EQ(r.diagnostics.size(), 1u);
  // The extra parentheses keep the preprocessor from splitting the braced value at its commas and
  // counting too many macro arguments.
  EXPECT_EQ(r.diagnostics[0], (Diagnostic{"materialize.meta_regenerated", DiagnosticSeverity::Warning,
                                          "已为 2 个资源重新生成 .meta 文件。"}));
  // The production-job members live inside "data", never at the top.
  EXPECT_TRUE(r.steps.empty());
  // One check covers four members: it fails if replayed is true or if one of the three optional
  // texts holds a value.
  EXPECT_FALSE(r.replayed || r.snapshot_id || r.restored_from || r.project_fingerprint_before);
  ASSERT_TRUE(r.data.is_object());
  EXPECT_EQ(r.data.size(), 21u);
  // The order of the file is kept. A reader that sorted its keys would put "importedAssetPaths"
  // before "projectFingerprint", and writing back would change the text.
  EXPECT_EQ(r.data.begin().key(), "projectFingerprint");
  EXPECT_EQ(r.data["importedAssetPaths"][1], "Assets/Ribbon/Textures/リボン.png");
}

TEST(GoldenResults, Version4FailedJobWithoutData) {
  const UnityResult r = read_golden("production_job_v4_failed_no_data.result.json");
  EXPECT_EQ(r.schema_version, 4);
  EXPECT_EQ(r.status, UnityResultStatus::Failed);
  // Missing "data" reads as null and not as an empty object, so code must test for it before
  // looking up members.
  EXPECT_TRUE(r.data.is_null());
  EXPECT_EQ(r.diagnostics.at(0).severity, DiagnosticSeverity::Error);
}

TEST(GoldenResults, Version4StepReceiptsReadFromData) {
  const UnityResult r = read_golden("production_job_v4_steps.result.json");
  EXPECT_EQ(r.data["snapshotId"], "job-0190a1b3");
  // These receipts come out of "data" and are decoded one at a time; r.steps is a different member
  // and is not filled from them.
  std::vector<UnityStepReceipt> receipts;
  for (const auto& step : r.data["steps"]) {
    auto read = kiv::json::from_value<UnityStepReceipt>(step);
    ASSERT_TRUE(read) << read.error().message;
    receipts.push_back(*read);
  }
  const auto* steps = &receipts;
  ASSERT_EQ(steps->size(), 3u);
  EXPECT_EQ((*steps)[0].status, UnityStepStatus::Executed);
  EXPECT_EQ((*steps)[0].resolved_source->warehouse_item_id, "wh-41");
  EXPECT_EQ((*steps)[1].status, UnityStepStatus::Failed);
  EXPECT_EQ((*steps)[1].resolved_source->source_kind, ResolvedSourceKind::GeneratedVpm);
  // An item id that was left out reads as no value. Under version 3 the same case arrives as an
  // empty text, so callers have to treat both as "no item".
  EXPECT_FALSE((*steps)[1].resolved_source->warehouse_item_id);
  EXPECT_EQ((*steps)[2], (UnityStepReceipt{"set_object_active", UnityStepStatus::Pending, "", std::nullopt}));
}

// Written back (as inspection evidence keeps it), a result reads again the
// same, "data" member for member.
TEST(GoldenResults, WrittenBackAndReadAgain) {
  // One file for each shape: pretty version 1, version 4 without data, version 4 with steps, and
  // version 5.
  for (const char* name : {"materialize_v1_pretty.result.json", "production_job_v4_failed_no_data.result.json",
                           "production_job_v4_steps.result.json", "yox_prepare_v5.result.json"}) {
    SCOPED_TRACE(name);
    const UnityResult r = read_golden(name);
    // The written text is compared with a second writing, not with the golden file, whose pretty
    // layout the compact form does not keep.
    const std::string text = kiv::json::to_compact(r);
    auto back = read_unity_result(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, r);
    // Equal values alone could hide a changed member order; equal text shows that a second round
    // changes nothing.
    EXPECT_EQ(kiv::json::to_compact(*back), text);
    // Writing a result must not add an "operation" member.
    EXPECT_EQ(text.find("\"operation\""), std::string::npos);
  }
  EXPECT_EQ(read_golden("yox_prepare_v5.result.json").schema_version, 5);
}

}  // namespace golden_results_test
