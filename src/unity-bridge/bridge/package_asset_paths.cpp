/*
 * Walks a package folder depth first and turns each file it meets into a project asset path. The
 * recursion shares one output list and hands the relative path down as the prefix.
 */
#include "unity-bridge/bridge/package_asset_paths.hpp"

#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"

namespace kiv::unity_bridge {

namespace fs = std::filesystem;
using project_manager::IoError;

Result<void, IoError> list_package_asset_paths(const fs::path& folder, const std::optional<std::string>& prefix,
                                               std::string_view package_name, std::vector<std::string>& out) {
  auto listed = common::list_directory(folder);
  if (!listed) return Err(project_manager::os_io_error(listed.error()));
  for (const common::DirectoryEntry& entry : *listed) {
    // The path built from the listed name is for disk access, while the converted name below
    // serves only the output text.
    const fs::path path = folder / common::path_from_utf8(entry.name);
    const std::string name = common::to_utf8_lossy(entry.name);
    std::string relative = prefix ? *prefix + "/" + name : name;
    // A link to a folder is entered as the folder it leads to.
    bool is_folder = entry.kind == common::FileKind::Directory;
    if (entry.kind == common::FileKind::SymbolicLink) {
      // A link whose target cannot be read is listed as a file.
      auto info = common::file_info(path);
      is_folder = info && info->kind == common::FileKind::Directory;
    }
    if (is_folder) {
      KIV_TRY_VOID(list_package_asset_paths(path, relative, package_name, out));
    } else if (!relative.ends_with(".meta")) {
      // For package "p", the file Editor/A.cs becomes "Packages/p/Editor/A.cs".
      std::string asset = "Packages/";
      asset.append(package_name).append("/").append(relative);
      out.push_back(std::move(asset));
    }
  }
  return ok;
}

}  // namespace kiv::unity_bridge
