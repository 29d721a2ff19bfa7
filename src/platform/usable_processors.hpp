// How many processors this process may run on, and how many threads a pool
// of independent work should start.
//
// A process can be confined to fewer processors than the machine has (an
// affinity mask set by `taskset`, a job or a container), and a pool sized by
// the hardware threads then runs more threads than processors, which costs
// switches and cache without finishing sooner.
#pragma once

namespace kiv::platform {

// The processors of the process's affinity mask where the system reports
// one (on Linux through sched_getaffinity, on Windows GetProcessAffinityMask);
// the hardware threads where it does not; at least 1.
unsigned usable_processor_count();

// The threads for a pool of independent work: the usable processors, at
// most `cap` (at least 1).
unsigned pool_thread_count(unsigned cap = 8);

}  // namespace kiv::platform
