// Removal of a whole folder tree that never leaves the tree: symbolic links
// found in it are removed as links, whatever they point at, and entries that
// block the removal because they are read-only get their owner's write
// permission back before a second attempt. Used for the work projects,
// turntable folders, stills and snapshots, which Unity and creator code can
// fill with links and read-only files.
#pragma once

#include <filesystem>

#include "common/fs_safe.hpp"
#include "common/result.hpp"

namespace kiv::common {

// Removes the folder `path` with everything below it. A path that does not
// exist is success; a link at `path` is removed as a link; any other
// non-folder is refused (NotDirectory, nothing removed). When the first
// attempt fails, the folders and read-only files of the tree (links not
// followed) get their owner's permissions back and the removal is tried
// once more. What was removed before a failure stays removed.
Result<void, FsError> remove_directory_tree_robust(const std::filesystem::path& path);

}  // namespace kiv::common
