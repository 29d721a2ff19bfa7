#include "platform/process_heap.hpp"

#include <cstddef>

#include <malloc.h>

namespace kiv::platform {

// The C runtime's heap keeps its own policy: nothing is set.
bool configure_process_heap() { return false; }

// The C runtime's heap gives back what it can.
void release_free_heap() { (void)_heapmin(); }

// Large pages need a privilege users do not have: nothing is asked.
void advise_large_pages(void* data, std::size_t bytes) {
  (void)data;
  (void)bytes;
}

std::size_t large_page_bytes() { return 0; }

}  // namespace kiv::platform
