#include "orchestrator/time/time_ordered_uuid.hpp"

#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "orchestrator/time/timestamp.hpp"

namespace kiv::orchestrator {

std::string format_time_ordered_uuid(std::uint64_t unix_millis, std::uint64_t counter,
                                     std::uint64_t process_id) {
  // Third group: the low 11 bits of the counter, doubled. Fourth: the
  // variant bits, then the low 10 bits of the process id, then four zero
  // bits. Fifth: 2^32 plus the low 32 bits of the counter, so ids of one
  // millisecond differ there and sort by the counter.
  const auto high = static_cast<std::uint32_t>(unix_millis >> 16);
  const std::uint64_t low_counter = counter & 0xffff'ffffULL;
  return fmt::format("{:08x}-{:04x}-7{:03x}-{:04x}-{:012x}", high, unix_millis & 0xffff,
                     (counter << 1) & 0xffe, 0x8000 | ((process_id & 0x3ff) << 4),
                     (std::uint64_t{1} << 32) + low_counter);
}

std::string make_time_ordered_uuid_text() {
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t n = counter.fetch_add(1, std::memory_order_seq_cst);
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
                               precise_system_now().time_since_epoch())
                               .count();
  const std::uint64_t millis = since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) : 0;
  return format_time_ordered_uuid(millis, n, static_cast<std::uint64_t>(common::current_process_id()));
}

}  // namespace kiv::orchestrator
