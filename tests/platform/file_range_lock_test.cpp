/*
 * Locks byte ranges of one file through two separate opens of it and checks which attempts are
 * refused. Both opens live in this one process, so a refusal shows that a lock belongs to the open
 * file. The steps within a test build on each other: each expected outcome depends on the locks
 * that earlier lines took or released.
 */
#include "platform/file_range_lock.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "common/file_io.hpp"
#include "support/temp_dir.hpp"

namespace kiv::platform {
namespace file_range_lock_test {

TEST(FileRangeLock, BelongsToTheOpenFileNotTheProcess) {
  kiv::test_support::TempDir dir("kiv-range-lock");
  const std::filesystem::path path = dir.path() / "records";
  const common::FileOpenOptions read_write{.access = common::FileAccess::ReadWrite,
                                           .creation = common::FileCreation::OpenOrCreate};
  auto first = std::move(common::File::open(path, read_write)).value();
  // The file holds six bytes, so byte 65536, locked below, lies far past its end: a range need not
  // exist in the file to be locked.
  ASSERT_TRUE(first.write_all("record"));
  auto second = std::move(common::File::open(path, read_write)).value();

  EXPECT_EQ(try_lock_file_range(first.native_handle(), 65536, 1).value(), RangeLockOutcome::Locked);
#ifndef _WIN32
  // Locking again through the same open file keeps the lock (POSIX; a second
  // LockFileEx of one handle is refused, and callers lock once per open).
  EXPECT_EQ(try_lock_file_range(first.native_handle(), 65536, 1).value(), RangeLockOutcome::Locked);
#endif
  // Another open file of this very process is refused.
  EXPECT_EQ(try_lock_file_range(second.native_handle(), 65536, 1).value(), RangeLockOutcome::Held);
  // Other bytes are free, and the file's content stays readable.
  EXPECT_EQ(try_lock_file_range(second.native_handle(), 0, 1).value(), RangeLockOutcome::Locked);
  char text[6];
  EXPECT_EQ(second.read_at(0, text, sizeof text).value(), 6u);

  ASSERT_TRUE(unlock_file_range(first.native_handle(), 65536, 1));
  EXPECT_EQ(try_lock_file_range(second.native_handle(), 65536, 1).value(), RangeLockOutcome::Locked);
  // The roles are now swapped: `second` holds bytes 0 and 65536, and `first` is the one refused.
  EXPECT_EQ(try_lock_file_range(first.native_handle(), 65536, 1).value(), RangeLockOutcome::Held);
  ASSERT_TRUE(second.close());  // closing lets the lock go
  EXPECT_EQ(try_lock_file_range(first.native_handle(), 65536, 1).value(), RangeLockOutcome::Locked);

  // A missing handle gives an error result, which callers can tell apart from Held, an ordinary
  // value.
  EXPECT_FALSE(try_lock_file_range(common::kNoFileHandle, 65536, 1));
}

TEST(FileRangeLock, TheLargestLengthCoversTheWholeFileHoweverFarItGrows) {
  kiv::test_support::TempDir dir("kiv-range-lock");
  const std::filesystem::path path = dir.path() / "store.lock";
  const common::FileOpenOptions read_write{.access = common::FileAccess::ReadWrite,
                                           .creation = common::FileCreation::OpenOrCreate};
  auto first = std::move(common::File::open(path, read_write)).value();
  auto second = std::move(common::File::open(path, read_write)).value();
  // This length is larger than a signed 64-bit file offset can hold, so it cannot be passed on
  // unchanged as a POSIX lock length.
  constexpr std::uint64_t kWhole = std::numeric_limits<std::uint64_t>::max();

  EXPECT_EQ(try_lock_file_range(first.native_handle(), 0, kWhole).value(), RangeLockOutcome::Locked);
  EXPECT_EQ(try_lock_file_range(second.native_handle(), 0, 1).value(), RangeLockOutcome::Held);
  // Nothing is written in this test, so the file is empty, yet the byte at 2^40 (1 TiB) already
  // counts as locked.
  EXPECT_EQ(try_lock_file_range(second.native_handle(), std::uint64_t{1} << 40, 1).value(), RangeLockOutcome::Held);
  // The unlock names the same start and length as the lock. `second` was refused both times and
  // holds nothing, so it can then take the whole range.
  ASSERT_TRUE(unlock_file_range(first.native_handle(), 0, kWhole));
  EXPECT_EQ(try_lock_file_range(second.native_handle(), 0, kWhole).value(), RangeLockOutcome::Locked);
}

}  // namespace
}  // namespace kiv::platform
