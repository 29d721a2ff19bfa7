// The condensed build record returned to the front end.
#include "provider-host/records/build_record_summary.hpp"

#include <gtest/gtest.h>

#include "common/codec_io.hpp"

namespace build_record_summary_test {

using namespace kiv::orchestrator;
using kiv::provider_host::BuildRecordWireV02;
using kiv::provider_host::summarize_build_record;

// Pins the JSON that the front end gets for a build record. A bare record is built with no
// evidence at all, summarised and written as compact text, which is compared as a whole string and
// then read back. A table of small edits to that same bare record then covers one kind of evidence
// at a time, looking for the matching fragment in the text. The literals are compared as text, so
// key order and written nulls count as part of the wire form.
BuildRecordV01 bare_record() {
  BuildRecordV01 r;
  r.schema_version = "0.1";
  r.record_id = "build-1";
  r.task_id = "task-1";
  r.plan_id = "plan-1";
  r.mode = MaterialEntryMode::LocalReusableVpm;
  r.status = BuildRecordStatus::Failed;
  r.started_at = "t0";
  r.completed_at = "t1";
  return r;
}

// Takes the status first, while the evidence struct wants the operation before it. Both are
// strings, so a swapped call would still compile.
BridgeJobEvidenceV01 job(std::string status, std::string operation) {
  return BridgeJobEvidenceV01{"cmd", std::move(operation), std::move(status), {}, {}};
}

TEST(BuildRecordSummary, RecordWithoutEvidence) {
  const auto wire = summarize_build_record(bare_record());
  // Groups without evidence are still written, with false, 0, null or "skipped" in place of
  // missing keys, and the full stage list appears although the status is failed.
  EXPECT_EQ(kiv::json::to_compact(wire),
            R"({"recordId":"build-1","taskId":"task-1","planId":"plan-1","mode":"local_reusable_vpm",)"
            R"("status":"failed","stages":["inspect","snapshot","execute","validate","completed"],)"
            R"("evidenceSummary":{"snapshot":{"attempted":false,"succeeded":null},)"
            R"("bridge":{"jobsRun":0,"allSucceeded":null,"lastOperation":null},)"
            R"("localVpm":{"attempted":false,"published":null,"packageId":null},)"
            R"("validation":{"status":"skipped"}},)"
            R"("restoreAttempted":false,"restoreSucceeded":null,"startedAt":"t0","finishedAt":"t1"})");
  // Reads the indented text rather than the compact one, so the reader must cope with whitespace
  // and turn each null back into an unset value for the equality below to hold.
  auto back = kiv::json::from_text<BuildRecordWireV02>(kiv::json::to_pretty(wire));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, wire);
}

TEST(BuildRecordSummary, EvidenceIsCondensed) {
  struct Case {
    std::string name;
    std::function<void(BuildRecordV01&)> edit;
    std::string expected_fragment;
  };
  // Each fragment closes its inner object, so an additional key at its end would break the match.
  // Two jobs, "succeeded" then "failed", give jobsRun 2, allSucceeded false and the operation of
  // the last job, "x". For a package, the sixth member decides: "abc" gives published true, an
  // empty string gives false, and attempted stays true in both.
  const std::vector<Case> cases = {
      {"statuses differing in case all succeeded",
       [](auto& r) { r.bridge_jobs = {job("Succeeded", "import"), job("SUCCEEDED", "validate")}; },
       R"("bridge":{"jobsRun":2,"allSucceeded":true,"lastOperation":"validate"})"},
      {"one failed job", [](auto& r) { r.bridge_jobs = {job("succeeded", "import"), job("failed", "x")}; },
       R"("bridge":{"jobsRun":2,"allSucceeded":false,"lastOperation":"x"})"},
      {"snapshot verified, restore without outcome",
       [](auto& r) { r.snapshot = BuildSnapshotEvidenceV01{"s", true, true, std::nullopt}; },
       R"("snapshot":{"attempted":true,"succeeded":true})"},
      {"restore values from the snapshot",
       [](auto& r) { r.snapshot = BuildSnapshotEvidenceV01{"s", false, true, false}; },
       R"("restoreAttempted":true,"restoreSucceeded":false)"},
      {"published package",
       [](auto& r) { r.local_vpm = LocalVpmEvidenceV01{"com.kiv.p", "", "", "", "", "abc", ""}; },
       R"("localVpm":{"attempted":true,"published":true,"packageId":"com.kiv.p"})"},
      {"package without archive digest",
       [](auto& r) { r.local_vpm = LocalVpmEvidenceV01{"com.kiv.p", "", "", "", "", "", ""}; },
       R"("localVpm":{"attempted":true,"published":false,"packageId":"com.kiv.p"})"},
      {"validated", [](auto& r) { r.validation = BuildValidationEvidenceV01{"l", true, {}, {}}; },
       R"("validation":{"status":"passed"})"},
      {"not validated", [](auto& r) { r.validation = BuildValidationEvidenceV01{"l", false, {}, {}}; },
       R"("validation":{"status":"failed"})"},
  };
  for (const auto& c : cases) {
    // A new record for each case keeps evidence set by one edit out of the next.
    BuildRecordV01 record = bare_record();
    c.edit(record);
    const std::string text = kiv::json::to_compact(summarize_build_record(record));
    EXPECT_NE(text.find(c.expected_fragment), std::string::npos) << c.name << ": " << text;
  }
}

}  // namespace
