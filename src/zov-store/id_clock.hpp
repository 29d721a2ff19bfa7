// The time inside the store's generated ids: warehouse item ids ("whi-"),
// copy ids ("cpy-", "cpy-zip-") are the nanoseconds since the Unix epoch at
// creation. A wall clock can repeat a reading (coarse resolution) or step
// back, and two ids of one reading would collide on insert; so the ids take
// their time from `IdTimeSource`, which hands out strictly increasing
// readings: max(now, last + 1).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::zov_store {

// A wall clock; tests replace it.
class IdClock {
 public:
  virtual ~IdClock() = default;
  // Nanoseconds since the Unix epoch; negative before it.
  virtual std::int64_t nanoseconds_since_epoch() = 0;
};

// The system clock.
std::shared_ptr<IdClock> system_id_clock();

class IdTimeSource {
 public:
  explicit IdTimeSource(std::shared_ptr<IdClock> clock) : clock_(std::move(clock)) {}

  // The next id time, above every one handed out before; none when the
  // clock reads before the epoch (nothing is handed out then).
  std::optional<std::uint64_t> next();

  // The source every store uses unless a test gives it another: one per
  // process, over the system clock.
  static std::shared_ptr<IdTimeSource> process_wide();

 private:
  std::shared_ptr<IdClock> clock_;
  std::mutex mutex_;
  std::optional<std::uint64_t> last_;  // guarded by mutex_
};

// `prefix` and the time in lower-case hexadecimal, zero-padded to 16 digits
// ("whi-0000000000000001").
std::string padded_time_id(std::string_view prefix, std::uint64_t time);

// The message of a clock reading before the epoch (a database error of the
// operations that need an id).
inline constexpr const char* kClockBeforeEpoch = "system clock is before the Unix epoch";

}  // namespace kiv::zov_store
