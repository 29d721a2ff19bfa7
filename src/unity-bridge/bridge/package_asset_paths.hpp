// The asset paths a package folder gives inside a Unity project: every file
// below the folder, as "Packages/<package name>/<relative path>", except the
// ".meta" files that describe them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "project-manager/projects/io_error.hpp"

namespace kiv::unity_bridge {

// Appends the asset paths of the files below `folder` to `out`, in the order
// the file system lists them (callers sort and de-duplicate). `prefix` is
// the folder's path relative to the package root (none for the root itself).
// Folders are walked through links; a name that is not UTF-8 is converted
// with U+FFFD. The first failure to list a folder or read an entry ends the
// walk and is returned; what was appended before it stays in `out`.
Result<void, project_manager::IoError> list_package_asset_paths(const std::filesystem::path& folder,
                                                                const std::optional<std::string>& prefix,
                                                                std::string_view package_name,
                                                                std::vector<std::string>& out);

}  // namespace kiv::unity_bridge
