// The editor bridge package as the back end carries it: the files of
// src/unity-bridge/editor_package, embedded at build time, written byte for
// byte into a project's Packages folder.
#pragma once

#include <span>
#include <string_view>

namespace kiv::unity_bridge {

inline constexpr std::string_view kBridgePackageName = "com.tu-m.kiv";
inline constexpr std::string_view kModularAvatarStubPackageName = "osmire.dev.modular-avatar.core";

struct BridgePackageFile {
  std::string_view path;     // relative to the package folder, "/" separated
  std::string_view content;  // the file's bytes
};

// The 18 files of the core bridge package in table order: each script is
// followed by its .meta, and a folder appears as its .meta.
std::span<const BridgePackageFile> core_bridge_package_files();

// The 33 files of the production part under "Editor/Yox": the folder's
// .meta, then each script followed by its .meta. The production entry
// point lives here.
std::span<const BridgePackageFile> production_bridge_package_files();

// The three files of the Modular Avatar stub package of staging projects:
// package.json, the assembly definition and StubComponents.cs.
std::span<const BridgePackageFile> modular_avatar_stub_files();

}  // namespace kiv::unity_bridge
