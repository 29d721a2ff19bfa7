#include "platform/process_heap.hpp"

#include <cstddef>

namespace kiv::platform {

// The C runtime's heap keeps its own policy: nothing is set.
bool configure_process_heap() { return false; }

// Large pages need a privilege users do not have: nothing is asked.
void advise_large_pages(void* data, std::size_t bytes) {
  (void)data;
  (void)bytes;
}

std::size_t large_page_bytes() { return 0; }

}  // namespace kiv::platform
