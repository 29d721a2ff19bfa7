// A point in time as the acquisition records store it: whole seconds and
// nanoseconds since the Unix epoch, written as the two-member record
// {"secs_since_epoch", "nanos_since_epoch"} (object or array form, both
// members required, other keys refused, named "struct SystemTime").
//
// Reading normalises the pair: nanoseconds of a second or more are carried
// into the seconds, and the instant must fit the platform time type of the
// Windows build (signed 64-bit 100-nanosecond ticks since 1601-01-01). The
// limit is applied on every platform so that a record reads the same on all.
#pragma once

#include <cstdint>

#include "common/codec.hpp"

namespace kiv::acquisition {

struct SystemTime {
  std::uint64_t secs_since_epoch = 0;
  std::uint32_t nanos_since_epoch = 0;  // below 10^9 once read

  bool operator==(const SystemTime&) const = default;
};
KIV_JSON_CODEC(SystemTime);

}  // namespace kiv::acquisition
