#include "platform/process_heap.hpp"

#include <cstddef>
#include <cstdint>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kiv::platform {

namespace detail_process_heap {
constexpr int kTrimThresholdBytes = 64 << 20;
constexpr int kMmapThresholdBytes = 32 << 20;
// The large pages asked for where they are (transparent huge pages).
constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;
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

void release_free_heap() {
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

void advise_large_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Only the whole large pages inside the array: the advice applies to
  // whole pages, and the memory on either side belongs to others.
  constexpr std::uintptr_t kLargePage = detail_process_heap::kLargePageBytes;
  const auto first = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (first + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t end = (first + bytes) & ~(kLargePage - 1);
  if (data == nullptr || end <= begin) return;
  // A refusal (no such pages configured) leaves the memory as it was.
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

std::size_t large_page_bytes() {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  return detail_process_heap::kLargePageBytes;
#else
  return 0;
#endif
}

}  // namespace kiv::platform
