// Removal of a whole folder tree that a user's tools may have made awkward:
// entries without write permission, folders without search permission, and
// symbolic links that lead out of the tree.
//
// Links are removed as links and never followed, so nothing outside the
// tree is ever touched. What a failed removal already removed stays removed.
#pragma once

#include <filesystem>

#include "common/fs_safe.hpp"
#include "common/result.hpp"

namespace kiv::common {

// Removes the folder `path` with everything below it. A link at `path`
// itself is removed as the link. The tree is first removed directly; when
// that fails and the path still exists, the owner's write and search
// permission is given back to every folder of the tree (and write
// permission to every file) and the removal is tried once more. A path that
// does not exist is success; a path that is neither a folder nor a link is
// refused (kind NotDirectory, ENOTDIR).
Result<void, FsError> remove_directory_tree_robust(const std::filesystem::path& path);

}  // namespace kiv::common
