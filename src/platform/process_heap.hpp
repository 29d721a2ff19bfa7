// The heap settings of the long-running provider process.
#pragma once

#include <cstddef>

namespace kiv::platform {

// Keeps freed heap memory for reuse instead of handing it back to the
// system after every large result. glibc returns the free top of its heap
// once it exceeds the trim threshold (128 KiB at start, raised only as
// mapped blocks are freed), so a request that builds and drops a large
// result (a library listing of a big warehouse holds tens of megabytes for
// a moment) faults the same pages in again on every repetition. The
// provider keeps up to 64 MiB of free heap and serves blocks below 32 MiB
// (glibc's own upper bound for its raised mapping threshold) from the heap.
// Called once at process start-up, before any threads; returns false when
// the allocator refused a setting or is not glibc's (the process runs on
// with its defaults).
bool configure_process_heap();

// Hands the heap's free pages back to the system, in every arena, after a
// large result was let go. The kept free heap above serves repeated
// requests on one thread; memory freed in another thread's arena (a
// listing built by a read worker, dropped by a task) is not reused by the
// thread that needs room next, so without this the two add up.
void release_free_heap();

// Asks the system to back the whole 2 MiB blocks of a large array with large
// pages, where it offers them to a process on request (Linux's transparent
// huge pages in their "madvise" mode): one fault instead of 512 when the
// array is first written, and fewer address-translation misses when it is
// read at random (a hash table of a large library). A hint only: nothing
// changes where the system has no such pages or refuses them, and nothing
// is asked on Windows (its large pages need a privilege users do not have).
void advise_large_pages(void* data, std::size_t bytes);

// The size of the large pages `advise_large_pages` asks for, to which a
// large array is aligned so that every whole block of it can be one; 0
// where nothing is asked (an array then needs no alignment of its own).
std::size_t large_page_bytes();

}  // namespace kiv::platform
