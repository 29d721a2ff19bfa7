// The repository state file of a home folder, ".kiv/vpm-repo-state.json":
// the ids of user repositories that stay subscribed but are left out of
// previews and applies of package changes.
//
//   {
//     "schemaVersion": 1,
//     "disabledRepoIds": [
//       "com.example.repo"
//     ]
//   }
//
// A missing file is the same as an empty list. Ids are kept as a set in
// byte order; the file is rewritten through ".kiv/vpm-repo-state.tmp", flushed
// and renamed into place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"
#include "common/fs_safe.hpp"
#include "common/result.hpp"
#include "project-manager/readers/repo_state_file.hpp"
#include "project-manager/vpm/settings.hpp"
#include "project-manager/vpm_backend/vpm_errors.hpp"

namespace kiv::project_manager {

using RepoIdSet = std::set<std::string>;

std::filesystem::path repo_state_path(const std::filesystem::path& home);

// The disabled ids, or a failure text ("reading the state file failed: ...",
// "parsing the state file failed: ...", "unsupported state schema version N
// (expected 1)").
Result<RepoIdSet, std::string> read_repo_state(const std::filesystem::path& path);

// A copy of `settings` without the user repositories whose id is disabled
// (repositories without an id always stay), or the state file's failure text.
Result<vpm::VpmSettings, std::string> load_enabled_vpm_settings(const std::filesystem::path& home,
                                                                const vpm::VpmSettings& settings);

// Takes `repo_id` out of the disabled list; the file is rewritten only when
// the id was in it.
Result<void, AppErrorV1> enable_vpm_repository(const std::filesystem::path& home, std::string_view repo_id);

// The file's text for `ids` (sorted, one line feed at the end).
std::string render_repo_state(const RepoIdSet& ids);

// Writes the state file atomically, creating its folder.
Result<void, common::FsError> write_repo_state(const std::filesystem::path& path, const RepoIdSet& ids);

}  // namespace kiv::project_manager
