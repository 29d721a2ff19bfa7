// The Unity Editor installer: puts release 2022.3.22f1 onto the machine
// without Unity Hub. It tries the editions of the download policy (global,
// then China) and, for each, its sources (Unity's own endpoint, then the
// "nounitycn" mirror page); keeps verified installers in a cache folder per
// edition with an "acquisition.json" beside each fresh download; checks
// every file by size, MD5, SHA-256 and signer before it is run; runs it
// silently; and checks the installed editor's version resource. When
// nothing works the answer is "kiv.deployment.hub_fallback_required".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/codec.hpp"
#include "common/file_io.hpp"
#include "common/result.hpp"
#include "orchestrator/records/deployment_records.hpp"
#include "platform/file_version_reader.hpp"
#include "project-manager/deployment/unity_deployment_settings.hpp"
#include "project-manager/installers/installer_road.hpp"

namespace kiv::project_manager {

inline constexpr std::string_view kEditorDownloadFailed = "kiv.deployment.editor_download_failed";
inline constexpr std::string_view kEditorDownloadTimeout = "kiv.deployment.editor_download_timeout";
inline constexpr std::string_view kEditorHttpFailed = "kiv.deployment.editor_http_failed";
inline constexpr std::string_view kEditorRedirectFailed = "kiv.deployment.editor_redirect_failed";
inline constexpr std::string_view kEditorRegionalRedirect = "kiv.deployment.editor_regional_redirect";
inline constexpr std::string_view kEditorIntegrityFailed = "kiv.deployment.editor_integrity_failed";
inline constexpr std::string_view kEditorInstallerName = "UnitySetup64-2022.3.22f1.exe";
inline constexpr std::uint64_t kMaxEditorInstallerBytes = 4'294'967'296;  // 4 GiB
inline constexpr std::uint64_t kMaxMirrorPageBytes = 2'000'000;
inline constexpr std::string_view kEditorUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) KIV-N1";

// The record written beside a freshly downloaded, verified installer.
struct UnityEditorAcquisition {
  orchestrator::EditorDownloadSource source = orchestrator::EditorDownloadSource::Official;
  std::string source_page;
  std::string download_route;
  std::string version;
  orchestrator::EditorEdition edition = orchestrator::EditorEdition::Global;
  std::string requested_changeset;
  std::string expected_md5;
  std::string file_sha256;
};
KIV_JSON_CODEC(UnityEditorAcquisition);

// A checked installer: the edition its digest identified, its SHA-256, and
// the open file it was checked from (the installer runs from it).
struct EditorInstallerCheck {
  orchestrator::EditorEdition edition = orchestrator::EditorEdition::Global;
  std::string sha256;
  common::File file;
};

// The global digest matches only when the global edition is expected; the
// China digest matches whatever is expected; anything else is no match.
std::optional<orchestrator::EditorEdition> match_editor_installer_md5(std::string_view md5,
                                                                     orchestrator::EditorEdition expected,
                                                                     const EditorInstallerSettings& settings);

// Size (1 byte to 4 GiB), one 256 KiB-block pass of MD5 and SHA-256, the
// digest's edition and its signer; reports "verifying" at the start, at
// most once a second and, with the matched version, at the end.
Result<EditorInstallerCheck, DeploymentCode> verify_editor_installer_file(
    const std::filesystem::path& path, orchestrator::EditorEdition expected, const EditorInstallerSettings& settings,
    const InstallerServices& services, const StepCallback& report);

// The first href="..." value equal to the global installer URL.
std::optional<std::string> find_official_installer_link(std::string_view page, const EditorInstallerSettings& settings);

// Whether `url`'s host is the China download domain or below it.
bool is_china_download_host(std::string_view url, const EditorInstallerSettings& settings);

// The editor's cached installer of `edition`.
std::filesystem::path unity_editor_installer_path(const std::filesystem::path& data_root,
                                                  orchestrator::EditorEdition edition);

struct UnityEditorInstallRequest {
  std::filesystem::path data_root;
  std::string editor_root;
  orchestrator::EditorDownloadPolicy policy;
  EditorInstallerSettings settings;
  std::shared_ptr<const platform::FileVersionReader> version_reader = platform::system_file_version_reader();
};

// The installed edition's editor folder (editor root / version), or a code.
Result<std::filesystem::path, DeploymentCode> install_unity_editor(const UnityEditorInstallRequest& request,
                                                                   const InstallerServices& services,
                                                                   const StepCallback& report);

}  // namespace kiv::project_manager
