#include "acquisition/warehouse/staging_guard.hpp"

#include <system_error>

#include "acquisition/shared/library_fs.hpp"

namespace kiv::acquisition {

void StagingDirGuard::remove_staging_dir_within_root() noexcept {
  auto status = library_fs::status_no_follow(staging_dir_);
  if (!status || status->kind != library_fs::EntryKind::Directory) return;
  auto final_path = library_fs::resolve_final(staging_dir_);
  if (!final_path) return;
  auto root = library_fs::resolve_final(root_);
  if (!library_fs::lies_within(*final_path, root ? *root : root_)) return;
  std::error_code ignored;
  std::filesystem::remove_all(*final_path, ignored);
}

}  // namespace kiv::acquisition
