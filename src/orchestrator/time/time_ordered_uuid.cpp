#include "orchestrator/time/time_ordered_uuid.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "orchestrator/time/timestamp.hpp"

namespace kiv::orchestrator {

std::string format_time_ordered_uuid(std::uint64_t unix_millis, std::uint64_t counter,
                                     std::uint64_t process_id) {
  const std::uint64_t millis = unix_millis & 0xffff'ffff'ffffULL;
  return fmt::format("{:08x}-{:04x}-7{:03x}-{:04x}-{:012x}", millis >> 16, millis & 0xffff,
                     counter & 0xfff, 0x8000 | ((counter >> 12) & 0x3fff),
                     process_id & 0xffff'ffff'ffffULL);
}

std::string make_time_ordered_uuid_text() {
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
                               precise_system_now().time_since_epoch())
                               .count();
  const std::uint64_t millis = since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) : 0;
  return format_time_ordered_uuid(millis, n, static_cast<std::uint64_t>(::getpid()));
}

}  // namespace kiv::orchestrator
