// Inspection of a material source: a folder of Unity packages (files ending
// in ".unitypackage") and an optional dependency declaration. Every package
// is digested and its pathname records are read (never extracted); the
// asset paths are classified for executable content; the whole becomes a
// `SourceFolderInspectionV01` with two fingerprints. The inspection only
// reads, and fails on any link inside the source instead of following it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/source_inspection.hpp"
#include "orchestrator/records/task_records.hpp"
#include "project-manager/projects/io_error.hpp"

namespace kiv::unity_bridge {

Result<orchestrator::SourceFolderInspectionV01, orchestrator::AppErrorV1> inspect_material_source(
    std::string_view source_path, std::string_view correlation_id);

// The error record of a read failure: `code`, category validation, message
// key "errors.material.sourceUnreadable" and the parameter "reason", the
// short description of the failure's kind (its message is not carried).
orchestrator::AppErrorV1 new_material_io_error(std::string_view code, std::string_view correlation_id,
                                               const project_manager::IoError& failure);

// The package files below `root`, depth first with each folder's entries in
// byte order of their names. A link anywhere fails the walk.
Result<std::vector<std::filesystem::path>, project_manager::IoError> collect_source_package_files(
    const std::filesystem::path& root);

// The path of `file` below `root`, its name components joined with "/"
// (invalid UTF-8 replaced with U+FFFD).
std::string source_relative_path_text(const std::filesystem::path& root,
                                      const std::filesystem::path& file);

// The intake hash text of a record value: compact JSON, keys in record order.
std::string intake_hash_text(const json::Value& value);

}  // namespace kiv::unity_bridge
