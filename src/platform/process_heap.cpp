#include "platform/process_heap.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kiv::platform {

namespace detail_process_heap {
constexpr int kTrimThresholdBytes = 64 << 20;
constexpr int kMmapThresholdBytes = 32 << 20;
}  // namespace detail_process_heap

bool configure_process_heap() {
#if defined(__GLIBC__)
  // Setting either value fixes both (glibc stops adjusting them itself).
  const bool trim = mallopt(M_TRIM_THRESHOLD, detail_process_heap::kTrimThresholdBytes) == 1;
  const bool mapped = mallopt(M_MMAP_THRESHOLD, detail_process_heap::kMmapThresholdBytes) == 1;
  return trim && mapped;
#else
  // Other C libraries keep their own heap policy; nothing is set.
  return false;
#endif
}

}  // namespace kiv::platform
