#include "platform/store_lock.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "platform/file_range_lock.hpp"

namespace kiv::platform {

class HeldLockFile final : public StoreLockHandle {
 public:
  explicit HeldLockFile(common::File file) : file_(std::move(file)) {}

 private:
  common::File file_;  // closing the file releases the lock
};

namespace {

// Opens (or creates) `lock_file` and locks it from `offset` to the end,
// however far it grows, without waiting. The open file, locked, or
// `AlreadyLocked` when another holder has the range. The layer's opens leave
// read, write and delete sharing to others on Windows.
Result<common::File, StoreLockError> open_locked(const std::filesystem::path& lock_file, std::uint64_t offset) {
  auto opened = common::File::open(lock_file, {.access = common::FileAccess::ReadWrite,
                                               .creation = common::FileCreation::OpenOrCreate});
  if (!opened) return Err(StoreLockError{StoreLockError::Kind::Io, opened.error()});
  common::File file = std::move(opened).value();
  auto locked = try_lock_file_range(file.native_handle(), offset, std::numeric_limits<std::uint64_t>::max() - offset);
  if (!locked) return Err(StoreLockError{StoreLockError::Kind::Io, locked.error()});
  if (*locked == RangeLockOutcome::Held) return Err(StoreLockError{StoreLockError::Kind::AlreadyLocked, {}});
  return file;
}

}  // namespace

Result<std::unique_ptr<StoreLockHandle>, StoreLockError> FileStoreLocker::try_lock(
    const std::filesystem::path& lock_file) {
  // The whole file; nothing is ever written into it.
  KIV_TRY(common::File file, open_locked(lock_file, 0));
  return std::unique_ptr<StoreLockHandle>(std::make_unique<HeldLockFile>(std::move(file)));
}

namespace {

// The holder's id is written in this many bytes before the locked range.
constexpr std::uint64_t kHolderBytes = 64;

std::optional<std::uint32_t> read_holder(common::File& file) {
  char buffer[kHolderBytes];
  auto read = file.read_at(0, buffer, sizeof buffer);
  if (!read || *read == 0) return std::nullopt;
  std::uint64_t pid = 0;
  std::size_t digits = 0;
  for (; digits < *read && buffer[digits] >= '0' && buffer[digits] <= '9'; ++digits) {
    pid = pid * 10 + static_cast<std::uint64_t>(buffer[digits] - '0');
    if (pid > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  // Written whole by the holder ("<pid>\n"); anything else is not an id.
  if (digits == 0 || digits == *read || buffer[digits] != '\n' || pid == 0) return std::nullopt;
  return static_cast<std::uint32_t>(pid);
}

}  // namespace

Result<std::unique_ptr<StoreLockHandle>, StoreLockError> try_lock_naming_holder(
    const std::filesystem::path& lock_file) {
  auto locked = open_locked(lock_file, kHolderBytes);
  if (!locked && locked.error().kind == StoreLockError::Kind::AlreadyLocked) {
    // The holder's id, read through a file of our own.
    auto peek = common::File::open(lock_file, {.access = common::FileAccess::Read});
    return Err(StoreLockError{StoreLockError::Kind::AlreadyLocked, {}, peek ? read_holder(*peek) : std::nullopt});
  }
  KIV_TRY(common::File file, std::move(locked));
  // The id is a courtesy to whoever is refused: a failure to write it leaves
  // the lock held all the same.
  std::string id = std::to_string(common::current_process_id()) + "\n";
  id.resize(kHolderBytes, ' ');
  (void)file.write_all_at(0, id);
  return std::unique_ptr<StoreLockHandle>(std::make_unique<HeldLockFile>(std::move(file)));
}

class FakeStoreLockHandle final : public StoreLockHandle {
 public:
  FakeStoreLockHandle(std::shared_ptr<FakeStoreLocker> owner, std::string key)
      : owner_(std::move(owner)), key_(std::move(key)) {}
  ~FakeStoreLockHandle() override { owner_->release(key_); }

 private:
  std::shared_ptr<FakeStoreLocker> owner_;
  std::string key_;
};

Result<std::unique_ptr<StoreLockHandle>, StoreLockError> FakeStoreLocker::try_lock(
    const std::filesystem::path& lock_file) {
  std::lock_guard lock(mu_);
  if (fail_) return Err(StoreLockError{StoreLockError::Kind::Io, fail_});
  if (!held_.insert(common::path_to_utf8(lock_file)).second) {
    return Err(StoreLockError{StoreLockError::Kind::AlreadyLocked, {}});
  }
  return std::unique_ptr<StoreLockHandle>(
      std::make_unique<FakeStoreLockHandle>(shared_from_this(), common::path_to_utf8(lock_file)));
}

bool FakeStoreLocker::is_locked(const std::filesystem::path& lock_file) const {
  std::lock_guard lock(mu_);
  return held_.count(common::path_to_utf8(lock_file)) != 0;
}

void FakeStoreLocker::fail_with(std::error_code error) {
  std::lock_guard lock(mu_);
  fail_ = error;
}

void FakeStoreLocker::release(const std::string& key) {
  std::lock_guard lock(mu_);
  held_.erase(key);
}

}  // namespace kiv::platform
