#include "platform/usable_processors.hpp"

#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <thread>

namespace kiv::platform {

unsigned usable_processor_count() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  // A machine of more processors than the set holds answers EINVAL; the
  // hardware threads stand in then.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#elif defined(_WIN32)
  // A process whose threads span several processor groups answers empty
  // masks; the hardware threads stand in then.
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) != 0) {
    unsigned count = 0;
    for (DWORD_PTR bits = process_mask; bits != 0; bits &= bits - 1) ++count;
    if (count > 0) return count;
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned pool_thread_count(unsigned cap) { return std::clamp(usable_processor_count(), 1u, std::max(1u, cap)); }

}  // namespace kiv::platform
