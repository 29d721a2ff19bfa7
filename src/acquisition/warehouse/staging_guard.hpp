// The guard of a zip intake's staging directory: released, it removes what
// is left of the directory (and everything in it) when it is still a real
// directory under its root, and nothing else. It never reports.
#pragma once

#include <filesystem>

namespace kiv::acquisition {

class StagingDirGuard {
 public:
  StagingDirGuard(std::filesystem::path staging_dir, std::filesystem::path root)
      : staging_dir_(std::move(staging_dir)), root_(std::move(root)) {}
  ~StagingDirGuard() { remove_staging_dir_within_root(); }
  StagingDirGuard(const StagingDirGuard&) = delete;
  StagingDirGuard& operator=(const StagingDirGuard&) = delete;

  void remove_staging_dir_within_root() noexcept;

 private:
  std::filesystem::path staging_dir_;
  std::filesystem::path root_;
};

}  // namespace kiv::acquisition
