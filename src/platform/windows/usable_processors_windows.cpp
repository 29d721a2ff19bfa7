#include "platform/usable_processors.hpp"

#include <windows.h>

#include <algorithm>
#include <thread>

namespace kiv::platform {

unsigned usable_processor_count() {
  // A process whose threads span several processor groups answers empty
  // masks; the hardware threads stand in then.
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) != 0) {
    unsigned count = 0;
    for (DWORD_PTR bits = process_mask; bits != 0; bits &= bits - 1) ++count;
    if (count > 0) return count;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace kiv::platform
