// The reader-writer lock of the Windows build (common/shared_mutex.hpp): a
// slim reader-writer lock (SRWLOCK) kept in a pointer-sized field, so that
// this header needs no system header. The build puts this folder on the
// include path of the Windows build.
#pragma once

#include <cstddef>

namespace kiv::common {

class SharedMutex {
 public:
  SharedMutex() noexcept;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() noexcept;
  bool try_lock() noexcept;
  void unlock() noexcept;
  void lock_shared() noexcept;
  bool try_lock_shared() noexcept;
  void unlock_shared() noexcept;

 private:
  alignas(void*) std::byte state_[sizeof(void*)];
};

}  // namespace kiv::common
