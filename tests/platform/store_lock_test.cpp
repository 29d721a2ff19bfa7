/*
 * Checks that a store lock excludes a second holder, inside one process and between two, and ends
 * when its handle is dropped or its process exits. The fixture gives each file-based test its own
 * folder and lock path. Failures come back as a kind that separates a lock already held from an
 * I/O error, and the in-memory fake is held to the same distinction.
 */
#include "platform/store_lock.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace kiv::platform {
namespace store_lock_test {

namespace fs = std::filesystem;

class StoreLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kiv::test_support::make_private_temp_dir("kiv-lock");
    path_ = dir_ / "tasks.db.provider.lock";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  fs::path path_;
};

TEST_F(StoreLockTest, ExclusiveWithinOneProcessAndReleasedWithTheHandle) {
  { std::ofstream(path_) << "kept"; }
  FileStoreLocker locker;
  auto first = locker.try_lock(path_);
  ASSERT_TRUE(first);
  // A second open of the same file conflicts even inside this process.
  auto second = locker.try_lock(path_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, StoreLockError::Kind::AlreadyLocked);
  // This empties the handle inside the result, which releases the lock while the result object
  // itself lives on.
  first->reset();
  // The handle returned here is a temporary, so this lock is already gone when the statement ends.
  EXPECT_TRUE(locker.try_lock(path_));
  std::ifstream in(path_);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "kept") << "the lock file is never truncated";
}

// Permission bits and fork are POSIX; on Windows the refusal of a second
// process is shown by the end-to-end tests (a second provider on one
// database).
#ifndef _WIN32
TEST_F(StoreLockTest, NewLockFileIsUserOnly) {
  ::umask(022);
  FileStoreLocker locker;
  auto held = locker.try_lock(path_);
  ASSERT_TRUE(held);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // With umask 022 a plain 0666 creation would give 0644, so 0600 must come from the mode the
  // locker asks for. The mask 0777 drops the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
#endif

TEST_F(StoreLockTest, UnopenableLockFileIsAnIoError) {
  FileStoreLocker locker;
  // The locker does not create missing parent folders; the system's error code is passed on.
  auto r = locker.try_lock(dir_ / "missing-folder" / "x.lock");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, StoreLockError::Kind::Io);
  EXPECT_EQ(r.error().error, std::errc::no_such_file_or_directory);
}

#ifndef _WIN32
// Two pipes order the processes: one tells the parent that the child has tried the lock, the other
// tells the child when to end.
TEST_F(StoreLockTest, HeldAgainstAnotherProcessUntilItEnds) {
  auto locked = std::move(make_pipe()).value();
  auto release = std::move(make_pipe()).value();
  pid_t other = ::fork();
  ASSERT_GE(other, 0);
  // The child must leave through _exit: returning would run TearDown and remove the folder the
  // parent still uses.
  if (other == 0) {
    locked.read.reset();
    // If the child kept its own copy of this write end, its read would never see end of input.
    release.write.reset();
    FileStoreLocker locker;
    auto held = locker.try_lock(path_);
    (void)write_all(locked.write.get(), held ? "L" : "F");
    char c;
    (void)::read(release.read.get(), &c, 1);
    ::_exit(0);  // the lock goes with the process; the handle is never closed
  }
  // With this copy closed, a child that dies early makes the read below return 0 instead of
  // blocking.
  locked.write.reset();
  release.read.reset();
  char c = 0;
  ASSERT_EQ(::read(locked.read.get(), &c, 1), 1);
  ASSERT_EQ(c, 'L');

  FileStoreLocker locker;
  auto refused = locker.try_lock(path_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreLockError::Kind::AlreadyLocked);

  release.write.reset();  // the other process reads end of input and exits
  int status = 0;
  // Waiting first ensures the child has ended, and its lock with it, before the next attempt.
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_TRUE(locker.try_lock(path_));
}
#endif

TEST(FakeStoreLocker, HoldsUntilTheHandleIsDropped) {
  auto locker = std::make_shared<FakeStoreLocker>();
  auto first = locker->try_lock("/db.lock");
  ASSERT_TRUE(first);
  EXPECT_EQ(locker->try_lock("/db.lock").error().kind, StoreLockError::Kind::AlreadyLocked);
  first->reset();
  EXPECT_FALSE(locker->is_locked("/db.lock"));
  // The path is free at this point, so the Io result comes from the injected error alone.
  locker->fail_with(std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(locker->try_lock("/db.lock").error().kind, StoreLockError::Kind::Io);
}

}  // namespace
}  // namespace kiv::platform
