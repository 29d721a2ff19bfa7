/*
 * Forwards each lock operation to the matching SRWLOCK call on an object kept inside the class's
 * own bytes; a release must match the mode it was acquired in, and a thread that holds the lock
 * must not take it again.
 */
#include "common/shared_mutex.hpp"

#include <windows.h>

#include <new>

namespace kiv::common {

namespace {

static_assert(sizeof(SRWLOCK) == sizeof(void*) && alignof(SRWLOCK) <= alignof(void*));

// The constructor's placement new creates the SRWLOCK in these bytes, hence the launder.
SRWLOCK* srw_of(std::byte* state) { return std::launder(reinterpret_cast<SRWLOCK*>(state)); }

}  // namespace

// A slim reader-writer lock needs no clean-up, so the class has no destructor.
SharedMutex::SharedMutex() noexcept { ::InitializeSRWLock(new (state_) SRWLOCK); }

void SharedMutex::lock() noexcept { ::AcquireSRWLockExclusive(srw_of(state_)); }
bool SharedMutex::try_lock() noexcept { return ::TryAcquireSRWLockExclusive(srw_of(state_)) != 0; }
void SharedMutex::unlock() noexcept { ::ReleaseSRWLockExclusive(srw_of(state_)); }
void SharedMutex::lock_shared() noexcept { ::AcquireSRWLockShared(srw_of(state_)); }
bool SharedMutex::try_lock_shared() noexcept { return ::TryAcquireSRWLockShared(srw_of(state_)) != 0; }
void SharedMutex::unlock_shared() noexcept { ::ReleaseSRWLockShared(srw_of(state_)); }

}  // namespace kiv::common
