#include "acquisition/warehouse/staging_guard.hpp"

#include "acquisition/shared/library_fs.hpp"
#include "common/folder_removal.hpp"

namespace kiv::acquisition {

void StagingDirGuard::remove_staging_dir_within_root() noexcept {
  auto status = library_fs::status_no_follow(staging_dir_);
  if (!status || status->kind != library_fs::EntryKind::Directory) return;
  auto final_path = library_fs::resolve_final(staging_dir_);
  if (!final_path) return;
  auto root = library_fs::resolve_final(root_);
  if (!library_fs::lies_within(*final_path, root ? *root : root_)) return;
  // Links inside go as links; a mount point inside stays, with what is
  // mounted there.
  (void)common::remove_directory_tree_robust(*final_path);
}

}  // namespace kiv::acquisition
