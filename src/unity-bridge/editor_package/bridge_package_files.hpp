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

// The files of the core bridge package in table order: each script (one
// class each, named for it) is followed by its .meta, and a folder appears
// as its .meta.
std::span<const BridgePackageFile> core_bridge_package_files();

// The files of the production part under "Editor/Yox": the folder's .meta,
// then each script followed by its .meta. The production entry point lives
// here.
std::span<const BridgePackageFile> production_bridge_package_files();

// The three files of the Modular Avatar stub package of staging projects:
// package.json, the assembly definition and StubComponents.cs.
std::span<const BridgePackageFile> modular_avatar_stub_files();

// Package paths that earlier versions of the package held and this one does
// not (a script before its .meta). An install removes them: a class moved to
// a file of its own would otherwise be compiled twice.
std::span<const std::string_view> retired_bridge_package_paths();

}  // namespace kiv::unity_bridge
