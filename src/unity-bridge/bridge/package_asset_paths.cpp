#include "unity-bridge/bridge/package_asset_paths.hpp"

#include "common/path_text.hpp"
#include "common/unicode.hpp"

namespace kiv::unity_bridge {

namespace fs = std::filesystem;
using project_manager::IoError;

Result<void, IoError> list_package_asset_paths(const fs::path& folder, const std::optional<std::string>& prefix,
                                               std::string_view package_name, std::vector<std::string>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return Err(project_manager::os_io_error(ec));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return Err(project_manager::os_io_error(ec));
    const std::string name = common::path_to_utf8_lossy(it->path().filename());
    std::string relative = prefix ? *prefix + "/" + name : name;
    std::error_code kind_error;
    if (fs::is_directory(it->path(), kind_error)) {
      KIV_TRY_VOID(list_package_asset_paths(it->path(), relative, package_name, out));
    } else if (!relative.ends_with(".meta")) {
      std::string asset = "Packages/";
      asset.append(package_name).append("/").append(relative);
      out.push_back(std::move(asset));
    }
  }
  if (ec) return Err(project_manager::os_io_error(ec));
  return ok;
}

}  // namespace kiv::unity_bridge
