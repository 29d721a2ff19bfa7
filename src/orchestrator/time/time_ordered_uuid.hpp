// Fresh identifiers in the UUID version-7 layout: 36 characters, groups of
// 8, 4, 4, 4 and 12 lower-case hexadecimal digits joined by "-", the third
// group beginning with "7". They sort by creation time (to the millisecond)
// and never repeat within one process.
#pragma once

#include <cstdint>
#include <string>

namespace kiv::orchestrator {

// The identifier of the given parts: the Unix time in milliseconds (upper 32
// of its 48 bits, then the lower 16), the low 11 bits of the counter doubled
// after the version digit 7, the variant bits "10" with the low 10 bits of
// the process id, and 2^32 plus the low 32 bits of the counter.
std::string format_time_ordered_uuid(std::uint64_t unix_millis, std::uint64_t counter,
                                     std::uint64_t process_id);

// A fresh identifier: the current time, a process-wide counter and this
// process's id. Never fails.
std::string make_time_ordered_uuid_text();

}  // namespace kiv::orchestrator
