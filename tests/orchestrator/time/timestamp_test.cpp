/*
 * Pins the timestamp formatter, the two parsers and the calendar arithmetic to fixed values, then
 * checks them against each other. The tables pair an input with its exact result, where an empty
 * optional means the text is refused. Formatted text must come back as the same millisecond count
 * through both parsers, and day numbers must survive the way to a date and back. The UTC parser
 * and the offset parser differ on purpose in the cases for second 60.
 */
#include "orchestrator/time/timestamp.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kiv::orchestrator {
namespace timestamp_test {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

SystemTime at(std::int64_t ns_since_epoch) { return SystemTime(nanoseconds(ns_since_epoch)); }

TEST(Timestamp, FormatsWithTruncatedMillis) {
  struct Case {
    SystemTime time;
    const char* text;
  };
  // Digits below a millisecond are cut, never rounded, so 1.9999 s prints as 01.999. Times before
  // 1970 all print as the epoch itself, so the formatter cannot be reversed for them. The 2024 and
  // 2100 rows sit at the end of February, where the leap year rule decides the next date.
  const Case cases[] = {
      {at(0), "1970-01-01T00:00:00.000Z"},
      {at(1'999'900'000), "1970-01-01T00:00:01.999Z"},  // 0.9999 s after a second: truncated
      {at(-1), "1970-01-01T00:00:00.000Z"},              // before 1970
      {at(-86'400'000'000'000), "1970-01-01T00:00:00.000Z"},
      {SystemTime(milliseconds(946'684'800'000)), "2000-01-01T00:00:00.000Z"},
      {SystemTime(milliseconds(1'709'251'199'999)), "2024-02-29T23:59:59.999Z"},
      {SystemTime(milliseconds(4'107'542'399'999)), "2100-02-28T23:59:59.999Z"},  // 2100 is no leap year
      {SystemTime(milliseconds(4'107'542'400'000)), "2100-03-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339_millis(c.time), c.text);
}

TEST(Timestamp, UtcParser) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> millis;
  };
  const std::int64_t jan2024 = 1'704'067'200'000;
  const auto none = std::nullopt;
  // A fraction may have one to nine digits and is read by place value, with those after the third
  // dropped: .1 is 100 ms, .12 is 120 ms and .123456789 is 123 ms. Unlike the formatter, this
  // parser returns negative counts for dates before 1970. Letter case, separators and field widths
  // must match exactly, and an offset is refused even when it is zero.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:00.000Z", 0},
      {"1969-12-31T23:59:59.999Z", -1},
      {"2000-01-01T00:00:00Z", 946'684'800'000},
      {"0000-03-01T00:00:00Z", -62'162'035'200'000},
      {"0000-02-29T00:00:00Z", -62'162'121'600'000},  // year 0 is a leap year
      {"2024-02-29T12:00:00Z", 1'709'208'000'000},
      {"1900-02-28T00:00:00Z", -2'203'977'600'000},
      {"9999-12-31T23:59:59.999Z", 253'402'300'799'999},
      {"2024-01-01T00:00:60Z", jan2024 + 60'000},  // counted as the next minute
      {"2024-01-01T00:00:00.1Z", jan2024 + 100},
      {"2024-01-01T00:00:00.12Z", jan2024 + 120},
      {"2024-01-01T00:00:00.123456789Z", jan2024 + 123},
      {"2024-01-01T00:00:00.999999999Z", jan2024 + 999},
      // Calendar and range checks.
      {"1900-02-29T00:00:00Z", none},
      {"2023-02-29T12:00:00Z", none},
      {"2024-04-31T00:00:00Z", none},
      {"2024-13-01T00:00:00Z", none},
      {"2024-00-01T00:00:00Z", none},
      {"2024-01-00T00:00:00Z", none},
      {"2024-01-32T00:00:00Z", none},
      {"2024-01-01T24:00:00Z", none},
      {"2024-01-01T00:60:00Z", none},
      {"2024-01-01T00:00:61Z", none},
      // Shape.
      {"2024-01-01T00:00:00.Z", none},
      {"2024-01-01T00:00:00.1234567890Z", none},
      {"2024-01-01T00:00:00.1a3Z", none},
      {"2024-01-01T00:00:00,1Z", none},
      {"2024-01-01t00:00:00Z", none},
      {"2024-01-01T00:00:00z", none},
      {"2024-01-01 00:00:00Z", none},
      {"2024-01-01T00:00:00", none},
      {"2024-01-01T00:00:0Z", none},
      {"+024-01-01T00:00:00Z", none},
      {"2024-1-01T00:00:00Z", none},
      {"2024-01-01T00:00:00+00:00", none},
      {"", none},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339_utc_timestamp(c.text), c.millis) << c.text;
}

TEST(Timestamp, OffsetParser) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> millis;
  };
  const std::int64_t jan2024 = 1'704'067'200'000;
  const auto none = std::nullopt;
  // The offset is subtracted from the written time: 09:00 at +09:00 is midnight UTC, and
  // 00:00:00.5 at -00:30 is 1'800'500 ms after it. Hours go up to 23 and minutes up to 59. The
  // full-width plus is a literal of its own because the hex escape would otherwise swallow the
  // digits of 09:00.
  const Case cases[] = {
      {"2024-01-01T00:00:00Z", jan2024},
      {"2024-01-01T00:00:00.250Z", jan2024 + 250},
      {"2024-01-01T09:00:00+09:00", jan2024},
      {"2024-01-01T00:00:00-00:00", jan2024},
      {"2024-01-01T00:00:00+00:00", jan2024},
      {"2024-01-01T00:00:00.5-00:30", jan2024 + 1'800'500},
      {"2023-12-31T00:01:00-23:59", jan2024},
      {"2024-01-01T00:00:00.123456789+01:00", jan2024 - 3'600'000 + 123},
      {"2024-01-01T00:00:60Z", none},  // leap seconds refused here
      {"2024-01-01T00:00:60+00:00", none},
      {"2024-01-01T00:00:00+24:00", none},
      {"2024-01-01T00:00:00+09:60", none},
      {"2024-01-01T00:00:00+0900", none},
      {"2024-01-01T00:00:00 09:00", none},
      {"2024-01-01T00:00:00+9:00", none},
      {"2024-01-01T00:00:00+09:00Z", none},
      {"2024-01-01T00:00:00.+09:00", none},
      {"2024-01-01T00:00:00\xEF\xBC\x8B" "09:00", none},  // full-width plus
      {"2024-01-01T00:00:00Z\xC3\xA9", none},
      {"2024-01-01T00:00:00", none},
      {"", none},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339_timestamp_with_offset(c.text), c.millis) << c.text;
}

TEST(Timestamp, FormattedTextParsesBack) {
  // Each value is spelled as std::int64_t because a braced list in a range-for needs one common
  // element type. The third value is the leap day of the year 2000.
  for (std::int64_t ms : {std::int64_t{0}, std::int64_t{1}, std::int64_t{951'782'400'000},
                          std::int64_t{1'709'251'199'999}, std::int64_t{4'102'444'800'123}}) {
    const std::string text = format_rfc3339_millis(SystemTime(milliseconds(ms)));
    EXPECT_EQ(text.size(), 24u);
    EXPECT_EQ(parse_rfc3339_utc_timestamp(text), ms) << text;
    EXPECT_EQ(parse_rfc3339_timestamp_with_offset(text), ms) << text;
  }
}

TEST(Timestamp, CivilConversionsAgreeOverManyEras) {
  // Day numbers from year -1000 to year 3000: each converts to a date and
  // back, and consecutive days give consecutive valid dates.
  CivilDate previous = civil_from_days(-1'100'000);
  // Starts one day after the date held in previous, so the first comparison already has a
  // neighbour.
  for (std::int64_t days = -1'099'999; days <= 400'000; ++days) {
    const CivilDate date = civil_from_days(days);
    ASSERT_EQ(days_from_civil(date.year, date.month, date.day), days);
    const bool next_day = date.year == previous.year && date.month == previous.month &&
                          date.day == previous.day + 1;
    const bool next_month = date.day == 1 && ((date.year == previous.year && date.month == previous.month + 1) ||
                                              (date.year == previous.year + 1 && date.month == 1 &&
                                               previous.month == 12));
    ASSERT_TRUE(next_day || next_month) << days;
    previous = date;
  }
  // The loop only compares neighbours and round trips, which a constant shift in both functions
  // would pass; these fixed dates tie the numbering to 1970. Day 11'017 is 10'957 days up to
  // 2000-01-01 plus 31 and 29.
  EXPECT_EQ(civil_from_days(0), (CivilDate{1970, 1, 1}));
  EXPECT_EQ(civil_from_days(-1), (CivilDate{1969, 12, 31}));
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11'017);
}

TEST(Timestamp, DigitFields) {
  // The last argument is an exclusive end, not a length: positions 1 to 4 hold "0123", read as
  // decimal 123. An empty range, a sign, a space or an end past the text gives no value.
  EXPECT_EQ(parse_digit_field("a0123b", 1, 5), 123);
  EXPECT_EQ(parse_digit_field("12", 1, 1), std::nullopt);
  EXPECT_EQ(parse_digit_field("+1", 0, 2), std::nullopt);
  EXPECT_EQ(parse_digit_field(" 1", 0, 2), std::nullopt);
  EXPECT_EQ(parse_digit_field("1", 0, 2), std::nullopt);
}

}  // namespace
}  // namespace kiv::orchestrator
