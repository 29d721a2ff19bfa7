// Bringing a line's chosen materials into its work project, at preparation
// and at a material change.
//
// Each material's Unity package is obtained (plain, or cached out of its ZIP
// archive), hashed, checked against the digest a Recipe recorded, extracted
// into ".kiv/imports/prodjob-<commandId>" and checked asset by asset. Copies
// of known shared packages that a material carries are set aside and either
// dropped (the package is installed from its repository instead) or planned
// like any other asset. The whole plan is checked against a case-insensitive
// file system and copied into "Assets"; at a change the previous materials'
// files are removed first.
//
// Package digests here are bare hex (64 lower-case digits); the staging of
// the extraction compares the system's "sha256:<hex>" form, which the import
// hands it. Nothing is written or deleted through a linked folder of the
// work project: such a path fails the import with import_failed.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/fs_safe.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"

namespace kiv::provider_host {

class YoxProductionAdapter;

inline constexpr std::string_view kReservedAssetFolder = "Assets/KIV";

// What the import asks of its task: whether to stop (the task runtime's
// cancelled error) and where its progress goes.
struct MaterialImportTask {
  std::function<Result<void, orchestrator::AppErrorV1>()> fail_if_cancelled;
  std::function<void(json::Value)> report_progress;
};

// The hooks of a running task (correlation "yox-production").
MaterialImportTask material_import_task_of(orchestrator::TaskContext& task);

// The progress payload of the line's running step with its name replaced by
// `text`. A line without steps is a fatal programming error.
json::Value material_import_progress(const orchestrator::ProductionRun& line, std::string_view text);

// The extraction folder's command id: "<runId>-<index>" at preparation,
// "<runId>-r<revision>-<index>" at a change.
std::string material_import_command_id(const orchestrator::ProductionRun& line, std::size_t index, bool change);

// The import itself. `previous` is none at preparation and the line's
// previous prepared sources at a change; `inputs` are the listed local
// package inputs by sourceId. Returns one prepared source per choice.
Result<std::vector<orchestrator::PreparedSource>, orchestrator::AppErrorV1> import_materials_into_work_project(
    YoxProductionAdapter& adapter, const orchestrator::ProductionRun& line,
    const std::vector<orchestrator::SourceChoice>& choices,
    const std::map<std::string, orchestrator::ProductionSource>& inputs,
    const std::optional<std::vector<orchestrator::PreparedSource>>& previous, const MaterialImportTask& task);

// Whether the path's first component is "Assets" and the path is more than that.
bool is_path_inside_assets_folder(std::string_view relative);

// Removes "Assets/KIV" with everything in it, then "Assets/KIV.meta"
// (whose failure is ignored). A linked "Assets" or "Assets/KIV" is refused.
Result<void, common::FsError> clear_reserved_asset_folder(const std::filesystem::path& project);

// Removes the previous materials' files that `new_targets` does not hold,
// then the folders that became empty (deepest first, never "Assets"), then
// the reserved folder. Failures: import_failed.
Result<void, orchestrator::AppErrorV1> remove_previous_materials(
    const std::filesystem::path& project, const std::vector<orchestrator::PreparedSource>& previous,
    const std::set<std::string>& new_targets);

}  // namespace kiv::provider_host
