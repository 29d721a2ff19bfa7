// The condensed build record that "production.getBuildRecord" returns: the
// identifiers, mode, status and times of a stored build record, the fixed
// list of execution stages, and one summary per kind of evidence. Every
// member is always written; absent optional values are written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/codec.hpp"
#include "orchestrator/records/build_records.hpp"

namespace kiv::provider_host {

struct SnapshotSummary {
  bool attempted = false;            // the record has snapshot evidence
  std::optional<bool> succeeded;     // that evidence's verified flag

  bool operator==(const SnapshotSummary&) const = default;
};
KIV_JSON_CODEC(SnapshotSummary);

struct BridgeSummary {
  std::uint64_t jobs_run = 0;
  std::optional<bool> all_succeeded;          // none when no job ran
  std::optional<std::string> last_operation;  // none when no job ran

  bool operator==(const BridgeSummary&) const = default;
};
KIV_JSON_CODEC(BridgeSummary);

struct LocalVpmSummary {
  bool attempted = false;
  std::optional<bool> published;  // a non-empty archive digest
  std::optional<std::string> package_id;

  bool operator==(const LocalVpmSummary&) const = default;
};
KIV_JSON_CODEC(LocalVpmSummary);

struct ValidationSummary {
  std::string status;  // "skipped", "passed" or "failed"

  bool operator==(const ValidationSummary&) const = default;
};
KIV_JSON_CODEC(ValidationSummary);

struct EvidenceSummary {
  SnapshotSummary snapshot;
  BridgeSummary bridge;
  LocalVpmSummary local_vpm;
  ValidationSummary validation;

  bool operator==(const EvidenceSummary&) const = default;
};
KIV_JSON_CODEC(EvidenceSummary);

struct BuildRecordWireV02 {
  std::string record_id;
  std::string task_id;
  std::string plan_id;
  orchestrator::MaterialEntryMode mode = orchestrator::MaterialEntryMode::DirectUnityPackage;
  orchestrator::BuildRecordStatus status = orchestrator::BuildRecordStatus::Succeeded;
  std::vector<std::string> stages;
  EvidenceSummary evidence_summary;
  bool restore_attempted = false;
  std::optional<bool> restore_succeeded;
  std::string started_at;
  std::string finished_at;

  bool operator==(const BuildRecordWireV02&) const = default;
};
KIV_JSON_CODEC(BuildRecordWireV02);

// Condenses a stored build record: copies its identifiers, mode, status and
// times, lists the five stages "inspect", "snapshot", "execute", "validate",
// "completed" whatever the outcome, and derives the evidence summaries.
BuildRecordWireV02 summarize_build_record(const orchestrator::BuildRecordV01& record);

}  // namespace kiv::provider_host
