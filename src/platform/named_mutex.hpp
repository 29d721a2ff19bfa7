// A lock shared by every process of the user's session, taken without
// waiting: whoever finds it held is refused, never queued.
//
// Windows: the named mutex "Local\<name>" (session namespace, default
// security, not initially owned), tried with a wait of 0 ms. A mutex whose
// owner ended while holding it is reported abandoned; it has then been
// released and closed again, so the next attempt takes it. A Windows mutex
// belongs to the thread that took it: a hold must end on that thread, and
// while it lives every other attempt, on this thread too, is refused.
//
// POSIX has no named mutexes: an exclusive flock() of `stand_in_file` (its
// folder created when missing, user-only) stands in; a lock whose owner
// ended is simply free again, so "abandoned" never happens there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace kiv::platform {

enum class NamedMutexOutcome : std::uint8_t {
  Acquired,     // held until the hold is dropped
  Busy,         // another holder has it
  Abandoned,    // its last owner ended without releasing it (Windows)
  Unavailable,  // it cannot be created or opened
};

// Held while it lives.
class NamedMutexHold {
 public:
  virtual ~NamedMutexHold() = default;
};

struct NamedMutexAttempt {
  NamedMutexOutcome outcome = NamedMutexOutcome::Unavailable;
  std::unique_ptr<NamedMutexHold> hold;  // Acquired only
};

// Tries to take the session lock `name`. `stand_in_file` is the POSIX lock
// file (it must be absolute); Windows does not use it.
NamedMutexAttempt try_acquire_named_mutex(std::string_view name, const std::filesystem::path& stand_in_file);

}  // namespace kiv::platform
