#include "orchestrator/time/timestamp.hpp"

#include <fmt/format.h>

namespace kiv::orchestrator {
namespace {

constexpr std::int64_t kMillisPerDay = 86'400'000;

bool timestamp_is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

SystemTime precise_system_now() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  using Tick = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  return SystemTime(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::floor<Tick>(now)));
}

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Years start on 1 March so that the leap day ends the year.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;  // [0, 399]
  const std::int64_t m = month;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + std::int64_t{day} - 1;  // [0, 365]
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                            // [0, 146096]
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;                                // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);            // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                 // [0, 11]
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);        // [1, 31]
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);        // [1, 12]
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

std::string format_rfc3339_millis(SystemTime time) {
  auto since_epoch = time.time_since_epoch();
  if (since_epoch.count() < 0) since_epoch = since_epoch.zero();
  const std::int64_t millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  const std::int64_t days = millis / kMillisPerDay;
  std::int64_t rest = millis % kMillisPerDay;
  const CivilDate date = civil_from_days(days);
  const std::int64_t hour = rest / 3'600'000;
  rest %= 3'600'000;
  const std::int64_t minute = rest / 60'000;
  rest %= 60'000;
  const std::int64_t second = rest / 1000;
  const std::int64_t milli = rest % 1000;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", date.year, date.month, date.day, hour,
                     minute, second, milli);
}

std::optional<std::int64_t> parse_digit_field(std::string_view text, std::size_t start, std::size_t end) {
  if (start >= end || end > text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (std::size_t i = start; i < end; ++i) {
    if (!timestamp_is_digit(text[i])) return std::nullopt;
    // Fields are at most nine digits long, far from overflow.
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::optional<std::int64_t> parse_rfc3339_utc_timestamp(std::string_view text) {
  const std::size_t n = text.size();
  if (n < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[n - 1] != 'Z') {
    return std::nullopt;
  }
  const auto year = parse_digit_field(text, 0, 4);
  const auto month = parse_digit_field(text, 5, 7);
  const auto day = parse_digit_field(text, 8, 10);
  const auto hour = parse_digit_field(text, 11, 13);
  const auto minute = parse_digit_field(text, 14, 16);
  const auto second = parse_digit_field(text, 17, 19);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;

  std::int64_t millis = 0;
  if (n == 20) {
    millis = 0;
  } else if (n >= 22 && n <= 30 && text[19] == '.') {
    const std::size_t digits = n - 21;  // between "." and "Z": 1 to 9
    const auto fraction = parse_digit_field(text, 20, n - 1);
    if (!fraction) return std::nullopt;
    std::int64_t scale = 1;
    for (std::size_t i = 0; i < digits; ++i) scale *= 10;
    millis = *fraction * 1000 / scale;
  } else {
    return std::nullopt;
  }

  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  const auto m = static_cast<unsigned>(*month);
  const auto d = static_cast<unsigned>(*day);
  const std::int64_t days = days_from_civil(*year, m, d);
  if (civil_from_days(days) != CivilDate{*year, m, d}) return std::nullopt;
  return (days * 86400 + *hour * 3600 + *minute * 60 + *second) * 1000 + millis;
}

std::optional<std::int64_t> parse_rfc3339_timestamp_with_offset(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 128) return std::nullopt;
  }
  // Leap seconds are refused here, whatever follows them.
  if (text.size() >= 19 && text[17] == '6' && text[18] == '0') return std::nullopt;
  if (!text.empty() && text.back() == 'Z') return parse_rfc3339_utc_timestamp(text);

  const std::size_t n = text.size();
  if (n < 25) return std::nullopt;
  const std::size_t o = n - 6;  // start of "+HH:MM"
  const char sign = text[o];
  if ((sign != '+' && sign != '-') || text[o + 3] != ':') return std::nullopt;
  const auto offset_hours = parse_digit_field(text, o + 1, o + 3);
  const auto offset_minutes = parse_digit_field(text, o + 4, o + 6);
  if (!offset_hours || !offset_minutes || *offset_hours >= 24 || *offset_minutes >= 60) return std::nullopt;

  std::string local(text.substr(0, o));
  local.push_back('Z');
  const auto utc = parse_rfc3339_utc_timestamp(local);
  if (!utc) return std::nullopt;
  const std::int64_t offset_ms = (*offset_hours * 60 + *offset_minutes) * 60'000;
  std::int64_t result = 0;
  if (__builtin_sub_overflow(*utc, sign == '+' ? offset_ms : -offset_ms, &result)) return std::nullopt;
  return result;
}

}  // namespace kiv::orchestrator
