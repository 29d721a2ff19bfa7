// The values the Unity side of deployment is pinned to: download addresses,
// the managed command-line tool's size and digest, and the editor
// installers' MD5 digests. They belong to the vendors' releases and are
// settings; a value left unset fails closed (nothing is downloaded, planned
// or trusted on its account).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kiv::project_manager {

struct UnityCliDownloadSettings {
  // "https://<global CDN>/hub/prod/cli/1.0.0-beta.11/unity-windows-x64.exe"
  std::string download_url;
  // The same path on the China CDN: the one other place a redirect may lead.
  std::string china_url;
  std::optional<std::uint64_t> expected_size;
  std::string expected_sha256;  // 64 lower-case hex digits
};

// The Unity Editor installer of release 2022.3.22f1: its two official
// endpoints, the pages sent as Referer, the mirror page and the expected
// MD5 of each edition's installer.
struct EditorInstallerSettings {
  // ".../download_unity/887be4894c44/Windows64EditorInstaller/UnitySetup64-2022.3.22f1.exe"
  // on the Unity editor download host and on the Unity China download host.
  std::string global_installer_url;
  std::string china_installer_url;
  // ".../releases/editor/whats-new/2022.3.22f1"
  std::string release_notes_url;
  // ".../download?v=unityhub%3A%2F%2F2022.3.22f1%2F887be4894c44" on the mirror site.
  std::string mirror_page_url;
  // The China download domain; its subdomains count too.
  std::string china_download_domain;
  std::string global_md5;  // 32 lower-case hex digits
  std::string china_md5;
};

struct UnityDeploymentSettings {
  // "https://<trace host>/cdn-cgi/trace"
  std::string region_trace_url;
  UnityCliDownloadSettings cli;
  EditorInstallerSettings editor;
};

// The shipped settings: no release value is pinned yet, so every download
// and region look fails closed.
inline UnityDeploymentSettings shipped_unity_deployment_settings() { return {}; }

}  // namespace kiv::project_manager
