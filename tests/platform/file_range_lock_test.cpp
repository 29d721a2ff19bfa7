#include "platform/file_range_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/unique_fd.hpp"

namespace kiv::platform {
namespace file_range_lock_test {

namespace fs = std::filesystem;

TEST(FileRangeLock, BelongsToTheOpenFileNotTheProcess) {
  std::string pattern = (fs::temp_directory_path() / "kiv-range-lock-XXXXXX").string();
  const int made = ::mkstemp(pattern.data());
  ASSERT_GE(made, 0);
  UniqueFd first(made);
  ASSERT_EQ(::write(first.get(), "record", 6), 6);
  UniqueFd second(::open(pattern.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(second.valid());

  EXPECT_EQ(try_lock_file_range(first.get(), 65536, 1).value(), RangeLockOutcome::Locked);
  // Locking again through the same descriptor keeps the lock.
  EXPECT_EQ(try_lock_file_range(first.get(), 65536, 1).value(), RangeLockOutcome::Locked);
  // Another descriptor of this very process is refused.
  EXPECT_EQ(try_lock_file_range(second.get(), 65536, 1).value(), RangeLockOutcome::Held);
  // Other bytes are free, and the file's content stays readable.
  EXPECT_EQ(try_lock_file_range(second.get(), 0, 1).value(), RangeLockOutcome::Locked);
  char text[6];
  EXPECT_EQ(::pread(second.get(), text, sizeof text, 0), 6);

  ASSERT_TRUE(unlock_file_range(first.get(), 65536, 1));
  EXPECT_EQ(try_lock_file_range(second.get(), 65536, 1).value(), RangeLockOutcome::Locked);
  EXPECT_EQ(try_lock_file_range(first.get(), 65536, 1).value(), RangeLockOutcome::Held);
  second.reset();  // closing lets the lock go
  EXPECT_EQ(try_lock_file_range(first.get(), 65536, 1).value(), RangeLockOutcome::Locked);

  EXPECT_FALSE(try_lock_file_range(-1, 65536, 1));
  ::unlink(pattern.c_str());
}

}  // namespace
}  // namespace kiv::platform
