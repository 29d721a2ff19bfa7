// Asset identity of extracted Unity packages and the import plan built from
// them.
//
// An extracted Unity package holds one folder per asset, named by the asset's
// GUID, with "pathname", "asset.meta" and (unless the asset is a folder)
// "asset". Before anything is copied into a work project, every folder is
// checked here: its name, its metadata and its path agree on one GUID, no
// GUID is claimed by two paths, and two packages that carry one path carry the
// same bytes there. The accepted files are added to one `ImportPlan` shared by
// the whole import.
//
// Nothing here follows a symbolic link: a linked "asset" is not a regular
// file and is skipped, a linked "asset.meta" or material cannot be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "unity-bridge/bridge/bridge_run.hpp"

namespace kiv::provider_host {

// Reads of package metadata, materials and bridge results stop here.
inline constexpr std::uint64_t kAdapterFileReadLimit = unity_bridge::kBridgeResultReadLimit;

// Target path relative to the project ("Assets/..." or that with ".meta")
// to the extracted source file; ordered by the target's bytes.
using ImportPlan = std::map<std::string, std::filesystem::path>;
// GUID as the asset folder spells it, to the asset path that claimed it first.
using AssetGuidMap = std::map<std::string, std::string>;
// Known-package row to the shader GUIDs that imported materials reference.
using ShaderReferences = std::map<std::size_t, std::set<std::string>>;

// The path rule every package asset path satisfies: longer than 6 bytes,
// under "Assets/", and every '/'-piece a name the Windows name rule accepts
// (winpath::portable_file_name_fault: not empty, "." or "..", no reserved or
// control character, no trailing '.' or ' ', no device name).
bool is_supported_package_asset_path(std::string_view path);

// 32 ASCII hexadecimal digits, either case.
bool is_unity_guid_text(std::string_view text);

// Checks one asset folder whose "pathname" gave `asset_path` (already
// accepted by the path rule) and plans its files. Entries added before a
// failure stay; the caller abandons the whole import then.
Result<void, orchestrator::AppErrorV1> plan_package_asset_import(const std::filesystem::path& asset_folder,
                                                                 const std::string& asset_path, ImportPlan& plan,
                                                                 AssetGuidMap& guids, ShaderReferences& shaders,
                                                                 std::vector<std::string>& material_asset_paths);

}  // namespace kiv::provider_host
