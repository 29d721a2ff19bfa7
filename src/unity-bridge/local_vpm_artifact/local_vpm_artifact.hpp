// Local VPM package artefacts: a finished VPM package folder packed into an
// artefact store as an unpacked copy ("<store>/<name>/<version>"), a zip
// archive ("<store>/<name>-<version>.zip") and three digests. While a build
// runs its work lives in the hidden ".<name>-<version>.work" folder and the
// ".<name>-<version>.zip.tmp" archive; either left behind blocks the identity
// ("incomplete artifact needs recovery") until removed from outside. A
// complete artefact is never overwritten ("artifact already exists").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "project-manager/projects/io_error.hpp"

namespace kiv::unity_bridge {

struct LocalVpmArtifact {
  std::filesystem::path package_dir;
  std::filesystem::path archive_path;
  std::string manifest_sha256;  // digest of "package.json"
  std::string tree_sha256;      // "kiv-vpm-tree-v1" digest of the file tree
  std::string archive_sha256;   // digest of the archive file
};

// Packs `source_dir` (which must hold a regular "package.json") into
// `store_dir` under `name` and `version` (1 to 128 bytes of A-Z a-z 0-9 . _ -,
// not "." nor ".."). Files are streamed: each is read once, feeding the tree
// digest and the archive together.
Result<LocalVpmArtifact, project_manager::IoError> build_local_vpm_artifact(
    const std::filesystem::path& source_dir, const std::filesystem::path& store_dir, std::string_view name,
    std::string_view version);

// The "kiv-vpm-tree-v1" digest of the files under `package_dir`, as a build
// computes it for the same files; a symbolic link fails as in a build.
Result<std::string, project_manager::IoError> local_vpm_tree_digest(const std::filesystem::path& package_dir);

// Recursive copy in name order; a symbolic link anywhere fails with
// "package contains a symlink". What was copied before a failure stays.
Result<void, project_manager::IoError> copy_package_tree(const std::filesystem::path& from,
                                                         const std::filesystem::path& to);

// Appends the regular files under `folder`, relative to `root`, in name
// order per folder; a symbolic link fails with "package contains a symlink".
Result<void, project_manager::IoError> collect_package_files(const std::filesystem::path& root,
                                                             const std::filesystem::path& folder,
                                                             std::vector<std::filesystem::path>& files);

// A file's relative path as archive entry name and digest input: UTF-8
// (invalid units replaced), every "\" turned into "/".
std::string normalized_package_path(const std::filesystem::path& relative);

}  // namespace kiv::unity_bridge
