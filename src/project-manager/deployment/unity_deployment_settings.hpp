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

struct UnityDeploymentSettings {
  // "https://<trace host>/cdn-cgi/trace"
  std::string region_trace_url;
  UnityCliDownloadSettings cli;
  // MD5 of the global and the China editor installer, 32 lower-case hex digits.
  std::string editor_global_md5;
  std::string editor_china_md5;
};

// The shipped settings: no release value is pinned yet, so every download
// and region look fails closed.
inline UnityDeploymentSettings shipped_unity_deployment_settings() { return {}; }

}  // namespace kiv::project_manager
