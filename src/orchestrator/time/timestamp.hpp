// Timestamp text: the one form every stored or sent time takes.
//
// "YYYY-MM-DDTHH:MM:SS.mmmZ": UTC, exactly three fraction digits, trailing
// "Z". Parsed times are signed milliseconds since 1970-01-01T00:00:00Z.
// The parsers return the number or nothing, never an error text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::orchestrator {

// The operating system's wall-clock value.
using SystemTime = std::chrono::system_clock::time_point;

// The current wall-clock time at the resolution of the Windows precise clock
// (100 ns), so times read here look the same on every platform.
SystemTime precise_system_now();

// The timestamp text of `time`. Milliseconds are truncated, never rounded;
// a time before 1970 is written as 1970-01-01T00:00:00.000Z.
std::string format_rfc3339_millis(SystemTime time);

// Accepts "YYYY-MM-DDTHH:MM:SS" followed by "Z" or by "." with 1 to 9 digits
// and "Z". Seconds may be 60 (counted as the next minute's first second).
std::optional<std::int64_t> parse_rfc3339_utc_timestamp(std::string_view text);

// Accepts what the UTC parser accepts except seconds "60", and also the same
// date and time followed by a numeric offset "+HH:MM" or "-HH:MM" instead of
// "Z"; the result is converted to UTC.
std::optional<std::int64_t> parse_rfc3339_timestamp_with_offset(std::string_view text);

// The slice [start, end) of `text` as a non-negative decimal integer: it
// must be non-empty and hold only the digits 0-9.
std::optional<std::int64_t> parse_digit_field(std::string_view text, std::size_t start, std::size_t end);

// Proleptic Gregorian date <-> days since 1970-01-01 (exact for any sign).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
  bool operator==(const CivilDate&) const = default;
};
CivilDate civil_from_days(std::int64_t days);

}  // namespace kiv::orchestrator
