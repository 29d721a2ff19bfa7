// The system's side of running an approved production plan in the editor,
// and of staging a production job's source package.
//
// The plan does not travel inside the bridge request: `write_production_plan`
// writes it byte for byte as `.kiv/bridge/plan-<command id>.json` and returns
// the file's reference and digest, which `build_production_job_bridge_command`
// puts into the `execute_production_job` request. The editor re-reads the
// file and refuses to run a plan whose digest differs.
//
// `stage_production_imports` proves that a job's source package still has
// the digest the caller recorded, unpacks it into
// `.kiv/imports/prodjob-<command id>` and returns the folder and the digest
// of its `manifest.sha256`.
//
// Every failure is one message text; the caller decides how it reaches the
// user.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "orchestrator/records/bridge_records.hpp"

namespace kiv::unity_bridge {

// The plan schema version the editor runs.
inline constexpr std::string_view kProductionPlanSchemaVersion = "0.3";

struct WrittenPlan {
  std::string plan_ref;   // ".kiv/bridge/plan-<command id>.json"
  std::string plan_hash;  // digest text of the plan's bytes
  bool operator==(const WrittenPlan&) const = default;
};

Result<WrittenPlan, std::string> write_production_plan(const std::filesystem::path& project_root,
                                                       std::string_view command_id,
                                                       std::string_view plan_text);

// The preconditions of an `execute_production_job` request.
Result<void, std::string> production_job_request(
    std::string_view command_id, std::string_view project_id, bool dry_run,
    const std::optional<std::string>& expected_project_fingerprint, const WrittenPlan& plan,
    std::string_view plan_schema_version);

Result<orchestrator::BridgeCommand, std::string> build_production_job_bridge_command(
    std::string_view command_id, std::string_view project_id, bool dry_run,
    const std::optional<std::string>& expected_project_fingerprint, const WrittenPlan& plan,
    std::string_view plan_schema_version);

struct StagedImports {
  std::string folder;           // the staging folder's full path as text
  std::string manifest_digest;  // digest text of its manifest.sha256
};

Result<StagedImports, std::string> stage_production_imports(
    const std::filesystem::path& source_artifact, const std::filesystem::path& project_root,
    std::string_view command_id, std::string_view expected_digest);

}  // namespace kiv::unity_bridge
