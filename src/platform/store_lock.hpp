// The lock that lets one process at a time own a store.
//
// Exclusive and taken without waiting; held while the returned handle lives
// and released by the operating system when the process ends, however it
// ends. The lock is a byte-range lock over the lock file's whole range
// (platform/file_range_lock.hpp: LockFileEx on Windows, an open file
// description lock on Linux), which also conflicts between two handles of
// one process.
#pragma once

#include <filesystem>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "common/result.hpp"

namespace kiv::platform {

struct StoreLockError {
  enum class Kind {
    AlreadyLocked,  // another handle holds the lock
    Io,             // the lock file cannot be opened, or locking failed otherwise
  };
  Kind kind;
  std::error_code error;  // the operating-system error (Io only)
  // The holder's process id, when the lock file names it (AlreadyLocked
  // from `try_lock_naming_holder` only).
  std::optional<std::uint32_t> holder_pid = std::nullopt;
};

// A held lock; destroying it releases the lock.
class StoreLockHandle {
 public:
  virtual ~StoreLockHandle() = default;
};

class StoreLocker {
 public:
  virtual ~StoreLocker() = default;
  // Opens `lock_file` (created when missing, user-only, never truncated, never
  // written) and locks it exclusively, failing at once when it is held.
  virtual Result<std::unique_ptr<StoreLockHandle>, StoreLockError> try_lock(
      const std::filesystem::path& lock_file) = 0;
};

// The lock-file locker.
class FileStoreLocker final : public StoreLocker {
 public:
  Result<std::unique_ptr<StoreLockHandle>, StoreLockError> try_lock(
      const std::filesystem::path& lock_file) override;
};

// A lock file that also says who holds it, for a folder that several
// processes may be pointed at: the holder writes its process id at the start
// of the file and locks the range past it (so the content stays readable on
// Windows, where locks are mandatory), and a process refused the lock reads
// the holder's id from the file. Otherwise as `FileStoreLocker::try_lock`.
Result<std::unique_ptr<StoreLockHandle>, StoreLockError> try_lock_naming_holder(
    const std::filesystem::path& lock_file);

// Test double: locks held in memory, by path text.
class FakeStoreLocker final : public StoreLocker, public std::enable_shared_from_this<FakeStoreLocker> {
 public:
  Result<std::unique_ptr<StoreLockHandle>, StoreLockError> try_lock(
      const std::filesystem::path& lock_file) override;
  bool is_locked(const std::filesystem::path& lock_file) const;
  // When set, every try_lock fails with Io and this error.
  void fail_with(std::error_code error);

 private:
  friend class FakeStoreLockHandle;
  void release(const std::string& key);
  mutable std::mutex mu_;
  std::set<std::string> held_;
  std::error_code fail_;
};

}  // namespace kiv::platform
