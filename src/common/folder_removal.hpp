// The one removal of a whole folder tree for the whole program. It never
// leaves the tree: links found in it are removed as links, whatever they
// point at, and it never crosses into another mount: a mount point below the
// folder (a user's network or cloud drive, a bind mount of another folder of
// the same file system) is refused and nothing below it is touched. Entries that block the
// removal because they are read-only get their owner's write permission back
// before a second attempt. Used for every recursive deletion: work projects,
// turntable folders, stills, snapshots, staging and temporary folders,
// legacy folders of packages, which Unity, creator code and users fill with
// links, read-only files and mounts.
//
// How a mount point is known: on Linux by its mount id (statx, or the id
// /proc records for the open folder where statx gives none) and its device
// id, so that a bind mount of the same file system, whose device id is its
// parent's, counts as well. On Windows a volume or folder is mounted in a
// folder only at a reparse point (a mount point or junction), and every
// name-surrogate reparse point counts as a link: it is removed as the link
// (the mount point goes, the volume behind it is not touched) and never
// entered; a drive or share root is refused as a mount point.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/result.hpp"

namespace kiv::common {

// Removes the folder `path` with everything below it. A path that does not
// exist is success; a link at `path` is removed as a link; any other
// non-folder is refused (NotDirectory, nothing removed). `path` being a
// mount point is refused before anything is removed; a mount point below it
// is neither entered nor removed, and the removal fails naming it (kind
// MountPoint, no system error, "... is a mount point ..."): what lies beside
// it may be gone by then. When the first attempt fails otherwise, the folders and
// read-only entries of the tree (links not followed, mount points neither
// changed nor entered) get their owner's permissions back and the removal is
// tried once more. What was removed before a failure stays removed.
Result<void, FsError> remove_directory_tree_robust(const std::filesystem::path& path);

// The same removal for the entry `name` (one component) of the open folder
// `parent`, reached relative to it: what `parent` holds under that name
// when the removal runs is what goes, whatever a path to `parent` leads to
// by then, and no link on the way is followed (for folders whose path
// passes through a project's or a user's folders, where a link may stand in
// place of a folder). A link at `name` is removed as the link, a missing
// entry is success, any other non-folder is refused (NotDirectory), a name
// that is not one plain component is refused (InvalidPath), and a folder on
// another mount than `parent`, or a mount point below it, is refused as
// `remove_directory_tree_robust` refuses one (kind MountPoint). The second
// attempt gives the owner's permissions back below the entry only.
// `parent_path` names `parent` in the messages and nothing else: nothing is
// reached through it.
Result<void, FsError> remove_child_tree_robust(const Directory& parent, std::string_view name,
                                               const std::filesystem::path& parent_path);

}  // namespace kiv::common
