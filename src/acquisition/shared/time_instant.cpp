/*
 * Converts SystemTime to and from JSON through one record description, so both directions share
 * the same member names. Writing does no carry or range check. Reading decodes the members,
 * carries excess nanoseconds, then checks the range, and a failing step returns an error.
 */
#include "acquisition/shared/time_instant.hpp"

#include <limits>

#include "common/codec_impl.hpp"

namespace kiv::acquisition {

namespace detail_time_instant {

constexpr auto kSystemTime = json::record<SystemTime>(
    "SystemTime", json::Unknown::Refuse,
    json::field("secs_since_epoch", &SystemTime::secs_since_epoch),
    json::field("nanos_since_epoch", &SystemTime::nanos_since_epoch));

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
// 100-nanosecond ticks between 1601-01-01 and the Unix epoch.
constexpr std::int64_t kUnixEpochTicks = 116'444'736'000'000'000;

// Whether ticks since 1601 of the instant fit a signed 64-bit count.
bool fits_windows_ticks(std::uint64_t secs, std::uint32_t nanos) {
  constexpr std::uint64_t max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  constexpr std::uint64_t room = max - static_cast<std::uint64_t>(kUnixEpochTicks);
  // Dividing first keeps the multiplication below from wrapping and room - ticks from going
  // negative. The last instant accepted is 910692730085 s and 477580799 ns.
  if (secs > room / 10'000'000) return false;
  const std::uint64_t ticks = secs * 10'000'000;
  return nanos / 100 <= room - ticks;
}

}  // namespace detail_time_instant

json::Value to_json_value(const SystemTime& value) {
  return json::detail::write_record(value, detail_time_instant::kSystemTime);
}

Result<SystemTime, json::ReadError> from_json_value(json::tag<SystemTime>, const json::Value& value,
                                                    const json::ReadCtx& ctx) {
  using namespace detail_time_instant;
  auto raw = json::detail::read_record(value, ctx, kSystemTime);
  if (!raw) return raw;
  SystemTime t = *raw;
  if (t.nanos_since_epoch >= kNanosPerSecond) {
    // At most 4, since the nanoseconds are 32-bit: 5 s and 2500000000 ns carry 2 and become 7 s
    // and 500000000 ns.
    const std::uint64_t carry = t.nanos_since_epoch / kNanosPerSecond;
    // Tested before adding, because a wrapped sum would be small and could pass the range check
    // below.
    if (t.secs_since_epoch > std::numeric_limits<std::uint64_t>::max() - carry) {
      return Err(json::ReadError{"overflow deserializing SystemTime epoch offset", &value});
    }
    t.secs_since_epoch += carry;
    t.nanos_since_epoch = static_cast<std::uint32_t>(t.nanos_since_epoch % kNanosPerSecond);
  }
  if (!fits_windows_ticks(t.secs_since_epoch, t.nanos_since_epoch)) {
    return Err(json::ReadError{"overflow deserializing SystemTime", &value});
  }
  return t;
}

}  // namespace kiv::acquisition
