#include "platform/usable_processors.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace kiv::platform {

unsigned usable_processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A machine of more processors than the set holds answers EINVAL; the
  // hardware threads stand in then.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace kiv::platform
