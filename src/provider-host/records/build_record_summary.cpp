#include "provider-host/records/build_record_summary.hpp"

#include <algorithm>

#include "common/codec_impl.hpp"

namespace kiv::provider_host {

using json::field;
using json::Unknown;

namespace {

constexpr auto kSnapshotSummary = json::record<SnapshotSummary>(
    "SnapshotSummary", Unknown::Ignore,
    field("attempted", &SnapshotSummary::attempted),
    field("succeeded", &SnapshotSummary::succeeded));

constexpr auto kBridgeSummary = json::record<BridgeSummary>(
    "BridgeSummary", Unknown::Ignore,
    field("jobsRun", &BridgeSummary::jobs_run),
    field("allSucceeded", &BridgeSummary::all_succeeded),
    field("lastOperation", &BridgeSummary::last_operation));

constexpr auto kLocalVpmSummary = json::record<LocalVpmSummary>(
    "LocalVpmSummary", Unknown::Ignore,
    field("attempted", &LocalVpmSummary::attempted),
    field("published", &LocalVpmSummary::published),
    field("packageId", &LocalVpmSummary::package_id));

constexpr auto kValidationSummary = json::record<ValidationSummary>(
    "ValidationSummary", Unknown::Ignore,
    field("status", &ValidationSummary::status));

constexpr auto kEvidenceSummary = json::record<EvidenceSummary>(
    "EvidenceSummary", Unknown::Ignore,
    field("snapshot", &EvidenceSummary::snapshot),
    field("bridge", &EvidenceSummary::bridge),
    field("localVpm", &EvidenceSummary::local_vpm),
    field("validation", &EvidenceSummary::validation));

constexpr auto kBuildRecordWire = json::record<BuildRecordWireV02>(
    "BuildRecordWireV02", Unknown::Ignore,
    field("recordId", &BuildRecordWireV02::record_id),
    field("taskId", &BuildRecordWireV02::task_id),
    field("planId", &BuildRecordWireV02::plan_id),
    field("mode", &BuildRecordWireV02::mode),
    field("status", &BuildRecordWireV02::status),
    field("stages", &BuildRecordWireV02::stages),
    field("evidenceSummary", &BuildRecordWireV02::evidence_summary),
    field("restoreAttempted", &BuildRecordWireV02::restore_attempted),
    field("restoreSucceeded", &BuildRecordWireV02::restore_succeeded),
    field("startedAt", &BuildRecordWireV02::started_at),
    field("finishedAt", &BuildRecordWireV02::finished_at));

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

KIV_JSON_RECORD(SnapshotSummary, kSnapshotSummary)
KIV_JSON_RECORD(BridgeSummary, kBridgeSummary)
KIV_JSON_RECORD(LocalVpmSummary, kLocalVpmSummary)
KIV_JSON_RECORD(ValidationSummary, kValidationSummary)
KIV_JSON_RECORD(EvidenceSummary, kEvidenceSummary)
KIV_JSON_RECORD(BuildRecordWireV02, kBuildRecordWire)

BuildRecordWireV02 summarize_build_record(const orchestrator::BuildRecordV01& record) {
  BuildRecordWireV02 wire;
  wire.record_id = record.record_id;
  wire.task_id = record.task_id;
  wire.plan_id = record.plan_id;
  wire.mode = record.mode;
  wire.status = record.status;
  wire.stages = {"inspect", "snapshot", "execute", "validate", "completed"};
  wire.started_at = record.started_at;
  wire.finished_at = record.completed_at;

  auto& summary = wire.evidence_summary;
  if (record.snapshot) {
    summary.snapshot.attempted = true;
    summary.snapshot.succeeded = record.snapshot->verified;
    wire.restore_attempted = record.snapshot->restore_attempted;
    wire.restore_succeeded = record.snapshot->restore_succeeded;
  }

  const auto& jobs = record.bridge_jobs;
  summary.bridge.jobs_run = jobs.size();
  if (!jobs.empty()) {
    summary.bridge.all_succeeded = std::all_of(jobs.begin(), jobs.end(), [](const auto& job) {
      return equals_ignoring_ascii_case(job.status, "succeeded");
    });
    summary.bridge.last_operation = jobs.back().operation;
  }

  if (record.local_vpm) {
    summary.local_vpm.attempted = true;
    summary.local_vpm.published = !record.local_vpm->archive_sha256.empty();
    summary.local_vpm.package_id = record.local_vpm->package_id;
  }

  if (!record.validation) {
    summary.validation.status = "skipped";
  } else {
    summary.validation.status = record.validation->unity_validated ? "passed" : "failed";
  }
  return wire;
}

}  // namespace kiv::provider_host
