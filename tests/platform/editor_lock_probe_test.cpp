#include "platform/editor_lock_probe.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace editor_lock_probe_test {

// A helper process that holds an exclusive lock on `path` until `release`
// is closed by the parent; returns its pid once the lock is taken.
pid_t hold_lock_in_helper(const std::filesystem::path& path, int& release_fd) {
  int ready[2];
  int release[2];
  if (::pipe(ready) != 0 || ::pipe(release) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    char byte = 'x';
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    while (::read(release[0], &byte, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char byte = 0;
  EXPECT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  release_fd = release[1];
  return pid;
}

TEST(EditorLockProbe, MissingStaleHeldAndLinked) {
  kiv::test_support::TempDir dir;
  kiv::platform::PosixEditorLockProbe probe;
  const auto lock_file = dir.path() / "UnityLockfile";
  EXPECT_FALSE(probe.is_lock_file_held(lock_file));  // no file: free

  kiv::test_support::write_text(lock_file, "");
  EXPECT_FALSE(probe.is_lock_file_held(lock_file));  // stale file: free

  int release_fd = -1;
  pid_t helper = hold_lock_in_helper(lock_file, release_fd);
  EXPECT_TRUE(probe.is_lock_file_held(lock_file));
  ::close(release_fd);
  int status = 0;
  ::waitpid(helper, &status, 0);
  EXPECT_FALSE(probe.is_lock_file_held(lock_file));  // released when the helper ended

  const auto link = dir.path() / "linked";
  std::filesystem::create_symlink(lock_file, link);
  EXPECT_TRUE(probe.is_lock_file_held(link));  // a link is never opened through
}

TEST(EditorLockProbe, FakeAnswersWhatItWasTold) {
  kiv::platform::FakeEditorLockProbe fake;
  fake.set_held("/p/Temp/UnityLockfile", true);
  EXPECT_TRUE(fake.is_lock_file_held("/p/Temp/UnityLockfile"));
  EXPECT_FALSE(fake.is_lock_file_held("/q/Temp/UnityLockfile"));
  fake.set_held("/p/Temp/UnityLockfile", false);
  EXPECT_FALSE(fake.is_lock_file_held("/p/Temp/UnityLockfile"));
}

}  // namespace editor_lock_probe_test
