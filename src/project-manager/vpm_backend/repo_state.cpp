#include "project-manager/vpm_backend/repo_state.hpp"

#include <algorithm>

#include "common/codec_io.hpp"

namespace kiv::project_manager {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxStateFileBytes = 16ull * 1024 * 1024;

}  // namespace

fs::path repo_state_path(const fs::path& home) { return home / ".kiv" / "vpm-repo-state.json"; }

Result<RepoIdSet, std::string> read_repo_state(const fs::path& path) {
  auto text = common::read_file_bounded(path, kMaxStateFileBytes);
  if (!text) {
    if (text.error().kind == common::FsErrorKind::NotFound) return RepoIdSet{};
    return Err("reading the state file failed: " + text.error().message);
  }
  auto record = parse_repo_state_file(*text);
  if (!record) return Err("parsing the state file failed: " + record.error());
  if (record->schema_version != 1) {
    return Err("unsupported state schema version " + std::to_string(record->schema_version) + " (expected 1)");
  }
  return RepoIdSet(record->disabled_repo_ids.begin(), record->disabled_repo_ids.end());
}

Result<vpm::VpmSettings, std::string> load_enabled_vpm_settings(const fs::path& home,
                                                                const vpm::VpmSettings& settings) {
  KIV_TRY(const RepoIdSet disabled, read_repo_state(repo_state_path(home)));
  vpm::VpmSettings copy = settings;
  if (!disabled.empty()) {
    std::erase_if(copy.user_repos,
                  [&](const vpm::UserRepo& repo) { return repo.id && disabled.count(*repo.id) != 0; });
  }
  return copy;
}

Result<void, AppErrorV1> enable_vpm_repository(const fs::path& home, std::string_view repo_id) {
  const fs::path path = repo_state_path(home);
  auto ids = read_repo_state(path);
  if (!ids) return Err(repo_write_failed_io_error("reading the KIV repository state file", ids.error()));
  if (ids->erase(std::string(repo_id)) == 0) return ok;
  auto written = write_repo_state(path, *ids);
  if (!written) return Err(repo_write_failed_io_error("writing the KIV repository state file", written.error().message));
  return ok;
}

std::string render_repo_state(const RepoIdSet& ids) {
  RepoStateFileV1 record{1, std::vector<std::string>(ids.begin(), ids.end())};
  std::string text = json::to_pretty(record);
  text += '\n';
  return text;
}

Result<void, common::FsError> write_repo_state(const fs::path& path, const RepoIdSet& ids) {
  KIV_TRY_VOID(common::create_private_directories(path.parent_path()));
  common::AtomicWriteOptions options;
  options.temp_suffix = ".tmp";
  options.temp_replaces_extension = true;
  return common::write_file_atomic(path, render_repo_state(ids), options);
}

}  // namespace kiv::project_manager
