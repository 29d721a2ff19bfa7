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

// The shipped settings: the values public sources give, each with where it
// was read. What no public text gives stays empty and fails closed: the
// command-line tool's size and SHA-256 (so it is never downloaded) and the
// China edition's MD5 (so no China installer is trusted).
inline UnityDeploymentSettings shipped_unity_deployment_settings() {
  UnityDeploymentSettings settings;
  // The trace endpoint the network check already uses (network_endpoints.cpp).
  settings.region_trace_url = "https://www.cloudflare.com/cdn-cgi/trace";
  // Unity's public CLI CDN: host and layout as Unity's install scripts for
  // other versions of the tool name them, with this version put in; the
  // China CDN's host is the global one's with unitychina.cn.
  settings.cli.download_url = "https://public-cdn.cloud.unity3d.com/hub/prod/cli/1.0.0-beta.11/unity-windows-x64.exe";
  settings.cli.china_url = "https://public-cdn.cloud.unitychina.cn/hub/prod/cli/1.0.0-beta.11/unity-windows-x64.exe";
  // Verbatim in winget-pkgs, manifests/u/Unity/Unity/2022/2022.3.22f1/
  // Unity.Unity.2022.installer.yaml, and in the Chocolatey package of
  // jtcmedia/chocolatey-packages (unity/tools/chocolateyinstall.ps1).
  settings.editor.global_installer_url =
      "https://download.unity3d.com/download_unity/887be4894c44/Windows64EditorInstaller/"
      "UnitySetup64-2022.3.22f1.exe";
  // The same path on the China download host that winget's China-edition
  // manifests (manifests/u/Unity/Unity/CN) name.
  settings.editor.china_installer_url =
      "https://download.unitychina.cn/download_unity/887be4894c44/Windows64EditorInstaller/"
      "UnitySetup64-2022.3.22f1.exe";
  settings.editor.china_download_domain = "unitychina.cn";
  // Unity's release-notes page of the release (unity.com/releases/editor/whats-new/<version>).
  settings.editor.release_notes_url = "https://unity.com/releases/editor/whats-new/2022.3.22f1";
  // The mirror's download page as the NoUnityCN project's README gives its
  // form (nounitycn.top/download?v=<Unity Hub link>).
  settings.editor.mirror_page_url = "https://nounitycn.top/download?v=unityhub%3A%2F%2F2022.3.22f1%2F887be4894c44";
  // Verbatim in the Hub's per-version data as copied by
  // xwxbug/Unity3DInstallerDownloader (2022/2022.3.22f1.cmd, the "::hash:"
  // line above the Windows64EditorInstaller download of this changeset).
  settings.editor.global_md5 = "4b5bcea63f3de8377e69d127d3ce4c1d";
  return settings;
}

}  // namespace kiv::project_manager
