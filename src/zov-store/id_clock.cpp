/*
 * Gives out the times that go into generated ids, reading a wall clock and raising any reading
 * that would repeat or fall behind the last one.
 */
#include "zov-store/id_clock.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

namespace kiv::zov_store {

namespace {

class SystemIdClock final : public IdClock {
 public:
  std::int64_t nanoseconds_since_epoch() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

std::shared_ptr<IdClock> system_id_clock() {
  static const auto clock = std::make_shared<SystemIdClock>();
  return clock;
}

std::optional<std::uint64_t> IdTimeSource::next() {
  const std::int64_t now = clock_->nanoseconds_since_epoch();
  if (now < 0) return std::nullopt;
  const std::lock_guard<std::mutex> hold(mutex_);
  std::uint64_t time = static_cast<std::uint64_t>(now);
  // With 100 handed out last, a reading of 100 or of 90 gives 101, while 250 stays 250.
  if (last_) time = std::max(time, *last_ + 1);
  last_ = time;
  return time;
}

std::string padded_time_id(std::string_view prefix, std::uint64_t time) {
  // Sixteen digits hold any 64-bit value, so ids of one prefix sort as text in time order.
  return fmt::format("{}{:016x}", prefix, time);
}

std::shared_ptr<IdTimeSource> IdTimeSource::process_wide() {
  static const auto source = std::make_shared<IdTimeSource>(system_id_clock());
  return source;
}

}  // namespace kiv::zov_store
