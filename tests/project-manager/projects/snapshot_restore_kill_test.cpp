// A restore that fails and is rolled back, with the process killed at each
// of its steps in turn: at no step is a file of the project, or one written
// into it while the restore ran, lost.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include "project-manager/projects/snapshots.hpp"
#include "project_fixture.hpp"

namespace kiv::project_manager {
namespace snapshot_restore_kill_test {

namespace fs = std::filesystem;
using testing::make_unity_project;
using testing::read_file;
using testing::TempDir;
using testing::tree_picture;
using testing::write_file;

// Whether some regular file below `root` holds `content`.
bool holds(const fs::path& root, const std::string& content) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it); it.increment(ec)) {
    if (it->is_regular_file() && !it->is_symlink() && read_file(it->path()) == content) return true;
  }
  return false;
}

TEST(SnapshotRestoreKill, NoStepLosesAFile) {
  const char* const kScopes[] = {"Assets", "ProjectSettings"};
  bool finished = false;
  for (int kill_at = 1; !finished; ++kill_at) {
    ASSERT_LT(kill_at, 100) << "the restore never finished";
    TempDir dir;
    const ManagedProject project{"run-1", dir / "Avatar"};
    const fs::path& root = project.root;
    make_unity_project(root);
    auto snapshot = create_project_snapshot(project, "s1", {kScopes[0], kScopes[1]});
    ASSERT_TRUE(snapshot);
    write_file(root / "Assets" / "Avatar.prefab", "user work since the snapshot");
    write_file(root / "ProjectSettings" / "Graphics.asset", "graphics");
    std::map<std::string, std::map<std::string, std::string>> own;
    for (const char* scope : kScopes) own[scope] = tree_picture(root / scope);
    const fs::path wrote = dir / "wrote";

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int steps = 0;
      auto probe = [&](std::string_view step) -> Result<void, IoError> {
        if (++steps == kill_at) ::_exit(0);
        if (step == "copied Assets/Textures") {
          write_file(root / "Assets" / "Textures" / "new.png", "written by Unity");
          write_file(wrote, "");
        }
        if (step == "copied ProjectSettings/ProjectVersion.txt") return Err(io_error(IoErrorKind::Other, "disk full"));
        return ok;
      };
      auto restored = restore_project_snapshot(project, "s1", snapshot->folder, probe);
      ::_exit(restored ? 2 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2) << "the restore did not fail";
    finished = WEXITSTATUS(status) == 3;

    // Each scope's own content is whole at its place or in the quarantine.
    for (const char* scope : kScopes) {
      const bool in_place = tree_picture(root / scope) == own[scope];
      const bool quarantined = tree_picture(root / ".kiv" / "recovery" / "s1" / scope) == own[scope];
      EXPECT_TRUE(in_place || quarantined) << scope << " after a kill at step " << kill_at;
      if (finished) {
        EXPECT_TRUE(in_place) << scope;
      }
    }
    if (fs::exists(wrote)) {
      EXPECT_TRUE(holds(root, "written by Unity")) << "after a kill at step " << kill_at;
    }
  }
}

}  // namespace snapshot_restore_kill_test
}  // namespace kiv::project_manager
