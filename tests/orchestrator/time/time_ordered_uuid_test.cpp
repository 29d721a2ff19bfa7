// Time-ordered identifiers.
#include "orchestrator/time/time_ordered_uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace time_ordered_uuid_test {

using namespace kiv::orchestrator;

TEST(TimeOrderedUuid, LayoutOfTimeCounterAndProcess) {
  struct Case {
    std::uint64_t millis, counter, pid;
    const char* expected;
  };
  const Case cases[] = {
      {0x193b4c5d6e7, 5, 0x1234, "0193b4c5-d6e7-700a-a340-000100000005"},
      // The first id of a process; a clock before the epoch reads 0.
      {0, 0, 0, "00000000-0000-7000-8000-000100000000"},
      // c = 2048 wraps the third group; the fifth keeps the whole count.
      {1, 2048, 0x3ff, "00000000-0001-7000-bff0-000100000800"},
      // Only the low 10 bits of the process id are kept.
      {1, 1, 0x1400 | 0x3ff, "00000000-0001-7002-bff0-000100000001"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_time_ordered_uuid(c.millis, c.counter, c.pid), c.expected);
  }
}

TEST(TimeOrderedUuid, FreshIdentifiersAreDistinctAndWellFormed) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = make_time_ordered_uuid_text();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[14], '7');
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
    EXPECT_TRUE(seen.insert(id).second) << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_EQ(id[22], '0') << id;
  }
}

}  // namespace time_ordered_uuid_test
