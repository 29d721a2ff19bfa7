// The editor side of the production adapter: the editor bridge package
// written into a work project, the one Unity Editor release production
// accepts, whether an Editor holds a work project, and starting the Editor
// on a work project for the user.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lines/selection_records.hpp"
#include "unity-bridge/bridge/bridge_run.hpp"
#include "unity-bridge/editor_package/bridge_package_files.hpp"

namespace kiv::platform {
class EditorLockProbe;
}
namespace kiv::provider_host {

class EditorVerifier;

inline constexpr std::string_view kBridgePackageFolder = "Packages/com.tu-m.kiv";
inline constexpr std::string_view kUnityLockFile = "Temp/UnityLockfile";
inline constexpr std::string_view kEditorUnavailableText =
    "No verified 2022.3.22f1 / 2022.3.22f1c1 Editor. Prepare it in Avatar environment settings.";

// The file tables of the bridge package, written in order.
using BridgePackageTables = std::span<const std::span<const unity_bridge::BridgePackageFile>>;

// The tables the product writes: the core files, then the production files.
BridgePackageTables default_bridge_package_tables();

// Whether the project's copy of one bridge package file must be written
// again: it cannot be read (missing, a folder, a link in the way) or its
// bytes differ from the embedded content. Never fails.
bool check_bridge_package_file_differs(const std::filesystem::path& project,
                                       const unity_bridge::BridgePackageFile& file);

// The options of a bridge run of `editor`: 1200 seconds, the system's
// process runner, the ordinary bridge entry point.
unity_bridge::BridgeRunOptions new_bridge_run_options(std::string_view editor);

// Writes every file of `tables` whose content differs from what the project
// holds (in place, parents created) and returns how many were written; 0
// means the package was current. Then removes the package's retired files
// the project still holds (not counted). A linked file or folder under the
// package is never written or removed through. Failure: "project_failed"
// with the I/O text; the files written or removed so far stay so.
Result<std::uint32_t, orchestrator::AppErrorV1> install_bridge_package(const std::filesystem::path& project,
                                                                      BridgePackageTables tables);

// The editor at `editor_path`, when it verifies and is "2022.3.22f1" or
// "2022.3.22f1c1" exactly; else "editor_unavailable".
Result<orchestrator::ProductionEditor, orchestrator::AppErrorV1> require_verified_production_editor(
    const EditorVerifier& verifier, std::string_view editor_path);

// Whether an Editor holds the project's "Temp/UnityLockfile". Never fails.
bool is_work_project_open_in_editor(const platform::EditorLockProbe& probe, const std::filesystem::path& project);

// Starts `editor` with "-projectPath" and `project` unless an Editor holds
// the project already. The Editor is started detached (own session, outside
// the host's job), with no standard streams and without the credential
// variables, and is not waited for. Failure: "open_failed" with the I/O text.
Result<void, orchestrator::AppErrorV1> open_work_project_in_editor(const platform::EditorLockProbe& probe,
                                                                   std::string_view editor,
                                                                   std::string_view project);

}  // namespace kiv::provider_host
