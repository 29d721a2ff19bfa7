#include "acquisition/library_view/range_column.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace range_column_test {

namespace lv = kiv::acquisition::library_view;
using kiv::zov_store::RowidRange;

// The rows come back in range order and, within a range, in the order they
// were written, whether each range fills its region, leaves room in it
// (closed up), writes nothing, or goes past it (the room in all is bounded)
// into an array of its own, and whatever the size of the room.
TEST(RangeColumn, RowsInRangeOrderWhateverTheRoom) {
  struct Case {
    const char* name;
    std::vector<RowidRange> ranges;
    std::size_t most_rows;
    std::vector<int> written;  // rows written by each range
  };
  const std::vector<Case> cases = {
      {"each region filled", {{1, 4}, {5, 8}}, 100, {4, 4}},
      {"room left in the first", {{1, 5}, {6, 10}}, 100, {2, 5}},
      {"room left in each", {{1, 5}, {6, 10}, {11, 20}}, 100, {3, 0, 6}},
      {"an empty range", {{1, 5}, {7, 6}, {8, 9}}, 100, {4, 0, 2}},
      {"past the bound, first", {{1, 6}, {7, 12}}, 4, {6, 3}},
      {"past the bound, second", {{1, 3}, {4, 9}}, 4, {2, 5}},
      {"no room at all", {{1, 2}, {3, 4}}, 0, {2, 1}},
      {"no ranges", {}, 100, {}},
      {"room of megabytes, offered large pages", {{1, 1 << 20}, {(1 << 20) + 1, 1 << 21}}, 1 << 21, {3, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lv::RangeColumn<std::int64_t> column(c.ranges, c.most_rows);
    std::vector<std::int64_t> expected;
    for (std::size_t r = 0; r < c.ranges.size(); ++r) {
      for (int k = 0; k < c.written[r]; ++k) {
        const std::int64_t value = static_cast<std::int64_t>(r) * 1000 + k;
        column.region(r).push(value);
        expected.push_back(value);
      }
      EXPECT_EQ(column.region(r).size(), static_cast<std::size_t>(c.written[r]));
    }
    const lv::Column<std::int64_t> rows = column.take();
    EXPECT_EQ(std::vector<std::int64_t>(rows.begin(), rows.end()), expected);
  }
}

// Room mostly left unwritten (a sparse span of ids) is not kept with the
// rows; room mostly written is.
TEST(RangeColumn, RoomMostlyUnwrittenIsGivenBack) {
  for (const std::size_t written : {std::size_t{3}, std::size_t{300000}}) {
    SCOPED_TRACE(written);
    lv::RangeColumn<std::int64_t> column({{1, 400000}}, 1 << 22);
    for (std::size_t k = 0; k < written; ++k) column.region(0).push(static_cast<std::int64_t>(k));
    const lv::Column<std::int64_t> rows = column.take();
    ASSERT_EQ(rows.size(), written);
    EXPECT_EQ(rows.back(), static_cast<std::int64_t>(written - 1));
    if (written == 3) {
      EXPECT_LT(rows.capacity(), 1000u);
    } else {
      EXPECT_EQ(rows.capacity(), 400000u);
    }
  }
}

}  // namespace range_column_test
