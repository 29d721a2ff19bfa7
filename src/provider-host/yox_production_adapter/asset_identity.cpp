#include "provider-host/yox_production_adapter/asset_identity.hpp"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/hash.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "common/winpath.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "project-manager/known_packages/known_packages.hpp"

namespace kiv::provider_host {

using orchestrator::AppErrorV1;

namespace detail_asset_identity {

// A regular file that is not a link (lstat; no link is followed).
bool is_plain_regular_file(const std::filesystem::path& path) {
  auto st = common::link_info(path);
  return st && st->kind == common::FileKind::Regular;
}

Result<std::string, AppErrorV1> hash_planned_file(const std::filesystem::path& path) {
  auto digest = common::sha256_file(path);
  if (!digest) return Err(orchestrator::yox_production_error_from_io_error("source_invalid", digest.error()));
  return common::to_hex_lower(std::span<const std::uint8_t>(*digest));
}

}  // namespace detail_asset_identity

bool is_unity_guid_text(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool is_supported_package_asset_path(std::string_view path) {
  if (path.size() <= 6 || !path.starts_with("Assets/")) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('/', start);
    std::string_view piece = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Each folder and the file must be names Windows stores as given.
    if (winpath::portable_file_name_fault(piece)) return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

Result<void, AppErrorV1> plan_package_asset_import(const std::filesystem::path& asset_folder,
                                                   const std::string& asset_path, ImportPlan& plan,
                                                   AssetGuidMap& guids, ShaderReferences& shaders,
                                                   std::vector<std::string>& material_asset_paths) {
  using orchestrator::new_yox_production_error;
  const std::string guid = common::path_to_utf8_lossy(asset_folder.filename());
  if (!is_unity_guid_text(guid)) return Err(new_yox_production_error("source_invalid", "Invalid Unity asset GUID."));

  auto meta = common::read_file_bounded(asset_folder / "asset.meta", kAdapterFileReadLimit);
  if (!meta) {
    return Err(new_yox_production_error("source_invalid",
                                        fmt::format("Read metadata for {}: {}", asset_path, meta.error().message)));
  }

  // The first "guid:" line names the asset; a second one makes it ambiguous.
  bool identity_ok = false;
  bool seen = false;
  std::string_view text = *meta;
  for (std::size_t pos = 0; pos <= text.size();) {
    std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("guid:")) {
      if (seen) {
        identity_ok = false;
        break;
      }
      seen = true;
      identity_ok = common::equals_ignore_ascii_case(common::trim_white_space(line.substr(5)), guid);
      if (!identity_ok) break;
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  if (!identity_ok) {
    return Err(new_yox_production_error(
        "asset_conflict", fmt::format("Unity metadata identity differs from its package GUID: {}", asset_path)));
  }

  auto [claimed, inserted] = guids.emplace(guid, asset_path);
  if (!inserted && claimed->second != asset_path) {
    return Err(new_yox_production_error(
        "asset_conflict", fmt::format("GUID {} maps to both {} and {}.", guid, claimed->second, asset_path)));
  }

  const std::pair<std::filesystem::path, std::string> targets[] = {
      {asset_folder / "asset", asset_path},
      {asset_folder / "asset.meta", asset_path + ".meta"},
  };
  for (const auto& [source, target] : targets) {
    if (!detail_asset_identity::is_plain_regular_file(source)) continue;
    auto planned = plan.find(target);
    if (planned == plan.end()) {
      plan.emplace(target, source);
      continue;
    }
    auto first = detail_asset_identity::hash_planned_file(planned->second);
    if (!first) return Err(std::move(first.error()));
    auto second = detail_asset_identity::hash_planned_file(source);
    if (!second) return Err(std::move(second.error()));
    if (*first != *second) {
      return Err(new_yox_production_error(
          "asset_conflict",
          fmt::format("Selected packages contain different files at {}. Choose compatible package versions.", target)));
    }
  }

  const std::filesystem::path content = asset_folder / "asset";
  if (detail_asset_identity::is_plain_regular_file(content)) {
    if (common::ends_with_ignore_ascii_case(asset_path, ".mat")) {
      auto material = common::read_file_bounded(content, kAdapterFileReadLimit);
      if (!material) return Err(orchestrator::yox_production_error_from_io_error("source_invalid", material.error()));
      auto match = project_manager::scan_meta_guids_for_known_packages(project_manager::known_package_rows(), *material);
      if (match) {
        auto& row = shaders[match->index];
        if (match->shader_guid) row.insert(*match->shader_guid);
      }
    }
    material_asset_paths.push_back(asset_path);
  }
  return {};
}

}  // namespace kiv::provider_host
