// The preparation of a line's managed work project: the project is created
// from nothing at the line's `projectRoot` (Unity folders, manifests, editor
// version file, the managed ".kiv" folders and the run marker), the VRChat
// packages are resolved into it from the adapter's isolated package
// environment, and the editor bridge package is installed.
//
// Project files are written directly: the project did not exist before, and
// a failed preparation leaves what it wrote (a second attempt then stops at
// the existing project). Only the package-environment steps are serialised
// across the process, by the "Yox VPM environment" lock.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "project-manager/known_packages/known_packages.hpp"
#include "project-manager/records/package_records.hpp"

namespace kiv::provider_host {

class YoxProductionAdapter;

inline constexpr std::string_view kRunMarkerFile = ".kiv/yox-run.txt";
inline constexpr std::string_view kEmptyVpmManifest = "{\"dependencies\":{},\"locked\":{}}\n";
inline constexpr std::string_view kModularAvatarRepositoryName = "Modular Avatar";

// "m_EditorVersion: <version>" and one line feed.
std::string project_version_text(std::string_view editor_version);
// The default Unity package manifest of a new work project (1,499 bytes).
std::string default_package_manifest_text();

// One request per pin in key order with its version; without pins the SDK
// and Modular Avatar, without versions.
std::vector<project_manager::PackageRequestV1> preparation_package_requests(const orchestrator::TextMap& pins);

// The known-package rows whose repositories the preparation registers: rows
// of the automatic class that carry legacy-install evidence (or are the
// Avatar Optimizer row) and whose package is pinned; in table order.
std::vector<const project_manager::KnownPackage*> preparation_repository_rows(const orchestrator::TextMap& pins);

// Answers the task runtime's cancelled error once the task must stop.
using CancellationCheck = std::function<Result<void, orchestrator::AppErrorV1>()>;

// The adapter operation. Failures: editor_unavailable, project_exists,
// project_failed, dependencies_conflict, dependencies_unavailable, the
// package environment's own errors and the task's cancellation (checked
// once the repositories are registered).
Result<void, orchestrator::AppErrorV1> prepare_work_project(YoxProductionAdapter& adapter,
                                                           const orchestrator::ProductionRun& line,
                                                           const CancellationCheck& fail_if_cancelled);
Result<void, orchestrator::AppErrorV1> prepare_work_project(YoxProductionAdapter& adapter,
                                                           const orchestrator::ProductionRun& line,
                                                           orchestrator::TaskContext& task);

}  // namespace kiv::provider_host
