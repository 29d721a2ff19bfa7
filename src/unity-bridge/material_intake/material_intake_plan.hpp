// Building the material intake plan from an inspection, its hash and id,
// the check that a source is still what was inspected, the scopes of the
// recovery snapshot, and the two read-only documents the front end shows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/intake_plan.hpp"
#include "orchestrator/records/task_records.hpp"

namespace kiv::unity_bridge {

// The steps in execution order: verify_source, create_snapshot,
// provision_project (only when the target has no regular file
// ProjectSettings/ProjectVersion.txt), the mode's steps, then
// validate_minimum_structure and write_build_record. The plan's hash and id
// are set from its content.
Result<orchestrator::MaterialIntakePlanV01, orchestrator::AppErrorV1>
build_material_intake_plan_for_project(orchestrator::MaterialEntryMode mode, std::string project_id,
                                       std::string project_fingerprint,
                                       orchestrator::SourceFolderInspectionV01 inspection,
                                       const std::filesystem::path& project_folder,
                                       std::string_view correlation_id);

// The digest text of the plan's intake hash text with planId and planHash
// blanked.
Result<std::string, orchestrator::AppErrorV1> compute_material_plan_hash(
    const orchestrator::MaterialIntakePlanV01& plan, std::string_view correlation_id);

// Inspects `source_path` afresh and compares both fingerprints with the
// plan's inspection; a difference is "kiv.material.source_drift".
Result<void, orchestrator::AppErrorV1> check_material_source_drift(
    std::string_view source_path, const orchestrator::SourceFolderInspectionV01& planned,
    std::string_view correlation_id);

std::vector<std::string> material_recovery_snapshot_scopes(orchestrator::RiskDecisionChoice choice);

orchestrator::InspectionDocument copy_source_folder_inspection(
    std::string_view inspection_id, std::string_view inspected_at,
    const orchestrator::SourceFolderInspectionV01& inspection);

orchestrator::PlanDocument build_material_intake_plan(std::string_view inspection_id,
                                                      std::uint64_t revision,
                                                      const orchestrator::MaterialIntakePlanV01& plan);

}  // namespace kiv::unity_bridge
