// Runs of a Unity command-line tool: the managed tool (kind "unity_cli") or
// the command-line face of an installed Unity Hub ("hub_cli"). A candidate
// is probed before it is trusted (signer, version, help texts, install
// path); a step then installs the editor through the managed road or the
// Android modules, and the tool's JSON answers become error codes.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/process/process_runner.hpp"
#include "orchestrator/records/deployment_records.hpp"
#include "platform/signature_verifier.hpp"
#include "project-manager/installers/installer_road.hpp"
#include "project-manager/readers/unity_cli_result.hpp"

namespace kiv::project_manager {

inline constexpr std::string_view kUnityEditorVersion = "2022.3.22f1";
inline constexpr std::string_view kUnityEditorChinaVersion = "2022.3.22f1c1";
inline constexpr std::string_view kUnityEditorChangeset = "887be4894c44";
inline constexpr std::string_view kHubCliVersionLabel = "legacy-hub-cli";
inline constexpr std::size_t kUnityCliOutputLimit = 65'536;
inline constexpr std::uint64_t kUnityCliMaxFileBytes = 268'435'456;  // 256 MiB

inline constexpr std::string_view kActionRefused = "kiv.deployment.action_refused";
inline constexpr std::string_view kVendorResultUnreadable = "kiv.deployment.vendor_result_unreadable";
inline constexpr std::string_view kVendorInstallFailed = "kiv.deployment.vendor_install_failed";
inline constexpr std::string_view kEditorSourceChanged = "kiv.deployment.editor_source_changed";
inline constexpr std::string_view kHubFallbackRequired = "kiv.deployment.hub_fallback_required";
inline constexpr std::string_view kEditorRegistrationFailed = "kiv.deployment.editor_registration_failed";

// Runs `program` with the tool's environment (Unity credentials removed,
// the four non-interactive switches set) and a 64 KiB output cap; a run
// that cannot be started is "kiv.deployment.process_failed".
Result<orchestrator::ProcessOutput, DeploymentCode> run_unity_cli(orchestrator::ProcessRunner& runner,
                                                                  const std::filesystem::path& program,
                                                                  std::vector<std::string> arguments,
                                                                  std::chrono::seconds limit);

// SHA-256 of a file of 1 byte to 256 MiB, or nothing.
std::optional<std::string> sha256_file_bounded(const std::filesystem::path& path);

// The installer record of a tool that passes every check against
// `editor_root`, or nothing.
std::optional<orchestrator::DeploymentInstaller> probe_unity_cli(orchestrator::ProcessRunner& runner,
                                                                 const platform::SignatureVerifier& signatures,
                                                                 const std::filesystem::path& path,
                                                                 orchestrator::InstallerKind kind,
                                                                 std::string_view editor_root);

// The code of a managed tool's "--format json" install answer.
Result<void, DeploymentCode> read_cli_install_result(const orchestrator::ProcessOutput& output,
                                                     orchestrator::DeploymentAction action);
// Success only for a clean "editors add" answer without errors.
Result<void, DeploymentCode> read_cli_editors_add_result(const orchestrator::ProcessOutput& output);

// "md5-" and the padded base64 of the 32 hex digits of `md5_hex`; empty
// when the digest is not set.
std::string expected_editor_checksum(std::string_view md5_hex);

// Installs the editor without Unity Hub; answers the installed editor's
// folder (the editor root joined with the edition's version).
using EditorInstallRoad = std::function<Result<std::filesystem::path, DeploymentCode>(
    const orchestrator::EditorDownloadPolicy& policy, const StepCallback& report)>;

struct UnityCliStep {
  orchestrator::DeploymentAction action = orchestrator::DeploymentAction::InstallEditor;
  orchestrator::DeploymentInstaller installer;
  orchestrator::EditorDownloadPolicy policy;
  std::string editor_checksum;  // `expected_editor_checksum` of the global installer
  EditorInstallRoad install_editor;
};

// One "install_editor" or "add_android_modules" step through the plan's
// tool, probed again first.
Result<void, DeploymentCode> run_unity_cli_step(orchestrator::ProcessRunner& runner,
                                                const platform::SignatureVerifier& signatures,
                                                const UnityCliStep& step, const StepCallback& report);

}  // namespace kiv::project_manager
